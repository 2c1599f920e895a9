// The transaction queue between the host-link thread and the core loop.
//
// The link side calls exec, which queues a transaction and waits until the
// core has posted the result with the same id; the core side pops one
// transaction at a time and posts one result for each. All objects of one
// channel share one static state, so the link's queue object and the core's
// queue object reach the same FIFO and the same results.
//
// Both sides wait on conditions, not on timers: a waiting exec wakes when its
// result is posted, a waiting core when a transaction is queued.
//
// Locks: the queue mutex guards the FIFO; the state mutex guards the results,
// both callback maps and the blocked ids. No operation holds both at once.
// Done callbacks run on the posting thread outside the lock; notification
// callbacks run under the state mutex and must not call back into the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/transaction.h"

class IProcessingQueue {
 public:
  using DoneCallback = std::function<void()>;
  using NotifyCallback = std::function<void(const CoreApiNotification&)>;

  virtual ~IProcessingQueue() = default;

  // Queues the transaction and waits for its result. False when it could not
  // be queued or no result will come.
  virtual bool exec(const CoreTransaction& t, CoreApiResult& result) = 0;
  virtual bool exec(const CoreTransaction& t, CoreApiResult& result, NotifyCallback onNotify) = 0;
  // Queues without waiting; either callback may be empty.
  virtual bool push(const CoreTransaction& t, DoneCallback onDone, NotifyCallback onNotify) = 0;
  // Takes the oldest pending transaction; false (out untouched) when none.
  virtual bool pop(CoreTransaction& out) = 0;
  // The same, returning the transaction (default when none).
  virtual CoreTransaction pop(bool* ok = nullptr) = 0;
  // Stores the result under its id (replacing an earlier one) and runs the
  // id's done callback. Refused for id 0.
  virtual bool postResult(const CoreApiResult& result) = 0;
  virtual bool hasResult(uint32_t id) = 0;
  // Removes and returns the result for the id (code 255 when none) and every
  // callback registered for the id.
  virtual CoreApiResult takeResult(uint32_t id, bool* found = nullptr) = 0;
  // Number of pending transactions.
  virtual size_t size() = 0;
  // Runs the notification callback registered for the notification's id.
  virtual bool notify(const CoreApiNotification& n) = 0;
};

template <int Channel>
class ProcessingQueue : public IProcessingQueue {
 public:
  // A waiting exec wakes at its result, and at the latest after this long
  // to see whether the core is still running.
  static constexpr std::chrono::milliseconds kPollInterval{20};

