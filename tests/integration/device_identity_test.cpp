// The register's identity through fiscal-sim: the greeting of a new device,
// the factory number set once with command 63 and greeted after a restart,
// and the link queries 0x10, 0x30, 0x31, 0x32, 0x44 before and after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "sim_register.h"
#include "support/host_file.h"

namespace {

using simreg::admin;
using simreg::lastReceipt;

const std::string kFactoryNumber = "0123456789";

class DeviceIdentity : public simreg::SimRegisterTest {
 protected:
  std::string eeprom() const {
    return readHostFile(sim_.dir() + "/sys/bus/i2c/devices/0-0050/eeprom");
  }
  std::string key() const { return eeprom().substr(4080, 16); }
};

TEST_F(DeviceIdentity, NewDeviceGreetsWithoutFactoryNumberAndRefusesModelQueries) {
  const std::vector<std::string> lines = lastReceipt(sim_.dir());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");  // the erased EEPROM's model name reads as empty
  EXPECT_EQ(lines[1], "НЕ УСТАНОВЛЕН ЗАВОДСКОЙ НОМЕР");
  EXPECT_EQ(lines[2].size(), 16u) << lines[2];  // dd.mm.yyyy hh:mm
  EXPECT_NE(sim_.tapeText().find("НЕ УСТАНОВЛЕН ЗАВОДСКОЙ НОМЕР"), std::string::npos);

  // Without valid model data: 13, no data.
  for (uint8_t code : {0x10, 0x30, 0x31}) {
    const simreg::Answer a = call(code, "");
    EXPECT_EQ(a.result, 13) << static_cast<int>(code);
    EXPECT_TRUE(a.data.empty()) << static_cast<int>(code);
  }
  // The device key exists from the first start on.
  const simreg::Answer info = call(0x32, "");
  ASSERT_EQ(info.result, 0);
  ASSERT_NE(key(), std::string(16, '\xFF'));
  EXPECT_EQ(info.data, std::string("\x00\x00\x07\x3E\x00\x00\x00\x00\x00\x00\x00", 11) + key());
  // Not registered: 38; a tag of three bytes: 22.
  EXPECT_EQ(result(0x44, std::string("\x1D\x2B", 2)), 38);
  EXPECT_EQ(result(0x44, std::string("\x1D\x2B\x00", 3)), 22);
}

TEST_F(DeviceIdentity, FactoryNumberIsSetOnceSealedAndGreetedAfterRestart) {
  // Refusals change nothing.
  EXPECT_EQ(result(0x3F, admin() + "01234567890"), 22);
  EXPECT_EQ(result(0x3F, admin() + "012345678A"), 22);
  EXPECT_EQ(result(0x3F, simreg::auth(20, FISCAL_ADMIN_PASSWORD + 1) + kFactoryNumber), 18);
  EXPECT_EQ(result(0x30, ""), 13);
  EXPECT_EQ(eeprom().substr(0, 48), std::string(48, '\xFF'));

  const simreg::Answer set = call(0x3F, admin() + kFactoryNumber);
  EXPECT_EQ(set.result, 0);
  EXPECT_TRUE(set.data.empty());
  EXPECT_EQ(result(0x3F, admin() + "9876543210"), 24);

  // The record in the EEPROM: code, number, name, sealed with the key.
  std::string model("\x13\x82", 2);
  model += kFactoryNumber;
  std::string name = cp866::fromUtf8("ЗОРТ-80-Ф");
  name.resize(32, '\0');
  model += name;
  std::string sealed = model;
  coding::putU32(sealed, crc::crc32("33299" + kFactoryNumber + key()));
  EXPECT_EQ(eeprom().substr(0, 48), sealed);

  auto expectQueries = [&] {
    const simreg::Answer status = call(0x30, "");
    ASSERT_EQ(status.result, 0);
    ASSERT_EQ(status.data.size(), 10u + 21u);
    EXPECT_EQ(status.data.substr(0, 10), kFactoryNumber);
    EXPECT_EQ(static_cast<uint8_t>(status.data[10 + 3]), 0x32);
    const simreg::Answer m = call(0x31, "");
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.data, model);
    const simreg::Answer shift = call(0x10, "");
    EXPECT_EQ(shift.result, 0);
    ASSERT_EQ(shift.data.size(), 29u);
    EXPECT_EQ(shift.data[0], 0);  // no shift open
    const simreg::Answer info = call(0x32, "");
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.data.substr(11), key());
  };
  expectQueries();

  const std::string keyBefore = key();
  ASSERT_NO_FATAL_FAILURE(restart());
  const std::vector<std::string> lines = lastReceipt(sim_.dir());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ЗОРТ-80-Ф");
  EXPECT_EQ(lines[1], "ЗН " + kFactoryNumber);
  EXPECT_EQ(key(), keyBefore);
  expectQueries();
  EXPECT_EQ(result(0x3F, admin() + "9876543210"), 24);
}

TEST_F(DeviceIdentity, FactoryNumberNeedsItsRight) {
  // Cashier 2 may sell and set the clock, not the factory number.
  std::string rec(263, '\0');
  rec[0] = 2;
  coding::storeU16(rec, 1, 0x0005);
  coding::storeU32(rec, 3, 4242);
  rec.replace(7, 4, "ANNA");
  ASSERT_EQ(result(0x02, admin() + std::string(1, '\x01') + rec), 0);
  EXPECT_EQ(result(0x3F, simreg::auth(2, 4242) + kFactoryNumber), 16);
  EXPECT_EQ(result(0x30, ""), 13);
}

}  // namespace
