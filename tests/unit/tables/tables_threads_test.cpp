// The settings copy and the table caches are shared by every thread that
// asks; these run readers against writers under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/decimal.h"
#include "platform/sim/sim_platform.h"
#include "tables/cashier.h"
#include "tables/fr_settings.h"

namespace {

class SharedTablesThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fiscal-XXXXXX").string();
    // mkdtemp() replaces the X characters in the string itself, so the buffer must be writable and
    // is read back afterwards as the path.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::SimOptions opts;
    opts.root = root_;
    ASSERT_TRUE(platform::SimPlatform::prepareDevice(root_));
    platform::install(std::make_unique<platform::SimPlatform>(opts));
    // Settings and cashier cache outlive a platform, so both are refreshed only after the new one
    // is installed.
    FrSettings().reload();
    CashierTable::clearCache();
    CashierTable::ensureFile();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
};

TEST_F(SharedTablesThreadsTest, ReadersAndWritersShareSafely) {
  const uint32_t admin = CashierTable::initialAdminPassword();
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      // Alternates the shared rounding between half up and half even while the next thread rounds
      // by it.
      FrSettings s;
      s.setRounding(static_cast<uint8_t>(i % 2));
      s.save();
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      // 4.985 is a tie at two decimals: 499 half up, 498 half even. Either is right, depending on
      // which setting was current; anything else is an error.
      const int64_t v = Decimal(1000, 4985).rescaled(100).value();
      EXPECT_TRUE(v == 498 || v == 499) << v;
    }
  });
  threads.emplace_back([admin] {
    for (int i = 0; i < 200; ++i) {
      Cashier c;
      EXPECT_TRUE(CashierTable::authenticate(20, admin, &c));
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < 100; ++i) {
      Cashier c;
      c.number = 3;
      c.rights = Cashier::kRightSales;
      c.password = static_cast<uint32_t>(i + 1);
      c.name = "T";
      EXPECT_TRUE(CashierTable::save(c));
      Cashier back;
      // Only the success of the read is checked here, while the thread above keeps authenticating
      // cashier 20.
      EXPECT_TRUE(CashierTable::read(3, &back));
    }
  });
  for (auto& t : threads) t.join();
  Cashier c;
  // The last of the 100 saves used password 99 + 1 = 100, and the joins guarantee that it has
  // finished.
  EXPECT_TRUE(CashierTable::authenticate(3, 100, &c));
}

}  // namespace
