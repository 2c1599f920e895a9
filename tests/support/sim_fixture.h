// In-process tests on the simulated platform in a new device directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "storage/request_records.h"
#include "support/temp_dir.h"
#include "support/test_device.h"

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "no temporary folder";
    installSim(platform::SimOptions{});
    // The request records of an earlier test's device are not this one's.
    RequestRecords::reset();
  }

  // Reinstalls the simulated platform on the same DIR with other options.
  platform::SimPlatform& installSim(platform::SimOptions opts) {
    sim_ = &test_device::installSim(dir_.path(), opts);
    return *sim_;
  }

  std::string hostPath(const std::string& rel) const { return dir_.path() + rel; }

  // Mounts the simulated card with the firmware's shell line; 0 when it worked.
  static int mountCard() { return platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync"); }

  TempDir dir_;
  platform::SimPlatform* sim_ = nullptr;
};