  ProcessingQueue() { state(); }
  ~ProcessingQueue() override {
    std::lock_guard<std::mutex> own(ownMutex_);
    if (ownIds_.empty()) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.stateMutex);
    for (uint32_t id : ownIds_) {
      s.doneCallbacks.erase(id);
      s.notifyCallbacks.erase(id);
    }
  }
  ProcessingQueue(const ProcessingQueue&) = delete;
  ProcessingQueue& operator=(const ProcessingQueue&) = delete;

  // Set by the core loop while it runs. Without a consumer no result can
  // come, so exec refuses at once instead of waiting for ever.
  static void setConsumerRunning(bool running) { state().consumerRunning = running; }
  static bool consumerRunning() { return state().consumerRunning; }

  bool exec(const CoreTransaction& t, CoreApiResult& result) override {
    return exec(t, result, NotifyCallback());
  }

  bool exec(const CoreTransaction& t, CoreApiResult& result, NotifyCallback onNotify) override {
    // Id 0 cannot be matched: postResult refuses it, so nobody would wake us.
    const uint32_t id = t.id();
    if (id == 0 || !consumerRunning()) return false;
    auto w = std::make_shared<Waiter>();
    DoneCallback onDone = [w] {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->done = true;
      }
      w->cv.notify_one();
    };
    if (!push(t, std::move(onDone), std::move(onNotify))) return false;
    {
      std::unique_lock<std::mutex> lock(w->mutex);
      while (!w->done) {
        if (!consumerRunning()) {
          lock.unlock();
          takeResult(id);  // drop our callbacks; the core is gone
          return false;
        }
        w->cv.wait_for(lock, kPollInterval);
      }
    }
    if (!hasResult(id)) return false;
    result = takeResult(id);
    return true;
  }

  bool push(const CoreTransaction& t, DoneCallback onDone, NotifyCallback onNotify) override {
    const uint32_t id = t.id();
    if (onDone || onNotify) {
      std::lock_guard<std::mutex> own(ownMutex_);
      ownIds_.insert(id);
    }
    State& s = state();
    // Callbacks first: a core that finishes the command before they were
    // registered would post a result that nobody hears.
    {
      std::lock_guard<std::mutex> lock(s.stateMutex);
      if (s.blockedIds.count(id) != 0) return false;
      if (onDone) s.doneCallbacks.emplace(id, std::move(onDone));
      if (onNotify) s.notifyCallbacks.emplace(id, std::move(onNotify));
    }
    {
      std::lock_guard<std::mutex> lock(s.queueMutex);
      s.pending.push_back(t);
    }
    s.workReady.notify_one();
    return true;
  }

  // The core side: waits until a transaction is pending, at most limit;
  // true when one is.
  bool waitForWork(std::chrono::milliseconds limit) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.queueMutex);
    return s.workReady.wait_for(lock, limit, [&s] { return !s.pending.empty(); });
  }
  // The same without a limit: returns once a transaction is pending.
  void waitForWork() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.queueMutex);
    s.workReady.wait(lock, [&s] { return !s.pending.empty(); });
  }

  bool pop(CoreTransaction& out) override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.queueMutex);
    if (s.pending.empty()) return false;
    out = std::move(s.pending.front());
    s.pending.pop_front();
    return true;
  }

  CoreTransaction pop(bool* ok = nullptr) override {
    CoreTransaction t;
    const bool got = pop(t);
    if (ok != nullptr) *ok = got;
    return t;
  }

  bool postResult(const CoreApiResult& result) override {
    const uint32_t id = result.id();
    if (id == 0) return false;
    State& s = state();
    DoneCallback cb;
    {
      std::lock_guard<std::mutex> lock(s.stateMutex);
      s.results[id] = result;
      auto it = s.doneCallbacks.find(id);
      if (it != s.doneCallbacks.end()) cb = it->second;
    }
    if (cb) cb();
    return true;
  }

  bool hasResult(uint32_t id) override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.stateMutex);
    return s.results.count(id) != 0;
  }

  CoreApiResult takeResult(uint32_t id, bool* found = nullptr) override {
    {
      std::lock_guard<std::mutex> own(ownMutex_);
      ownIds_.erase(id);
    }
    State& s = state();
    CoreApiResult r;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(s.stateMutex);
      auto it = s.results.find(id);
      if (id != 0 && it != s.results.end()) {
        r = it->second;
        have = true;
      }
      s.blockedIds.erase(id);
      if (it != s.results.end()) s.results.erase(it);
      s.doneCallbacks.erase(id);
      s.notifyCallbacks.erase(id);
    }
    if (found != nullptr) *found = have;
    return r;
  }

  size_t size() override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.queueMutex);
    return s.pending.size();
  }

  bool notify(const CoreApiNotification& n) override {
    if (n.id == 0) return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.stateMutex);
    auto it = s.notifyCallbacks.find(n.id);
    if (it == s.notifyCallbacks.end()) return false;
    NotifyCallback cb = it->second;
    cb(n);
    return true;
  }

 private:
  struct State {
    std::mutex queueMutex;
    std::condition_variable workReady;  // with queueMutex: pending grew
    std::deque<CoreTransaction> pending;
    std::mutex stateMutex;
    std::map<uint32_t, CoreApiResult> results;
    std::map<uint32_t, DoneCallback> doneCallbacks;
    std::map<uint32_t, NotifyCallback> notifyCallbacks;
    std::set<uint32_t> blockedIds;
    std::atomic<bool> consumerRunning{false};
  };

  // What an exec waits on; its done callback sets the flag.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };

  // Created on first use and never destroyed: the detached link thread may
  // still use it while the process exits.
  static State& state() {
    static State* s = new State();
    return *s;
  }

  std::mutex ownMutex_;  // guards ownIds_
  std::set<uint32_t> ownIds_;
};

// The program's one channel: the link's handle and the core's handle.
class CoreQueue : public ProcessingQueue<1> {};
