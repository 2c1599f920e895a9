// The link-thread queries read shared state while the core thread changes
// it: every read goes through its own lock (built with ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/queue.h"
#include "core/status.h"
#include "serial/link_queries.h"
#include "storage/model_data.h"

namespace {

TEST(LinkQueriesThreads, QueriesWhileTheCoreWrites) {
  FrStatus::reset();
  resetDeviceData();
  CoreQueue::setConsumerRunning(true);
  std::atomic<bool> stop{false};

  // The core: answers forwarded printer queries and keeps changing the
  // records and the model data.
  std::thread core([&] {
    CoreQueue q;
    uint32_t n = 0;
    while (!stop) {
      CoreTransaction t;
      if (q.pop(t)) {
        CoreApiResult r(RES_OK);
        r.setId(t.id());
        q.postResult(r);
      }
      ++n;
      FrStatus::setShiftNumber(static_cast<uint16_t>(n));
      FrStatus::setFlags(FrStatus::kFlagShiftOpen, (n & 1) != 0);
      FrStatus::setCashInDrawer(n);
      ModelData m;
      m.setFactoryNumber(n % 3 == 0 ? "" : "0000000042");
      publishModelData(m);
      publishDeviceKey(std::string(16, static_cast<char>(n)));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  CoreQueue link;
  int answered = 0;
  for (uint32_t i = 1; i <= 60; ++i) {
    for (uint8_t code : {kCmdReadShiftState, kCmdReadStatus, kCmdReadModelData, kCmdReadDeviceInfo}) {
      CoreApiResult r;
      ASSERT_TRUE(answerLinkQuery(CoreTransaction(code, i, ""), r, link));
      EXPECT_EQ(r.id(), i);
      if (r.code() == RES_OK) ++answered;
      if (code == kCmdReadShiftState && r.code() == RES_OK) {
        EXPECT_EQ(r.data().size(), 29u);
      }
    }
  }
  stop = true;
  core.join();
  CoreQueue::setConsumerRunning(false);
  EXPECT_GT(answered, 0);
  FrStatus::reset();
  resetDeviceData();
}

}  // namespace
