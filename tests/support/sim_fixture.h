// In-process tests on the simulated platform in a new device directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override { installSim(platform::SimOptions{}); }

  // Reinstalls the simulated platform on the same DIR with other options.
  platform::SimPlatform& installSim(platform::SimOptions opts) {
    opts.root = dir_.path();
    platform::SimPlatform::prepareDevice(opts.root);
    auto p = std::make_unique<platform::SimPlatform>(opts);
    sim_ = p.get();
    platform::install(std::move(p));
    return *sim_;
  }

  std::string hostPath(const std::string& rel) const { return dir_.path() + rel; }

  TempDir dir_;
  platform::SimPlatform* sim_ = nullptr;
};
