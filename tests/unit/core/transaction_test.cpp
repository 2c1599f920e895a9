#include "core/transaction.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/coding.h"
#include "core/crc.h"
#include "support/sim_fixture.h"

TEST(CoreTransaction, SetPayloadNeedsFourIdBytes) {
  CoreTransaction t;
  t.setPayload(std::string("\x01\x02\x03", 3));
  EXPECT_EQ(t, CoreTransaction());

  t.setPayload(std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(t.id(), 0x04030201u);
  EXPECT_TRUE(t.data().empty());

  t.setPayload(std::string("\x07\x00\x00\x00\xAA\xBB", 6));
  EXPECT_EQ(t.id(), 7u);
  EXPECT_EQ(t.data(), "\xAA\xBB");
}

TEST(CoreApiResult, DefaultsAndPayload) {
  CoreApiResult r;
  EXPECT_EQ(r.code(), RES_NONE);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.payload(), std::string(4, '\0'));

  CoreApiResult ok(RES_OK, "xy");
  ok.setId(0x11223344);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.payload(), std::string("\x44\x33\x22\x11xy", 6));
}

class EnsureId : public SimFixture {};

TEST_F(EnsureId, KeepsAnIdThatIsSet) {
  CoreTransaction t(0x15, 7, "data");
  EXPECT_EQ(t.ensureId(), 7u);
  EXPECT_EQ(t, CoreTransaction(0x15, 7, "data"));
}

TEST_F(EnsureId, IsTheCrcOfCodeTimeDataAndTwoRandomBytes) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t before = platform::now();
    std::srand(12345);
    std::string s;
    coding::putU8(s, 0x21);
    coding::putU32(s, static_cast<uint32_t>(before));
    s += "abc";
    coding::putU8(s, static_cast<uint8_t>(std::rand() & 0xFF));
    coding::putU8(s, static_cast<uint8_t>(std::rand() & 0xFF));
    const uint32_t expected = crc::crc32(s);

    std::srand(12345);
    CoreTransaction t(0x21, 0, "abc");
    const uint32_t id = t.ensureId();
    if (platform::now() != before) continue;  // the second turned over; try again
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(id, expected);
    EXPECT_EQ(t.id(), expected);
    return;
  }
  FAIL() << "clock kept turning over";
}
