// Single-thread behaviour of the processing queue. Each test uses a channel
// of its own, since a channel's state is shared for the whole process.
#include <gtest/gtest.h>

#include "core/queue.h"

namespace {

CoreTransaction txn(uint8_t code, uint32_t id, const std::string& data = "") {
  return CoreTransaction(code, id, data);
}

// The id is no constructor argument, so it has to be set before the result is posted.
CoreApiResult result(int32_t code, uint32_t id, const std::string& data = "") {
  CoreApiResult r(code, data);
  r.setId(id);
  return r;
}

// Pops whatever the test left in the channel.
template <typename Queue>
void drain(Queue& q) {
  // A channel outlives its queue objects, so leftovers would stay in it after the test; pop
  // returns false once it is empty.
  CoreTransaction t;
  while (q.pop(t)) {
  }
}

}  // namespace

TEST(ProcessingQueue, PopIsFifoAndLeavesOutUntouchedWhenEmpty) {
  ProcessingQueue<201> q;
  // Differs from a default transaction, so a failed pop that cleared or overwrote it would show.
  CoreTransaction out = txn(9, 99, "keep");
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(out, txn(9, 99, "keep"));

  // A second object of the channel sees the same FIFO.
  ProcessingQueue<201> other;
  ASSERT_TRUE(q.push(txn(1, 11), nullptr, nullptr));
  ASSERT_TRUE(q.push(txn(2, 12), nullptr, nullptr));
  EXPECT_EQ(other.size(), 2u);
  bool ok = false;
  EXPECT_EQ(other.pop(&ok), txn(1, 11));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(other.pop(out));
  EXPECT_EQ(out, txn(2, 12));
  // This form of pop gives a default transaction when the channel is empty; the flag is what tells
  // that apart from a queued one.
  EXPECT_EQ(other.pop(&ok), CoreTransaction());
  EXPECT_FALSE(ok);
  EXPECT_EQ(q.size(), 0u);
}

TEST(ProcessingQueue, PostResultRefusesIdZeroAndKeepsTheLastResultPerId) {
  ProcessingQueue<202> q;
  int calls = 0;
  // Registers the callback under id 5. The transaction itself stays queued until drain, since
  // posting a result does not need it to be popped.
  ASSERT_TRUE(q.push(txn(1, 5), [&] { ++calls; }, nullptr));

  EXPECT_FALSE(q.postResult(result(0, 0)));
  EXPECT_FALSE(q.hasResult(0));
  EXPECT_EQ(calls, 0);

  EXPECT_TRUE(q.postResult(result(3, 5, "first")));
  EXPECT_TRUE(q.postResult(result(4, 5, "second")));
  EXPECT_EQ(calls, 2);  // the callback stays until the result is taken
  bool found = false;
  CoreApiResult r = q.takeResult(5, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(r.code(), 4);
  EXPECT_EQ(r.data(), "second");
  EXPECT_FALSE(q.hasResult(5));

  // Everything about id 5 is gone: a late post stores but calls nobody.
  EXPECT_TRUE(q.postResult(result(0, 5)));
  EXPECT_EQ(calls, 2);
  // The late result was stored under id 5 although nobody listens, so it is taken out again here.
  q.takeResult(5);
  drain(q);
}

TEST(ProcessingQueue, TakeResultWithoutResultGivesNoneAndDropsCallbacks) {
  ProcessingQueue<203> q;
  int done = 0;
  int notified = 0;
  ASSERT_TRUE(q.push(txn(1, 8), [&] { ++done; },
                     [&](const CoreApiNotification&) { ++notified; }));
  // Starts as true, so the check below proves that takeResult writes false.
  bool found = true;
  // Nothing was posted for id 8 yet. The call still removes both callbacks, so the notification
  // and the result that follow reach neither of them.
  CoreApiResult r = q.takeResult(8, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(r.code(), RES_NONE);

  CoreApiNotification n;
  n.id = 8;
  EXPECT_FALSE(q.notify(n));
  EXPECT_TRUE(q.postResult(result(0, 8)));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(notified, 0);
  q.takeResult(8);
  drain(q);
}

TEST(ProcessingQueue, DestroyedWaiterIsNeverCalledBack) {
  ProcessingQueue<204> core;
  int done = 0;
  {
    // This object dies while its transaction is still queued. The transaction survives in the
    // channel, but the callback goes with the object that registered it, so a late result cannot
    // call into a waiter that has gone.
    ProcessingQueue<204> link;
    ASSERT_TRUE(link.push(txn(1, 21), [&] { ++done; }, nullptr));
  }
  CoreTransaction t;
  ASSERT_TRUE(core.pop(t));
  EXPECT_TRUE(core.postResult(result(0, t.id())));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(core.hasResult(21));
  core.takeResult(21);
}

TEST(ProcessingQueue, NotifyRunsTheCallbackOfItsIdOnly) {
  ProcessingQueue<205> q;
  std::string seen;
  ASSERT_TRUE(q.push(txn(1, 31), nullptr,
                     [&](const CoreApiNotification& n) { seen += n.data; }));
  CoreApiNotification n;
  // Id 0 and the unregistered id 32 are both refused; had either reached the callback, "zero"
  // would stand in seen.
  n.id = 0;
  n.data = "zero";
  EXPECT_FALSE(q.notify(n));
  n.id = 32;
  EXPECT_FALSE(q.notify(n));
  n.id = 31;
  n.data = "hit";
  EXPECT_TRUE(q.notify(n));
  EXPECT_EQ(seen, "hit");
  q.takeResult(31);
  drain(q);
}

TEST(ProcessingQueue, FirstRegisteredCallbackForAnIdStays) {
  ProcessingQueue<206> q;
  int first = 0;
  int second = 0;
  ASSERT_TRUE(q.push(txn(1, 41), [&] { ++first; }, nullptr));
  // The second push is accepted and queued, but id 41 already has a callback, so this one is not
  // registered.
  ASSERT_TRUE(q.push(txn(1, 41), [&] { ++second; }, nullptr));
  q.postResult(result(0, 41));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  q.takeResult(41);
  drain(q);
}
