// The core main loop on its own thread, fed through the queue as the host
// link feeds it. Also built under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "firmware/core_worker.h"

using Clock = std::chrono::steady_clock;

TEST(CoreLoopThreads, LoopAnswersQueuedTransactionsInOrder) {
  CoreWorker core;
  std::atomic<bool> stop{false};
  std::thread loop([&] { core.runLoop(stop); });

  CoreQueue link;
  std::mutex mu;
  std::vector<uint32_t> done;
  for (uint32_t id : {101u, 102u}) {
    ASSERT_TRUE(link.push(CoreTransaction(23, id, "x"), [&, id] {
      std::lock_guard<std::mutex> lock(mu);
      done.push_back(id);
    }, nullptr));
  }
  const auto until = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done.size() == 2 || Clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  loop.join();

  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], 101u);
  EXPECT_EQ(done[1], 102u);
  for (uint32_t id : {101u, 102u}) {
    bool found = false;
    CoreApiResult r = link.takeResult(id, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.id(), id);  // the loop stamps the transaction's id
    EXPECT_EQ(r.code(), RES_UNKNOWN_COMMAND);
  }
  EXPECT_FALSE(CoreQueue::consumerRunning());
}

TEST(CoreLoopThreads, ExecThroughTheLoopGetsItsAnswer) {
  CoreWorker core;
  std::atomic<bool> stop{false};
  std::thread loop([&] { core.runLoop(stop); });
  // Wait until the loop has marked itself running.
  while (!CoreQueue::consumerRunning()) std::this_thread::yield();
  CoreQueue link;
  CoreApiResult r;
  const bool ok = link.exec(CoreTransaction(0xFF, 77, ""), r);
  stop = true;
  loop.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.id(), 77u);
  EXPECT_EQ(r.code(), RES_UNKNOWN_COMMAND);
}
