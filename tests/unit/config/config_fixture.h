// In-process fixture for the configuration commands: a new device with
// default tables, a shell that records its lines, and helpers that build the
// authorised command data.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/coding.h"
#include "firmware/config_worker.h"
#include "core/status.h"
#include "core/transaction.h"
#include "platform/sim/sim_platform.h"
#include "printer/print_format.h"
#include "storage/model_data.h"
#include "support/host_data.h"
#include "support/host_file.h"
#include "support/temp_dir.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/fr_settings.h"
#include "tables/section.h"

// The simulated board whose shell can be told to fail; it keeps every line.
class ShellPlatform : public platform::SimPlatform {
 public:
  using platform::SimPlatform::SimPlatform;
  int runShell(const std::string& line) override {
    lines.push_back(line);
    if (status >= 0) return status;
    return platform::SimPlatform::runShell(line);
  }
  std::vector<std::string> lines;
  int status = -1;  // below 0: the simulator's own result
};

class ConfigTest : public ::testing::Test {
 protected:
  // Cashier numbers used by the tests.
  static constexpr uint8_t kAdmin = 20;
  static constexpr uint8_t kClerk = 5;  // every right but the ones a test removes

  void SetUp() override {
    install(platform::SimOptions{});
    FrStatus::reset();
    resetDeviceData();
    CashierTable::clearCache();
    CashierTable::ensureFile();
    SectionTable::load();
    DiscountTable::load();
    FrSettings().reload();  // no file: rounding 0
    setDefaultPaperWidth(60);
    addCashier(kClerk, 0x03FF & ~0x0100);
  }
  void TearDown() override {
    setDefaultPaperWidth(60);
    resetDeviceData();
  }

  ShellPlatform& install(platform::SimOptions opts) {
    opts.root = dir_.path();
    platform::SimPlatform::prepareDevice(opts.root);
    auto p = std::make_unique<ShellPlatform>(opts);
    sim_ = p.get();
    platform::install(std::move(p));
    return *sim_;
  }

  // Writes cashier n with the rights, password 1000 + n and a name.
  static void addCashier(uint8_t n, uint16_t rights) {
    Cashier c;
    c.number = n;
    c.rights = rights;
    c.password = 1000u + n;
    c.name = "CASHIER " + std::to_string(n);
    ASSERT_TRUE(CashierTable::save(c));
  }

  static uint32_t passwordOf(uint8_t n) {
    return n == kAdmin ? CashierTable::initialAdminPassword() : 1000u + n;
  }
  // Authorisation bytes for cashier n, then rest.
  static std::string as(uint8_t n, const std::string& rest = "") {
    return asWith(n, passwordOf(n), rest);
  }
  static std::string asWith(uint8_t n, uint32_t password, const std::string& rest) {
    return auth(n, password) + rest;
  }

  static CoreApiResult run(uint8_t code, const std::string& data) {
    return ConfigWorker().execute(CoreTransaction(code, 0x11223344, data));
  }

  std::string fileBytes(const std::string& fixedPath) const {
    return readHostFile(dir_.path() + fixedPath);
  }

  TempDir dir_;
  ShellPlatform* sim_ = nullptr;
};
