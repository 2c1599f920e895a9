// The host-link thread reads the shared records while the core publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/model_data.h"

namespace {

TEST(DeviceDataThreads, ReadersSeeWholeRecordsWhilePublishing) {
  resetDeviceData();
  const std::string key(16, '\x42');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};

  std::thread reader([&] {
    while (!done.load()) {
      std::shared_ptr<const ModelData> m = currentModelData();
      // Every published record is sealed for its own number: a mixed record
      // would fail the seal.
      if (!m->factoryNumber().empty() && !m->verifySeal(key)) ++torn;
      std::shared_ptr<const RegData> r = currentRegData();
      if (r->registrationNumber() != r->inn()) ++torn;
      const std::string k = deviceKey();
      if (!k.empty() && k != key) ++torn;
    }
  });

  for (int i = 0; i < 2000; ++i) {
    ModelData m;
    m.setFactoryNumber(std::to_string(1000000000 + i));
    m.seal(key);
    publishModelData(m);
    RegData r;
    r.setField(11037, std::to_string(i));
    r.setField(11018, std::to_string(i));
    publishRegData(r);
    if (i == 1000) publishDeviceKey(key);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  resetDeviceData();
}

}  // namespace
