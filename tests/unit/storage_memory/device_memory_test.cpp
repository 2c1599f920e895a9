#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/status.h"
#include "storage/device_memory.h"
#include "storage/model_data.h"
#include "support/host_file.h"
#include "support/sim_fixture.h"

namespace {

class DeviceMemory : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FrStatus::reset();
    resetDeviceData();
  }
  void TearDown() override { resetDeviceData(); }

  std::string eepromPath() const { return hostPath(device_memory::kPath); }
  std::string eeprom() const {
    return readHostFile(eepromPath());
  }
  void writeEeprom(const std::string& b) {
    writeHostFile(eepromPath(), b);
  }
  bool failed() const { return FrStatus::testFlags(device_memory::kFailedFlag); }
};

TEST_F(DeviceMemory, NewDeviceGetsAKeyThatLaterStartsKeep) {
  ASSERT_TRUE(device_memory::readAtStartUp());
  EXPECT_FALSE(failed());
  const std::string key = deviceKey();
  ASSERT_EQ(key.size(), 16u);
  EXPECT_FALSE(DeviceKey::isErased(key));
  EXPECT_EQ(eeprom().substr(4080), key);
  // Erased name bytes read as zero: the model data is there but not valid.
  EXPECT_EQ(currentModelData()->modelName(), "");
  EXPECT_FALSE(currentModelData()->isValid());

  resetDeviceData();
  ASSERT_TRUE(device_memory::readAtStartUp());
  EXPECT_EQ(deviceKey(), key);
}

TEST_F(DeviceMemory, KeyWithSomeErasedBytesIsUsedUnchanged) {
  std::string mem(4096, '\xFF');
  const std::string key = std::string(15, '\xFF') + "\x01";
  mem.replace(4080, 16, key);
  writeEeprom(mem);
  ASSERT_TRUE(device_memory::readAtStartUp());
  EXPECT_EQ(deviceKey(), key);
  EXPECT_EQ(eeprom(), mem);
}

TEST_F(DeviceMemory, RecordsAreReadAndPublished) {
  ModelData m;
  m.setFactoryNumber("0000012345");
  const std::string key(16, '\x5A');
  m.seal(key);
  RegData r;
  r.setField(11037, "1234567890");
  std::string mem(4096, '\0');
  mem.replace(0, 48, m.bytes());
  mem.replace(48, 968, r.bytes());
  mem.replace(4080, 16, key);
  writeEeprom(mem);

  ASSERT_TRUE(device_memory::readAtStartUp());
  EXPECT_TRUE(currentModelData()->matches(m));
  EXPECT_TRUE(currentModelData()->verifySeal(deviceKey()));
  EXPECT_EQ(currentRegData()->bytes(), r.bytes());
}

TEST_F(DeviceMemory, FailuresSetTheFlagAndKeepTheDefaults) {
  struct Case {
    const char* what;
    std::string mem;  // empty: no EEPROM file at all
  } cases[] = {
      {"no file", ""},
      {"short file: no key, no registration data", std::string(100, '\xFF')},
      {"short file: key missing only", std::string(1100, '\0')},
  };
  for (const Case& c : cases) {
    FrStatus::reset();
    resetDeviceData();
    if (c.mem.empty()) {
      std::filesystem::remove(eepromPath());
    } else {
      writeEeprom(c.mem);
    }
    EXPECT_FALSE(device_memory::readAtStartUp()) << c.what;
    EXPECT_TRUE(failed()) << c.what;
    EXPECT_EQ(deviceKey(), "") << c.what;
    EXPECT_FALSE(currentModelData()->isValid()) << c.what;
  }
}

TEST_F(DeviceMemory, RecordWritesLandAtTheirOffsets) {
  ASSERT_TRUE(device_memory::readAtStartUp());
  ModelData m;
  m.setFactoryNumber("1111111111");
  m.seal(deviceKey());
  RegData r;
  r.setField(11048, "user");
  ASSERT_TRUE(device_memory::writeModelData(m));
  ASSERT_TRUE(device_memory::writeRegData(r));
  const std::string mem = eeprom();
  ASSERT_EQ(mem.size(), 4096u);
  EXPECT_EQ(mem.substr(0, 48), m.bytes());
  EXPECT_EQ(mem.substr(48, 968), r.bytes());
  EXPECT_EQ(mem.substr(1016, 3064), std::string(3064, '\xFF'));
  EXPECT_FALSE(failed());
}

TEST_F(DeviceMemory, FailedWriteSetsTheFlag) {
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  installSim(opts);
  EXPECT_FALSE(device_memory::writeModelData(ModelData()));
  EXPECT_TRUE(failed());
  EXPECT_EQ(eeprom(), std::string(4096, '\xFF'));
}

TEST_F(DeviceMemory, DumpHidesTheKey) {
  std::string mem(4096, '\0');
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<char>(i & 0xFF);
  writeEeprom(mem);
  const std::vector<std::string> rows = device_memory::dumpRows();
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows[0].substr(0, 20), "0001020304050607  08");
  EXPECT_EQ(rows[0].size(), 64u * 2 + 7 * 2);
  const std::string& last = rows[63];
  EXPECT_EQ(last.substr(0, 16), "C0C1C2C3C4C5C6C7");
  EXPECT_EQ(last.substr(last.size() - 38), "EF  ****************  ****************");

  std::ostringstream out;
  EXPECT_EQ(device_memory::dumpAction(out), 0);
  EXPECT_EQ(out.str().substr(0, rows[0].size() + 1), rows[0] + "\n");
}

TEST_F(DeviceMemory, EraseThenStartMakesANewKey) {
  ASSERT_TRUE(device_memory::readAtStartUp());
  const std::string key = deviceKey();
  ModelData m;
  m.setFactoryNumber("1111111111");
  m.seal(key);
  ASSERT_TRUE(device_memory::writeModelData(m));

  std::ostringstream out;
  EXPECT_EQ(device_memory::eraseAction(out), 0);
  EXPECT_EQ(eeprom(), std::string(4096, '\xFF'));
  EXPECT_NE(out.str().find("FFFFFFFFFFFFFFFF  FFFF"), std::string::npos);

  resetDeviceData();
  ASSERT_TRUE(device_memory::readAtStartUp());
  EXPECT_NE(deviceKey(), key);
  EXPECT_FALSE(currentModelData()->isValid());
}

TEST_F(DeviceMemory, EraseWithoutMemoryFails) {
  std::filesystem::remove(eepromPath());
  std::ostringstream out;
  EXPECT_NE(device_memory::eraseAction(out), 0);
  EXPECT_NE(device_memory::dumpAction(out), 0);
}

}  // namespace
