/*
 * Checks how the settings travel between a local object, the one-byte file on the simulated device
 * and the shared copy that current() returns. A successful save() updates both the file and the
 * shared copy, while reload() takes what the file holds and publishes it. The shared copy outlives
 * a single test, so SetUp resets it after the fixture has set up a new device.
 */
#include "support/host_file.h"
#include "tables/fr_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/sim_fixture.h"

namespace {

class FrSettingsTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FrSettings().reload();  // no file in the new DIR: the shared copy is the default
  }
  std::string fileBytes() {
    return readHostFile(hostPath(FrSettings::kPath));
  }
};

TEST_F(FrSettingsTest, NewRegisterRoundsHalfUp) {
  EXPECT_EQ(FrSettings::current().rounding(), 0);
  EXPECT_FALSE(platform::exists(FrSettings::kPath));
}

TEST_F(FrSettingsTest, SaveWritesOneByteAndReplacesSharedCopy) {
  FrSettings s = FrSettings::current();
  // The explicit length makes a two-byte string; set() accepts it and keeps the first byte, so the
  // 7 reaches neither the file nor get().
  ASSERT_TRUE(s.set(FrSettings::kRounding, std::string("\x01\x07", 2)));
  ASSERT_TRUE(s.save());
  EXPECT_EQ(fileBytes(), std::string(1, '\x01'));
  EXPECT_EQ(FrSettings::current().rounding(), 1);
  EXPECT_EQ(FrSettings::current().get(FrSettings::kRounding), std::string(1, '\x01'));
}

TEST_F(FrSettingsTest, UnknownSettingNumbers) {
  FrSettings s;
  EXPECT_TRUE(s.get(2).empty());
  EXPECT_TRUE(s.get(0).empty());
  EXPECT_FALSE(s.set(2, "\x01"));
  EXPECT_FALSE(s.set(FrSettings::kRounding, ""));
  EXPECT_EQ(s.rounding(), 0);
}

TEST_F(FrSettingsTest, DeletedFileKeepsRuleUntilReload) {
  FrSettings s;
  s.setRounding(1);
  ASSERT_TRUE(s.save());
  ASSERT_EQ(std::remove(hostPath(FrSettings::kPath).c_str()), 0);
  EXPECT_EQ(FrSettings::current().rounding(), 1);
  // A reload without a file keeps the value it was given.
  FrSettings fresh = FrSettings::current();
  EXPECT_EQ(fresh.reload().rounding(), 1);
  // A default object holds 0, and its reload without a file publishes that 0 over the 1 still
  // shared.
  FrSettings zero;
  EXPECT_EQ(zero.reload().rounding(), 0);
  EXPECT_EQ(FrSettings::current().rounding(), 0);
}

TEST_F(FrSettingsTest, ReloadReadsFileWrittenBehindItsBack) {
  { std::ofstream(hostPath(FrSettings::kPath), std::ios::binary) << '\x01'; }
  // Reading the shared copy does not look at the file; the new value appears only after reload().
  EXPECT_EQ(FrSettings::current().rounding(), 0);
  EXPECT_EQ(FrSettings::current().reload().rounding(), 1);
  EXPECT_EQ(FrSettings::current().rounding(), 1);
}

TEST_F(FrSettingsTest, FailedWriteChangesNothing) {
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  installSim(opts);
  FrSettings s;
  s.setRounding(1);
  EXPECT_FALSE(s.save());
  EXPECT_EQ(FrSettings::current().rounding(), 0);
  EXPECT_NE(fileBytes(), std::string(1, '\x01'));
}

}  // namespace
