// The processing queue between a waiting thread and a consumer thread.
// Also built under ThreadSanitizer. Each test uses a channel of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// A core loop stand-in: pops, answers with the code byte doubled and the data
// reversed, posts. Sleeps `pause` between passes (0: spins).
template <int N>
class Consumer {
 public:
  explicit Consumer(std::chrono::milliseconds pause) : pause_(pause) {
    ProcessingQueue<N>::setConsumerRunning(true);
    thread_ = std::thread([this] { run(); });
  }
  ~Consumer() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ProcessingQueue<N>::setConsumerRunning(false);
  }
  std::vector<CoreTransaction> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void run() {
    ProcessingQueue<N> q;
    while (!stop_) {
      CoreTransaction t;
      if (q.pop(t)) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          seen_.push_back(t);
        }
        CoreApiResult r(t.code() * 2, std::string(t.data().rbegin(), t.data().rend()));
        r.setId(t.id());
        q.postResult(r);
      }
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }
  }

  std::chrono::milliseconds pause_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<CoreTransaction> seen_;
};

}  // namespace

TEST(QueueThreads, ExecGetsItsOwnResultInOrder) {
  Consumer<301> core(std::chrono::milliseconds(20));
  ProcessingQueue<301> link;
  for (uint32_t i = 1; i <= 5; ++i) {
    CoreApiResult r;
    ASSERT_TRUE(link.exec(CoreTransaction(static_cast<uint8_t>(i), 1000 + i, "ab" + std::to_string(i)), r));
    EXPECT_EQ(r.id(), 1000 + i);
    EXPECT_EQ(r.code(), static_cast<int32_t>(2 * i));
    EXPECT_EQ(r.data(), std::to_string(i) + "ba");
    EXPECT_FALSE(link.hasResult(1000 + i));  // taken, nothing left behind
  }
  core.stop();
  auto seen = core.seen();
  ASSERT_EQ(seen.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].id(), 1001 + i);
}

TEST(QueueThreads, ResultPostedRightAfterPushIsHeard) {
  // A spinning consumer pops the transaction the moment it is queued; the
  // done callback must already be registered by then.
  Consumer<302> core(std::chrono::milliseconds(0));
  ProcessingQueue<302> link;
  for (uint32_t id = 1; id <= 200; ++id) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(link.push(CoreTransaction(1, id, ""), [&done] { done = true; }, nullptr));
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!done && Clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(done) << "result of id " << id << " went unheard";
    link.takeResult(id);
  }
}

TEST(QueueThreads, ExecRefusesAtOnceWhatCannotBeAnswered) {
  ProcessingQueue<303> link;
  CoreApiResult r(77);

  // No core loop runs: nothing is queued, nothing waits.
  auto start = Clock::now();
  EXPECT_FALSE(link.exec(CoreTransaction(1, 5, ""), r));
  EXPECT_EQ(link.size(), 0u);

  // Id 0 can never be matched, even with a core running.
  Consumer<303> core(std::chrono::milliseconds(20));
  EXPECT_FALSE(link.exec(CoreTransaction(1, 0, ""), r));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(r.code(), 77);  // untouched
  core.stop();
  EXPECT_TRUE(core.seen().empty());
}

TEST(QueueThreads, WaiterGivesUpWhenTheCoreStops) {
  ProcessingQueue<304> link;
  ProcessingQueue<304>::setConsumerRunning(true);  // a core that never pops
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessingQueue<304>::setConsumerRunning(false);
  });
  CoreApiResult r;
  EXPECT_FALSE(link.exec(CoreTransaction(1, 9, ""), r));
  stopper.join();
  // Its callbacks are gone: a late result calls nobody.
  ProcessingQueue<304> core;
  CoreTransaction t;
  ASSERT_TRUE(core.pop(t));
  CoreApiResult late(0);
  late.setId(t.id());
  EXPECT_TRUE(core.postResult(late));
  core.takeResult(9);
}

TEST(QueueThreads, WaitingCoreWakesForEachQueuedTransaction) {
  // The core side waits without a limit: only a push can end the wait, so a
  // lost wake-up hangs this test.
  ProcessingQueue<305> core;
  std::vector<uint32_t> popped;
  std::thread consumer([&] {
    while (popped.size() < 50) {
      core.waitForWork();
      CoreTransaction t;
      while (core.pop(t)) popped.push_back(t.id());
    }
  });
  ProcessingQueue<305> link;
  for (uint32_t id = 1; id <= 50; ++id) {
    ASSERT_TRUE(link.push(CoreTransaction(1, id, ""), nullptr, nullptr));
    if (id % 7 == 0) std::this_thread::yield();
  }
  consumer.join();
  ASSERT_EQ(popped.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(popped[i], i + 1);

  // With a limit: false on an empty queue, true at once with work pending.
  EXPECT_FALSE(core.waitForWork(std::chrono::milliseconds(1)));
  ASSERT_TRUE(link.push(CoreTransaction(1, 99, ""), nullptr, nullptr));
  EXPECT_TRUE(core.waitForWork(std::chrono::hours(1)));
  CoreTransaction t;
  EXPECT_TRUE(core.pop(t));
}

TEST(QueueThreads, ExecWithAWaitingCoreGetsEveryAnswer) {
  // A core that sleeps on the queue between transactions, as the real loop.
  ProcessingQueue<306>::setConsumerRunning(true);
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    ProcessingQueue<306> q;
    while (!stop) {
      CoreTransaction t;
      if (!q.pop(t)) {
        q.waitForWork(std::chrono::milliseconds(20));
        continue;
      }
      CoreApiResult r(t.code());
      r.setId(t.id());
      q.postResult(r);
    }
  });
  ProcessingQueue<306> link;
  for (uint32_t id = 1; id <= 200; ++id) {
    CoreApiResult r;
    ASSERT_TRUE(link.exec(CoreTransaction(static_cast<uint8_t>(id), id, ""), r));
    EXPECT_EQ(r.id(), id);
    EXPECT_EQ(r.code(), static_cast<int32_t>(static_cast<uint8_t>(id)));
  }
  stop = true;
  consumer.join();
  ProcessingQueue<306>::setConsumerRunning(false);
}
