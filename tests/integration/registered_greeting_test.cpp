// The greeting of a registered register: after a fiscalization through the
// host line, the next start prints the model block, then the user's name,
// place and address and the identity lines, on one receipt with one cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tlv.h"
#include "sim_register.h"
#include "tables/section.h"

namespace {

using simreg::admin;

class RegisteredGreeting : public simreg::SimRegisterTest {};

TEST_F(RegisteredGreeting, NextStartAddsTheRegistrationBlocks) {
  ASSERT_EQ(result(0x3F, admin() + "0000000042"), 0);
  ASSERT_EQ(result(0x08, admin()), 0);
  ASSERT_EQ(result(0x07, Tlv(11048, "OOO ROMASHKA").encode()), 0);
  ASSERT_EQ(result(0x07, Tlv(11187, "SHOP").encode()), 0);
  ASSERT_EQ(result(0x07, Tlv(11009, "MAIN STREET 1").encode()), 0);
  ASSERT_EQ(result(0x07, TaxDefinition(0x4000 | 2000, "VAT").toTlv(0).encode()), 0);
  ASSERT_EQ(result(0x09, std::string("123456789012") + "1234567890123456"), 0);

  ASSERT_NO_FATAL_FAILURE(restart());
  const auto receipts = sim::printedReceipts(sim_.dir());
  ASSERT_FALSE(receipts.empty());
  std::vector<std::string> lines = simreg::lastReceipt(sim_.dir());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "ЗОРТ-80-Ф");
  EXPECT_EQ(lines[1], "ЗН 0000000042");
  EXPECT_EQ(lines[2].size(), 16u) << lines[2];
  EXPECT_EQ(lines[3], "OOO ROMASHKA");
  EXPECT_EQ(lines[4], "SHOP");
  EXPECT_EQ(lines[5], "MAIN STREET 1");
  EXPECT_EQ(lines[6].substr(0, 6), "ИНН");
  EXPECT_NE(lines[6].find("123456789012"), std::string::npos);
  EXPECT_EQ(lines[7].substr(0, 4), "ФН");
  EXPECT_NE(lines[7].find("1234567890123456"), std::string::npos);
  // The registration data answers its tags now.
  const simreg::Answer place = call(0x44, std::string("\xB3\x2B", 2));  // 11187
  EXPECT_EQ(place.result, 0);
  EXPECT_EQ(place.data, Tlv(11187, "SHOP").encode());
  const simreg::Answer unknown = call(0x44, std::string("\x01\x00", 2));
  EXPECT_EQ(unknown.result, 0);
  EXPECT_TRUE(unknown.data.empty());
}

}  // namespace
