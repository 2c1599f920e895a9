/*
 * Checks that setting the factory number seals the model data with the device key, writes it to
 * the device memory and publishes it, and that a refused or failed attempt publishes nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"
#include "firmware/factory_number.h"
#include "storage/device_memory.h"

namespace {

class FactoryNumber : public ConfigTest {
 protected:
  // The base set-up must come first: it installs the platform whose device memory is then read.
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_TRUE(device_memory::readAtStartUp());
  }
  std::string eeprom() const { return fileBytes(device_memory::kPath); }
};

TEST_F(FactoryNumber, SealsWritesAndPublishes) {
  EXPECT_EQ(setFactoryNumber(as(kAdmin, "0123456789")).code(), RES_OK);
  std::shared_ptr<const ModelData> m = currentModelData();
  EXPECT_TRUE(m->isValid());
  EXPECT_EQ(m->factoryNumber(), "0123456789");
  EXPECT_TRUE(m->verifySeal(deviceKey()));
  // The device memory begins with the 48 bytes of the model data, the same bytes that were
  // published.
  EXPECT_EQ(eeprom().substr(0, 48), m->bytes());

  // Once set, 24 comes before every check but the authorisation.
  EXPECT_EQ(setFactoryNumber(as(kAdmin, "12345678901")).code(), RES_ALREADY_SET);
  EXPECT_EQ(setFactoryNumber(asWith(kAdmin, 1, "1234567890")).code(), RES_AUTH_FAILED);
}

// The digits are checked before the right, so cashier 7 gets RES_BAD_DATA for eleven digits and
// RES_NO_RIGHT only for ten valid ones.
TEST_F(FactoryNumber, RefusalsChangeNothing) {
  addCashier(7, 0x0001);  // no 0x0020
  struct Case {
    const char* what;
    std::string data;
    ResultCode code;
  } cases[] = {
      {"eleven digits", as(kAdmin, "12345678901"), RES_BAD_DATA},
      {"nine digits", as(kAdmin, "123456789"), RES_BAD_DATA},
      {"a letter", as(kAdmin, "12345A7890"), RES_BAD_DATA},
      {"no right", as(7, "1234567890"), RES_NO_RIGHT},
      {"no right, eleven digits", as(7, "12345678901"), RES_BAD_DATA},
      {"no authorisation", "1234", RES_AUTH_FORMAT},
  };
  const std::string before = eeprom();
  for (const Case& c : cases) {
    CoreApiResult r = setFactoryNumber(c.data);
    EXPECT_EQ(r.code(), c.code) << c.what;
    EXPECT_EQ(r.data(), "") << c.what;
  }
  EXPECT_EQ(eeprom(), before);
  EXPECT_FALSE(currentModelData()->isValid());
}

// The attempt has to fail before the device memory is written, so its bytes stay the same.
TEST_F(FactoryNumber, NoKeyAnswers25) {
  publishDeviceKey("");
  const std::string before = eeprom();
  EXPECT_EQ(setFactoryNumber(as(kAdmin, "0123456789")).code(), RES_DEVICE_MEMORY);
  EXPECT_EQ(eeprom(), before);
  EXPECT_FALSE(currentModelData()->isValid());
}

// The failing platform replaces the first one only after start-up has read the device memory, so
// the write is what fails.
TEST_F(FactoryNumber, WriteFailureSetsTheFlagAndPublishesNothing) {
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  install(opts);
  EXPECT_EQ(setFactoryNumber(as(kAdmin, "0123456789")).code(), RES_DEVICE_MEMORY);
  EXPECT_TRUE(FrStatus::testFlags(0x0040));
  EXPECT_FALSE(currentModelData()->isValid());
}

}  // namespace
