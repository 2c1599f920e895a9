// One register's line for many callers: a thread of its own carries out
// the callers' jobs one at a time in arrival order from a bounded queue,
// reopens the line when it went away (the register restarted, its link was
// made anew) and keeps the last status the register answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client.h"
#include "core/coding.h"

namespace gateway {

using coding::Bytes;

// --register NAME=DEVICE: DEVICE is a serial line's path or tcp:HOST:PORT.
struct LineTarget {
  std::string name;
  std::string device;
};
bool parseRegisterOption(const std::string& text, LineTarget* target, std::string* error);

class RegisterLine;

// The line as a job sees it, on the line's thread.
class Line {
 public:
  explicit Line(RegisterLine& owner) : owner_(owner) {}
  // A command with a fresh id; timeoutMs 0 takes the line's default.
  frhost::LinkStatus call(uint8_t cmd, const Bytes& data, frhost::Answer* answer, int timeoutMs = 0);
  // A command with the caller's id (a closing's id for exactly once).
  frhost::LinkStatus callWithId(uint8_t cmd, uint32_t id, const Bytes& data, frhost::Answer* answer,
                                int timeoutMs = 0);
  const std::string& registerName() const;

 private:
  frhost::LinkStatus send(uint8_t cmd, bool withId, uint32_t id, const Bytes& data, frhost::Answer* answer,
                          int timeoutMs);
  RegisterLine& owner_;
  int calls_ = 0;
};

class RegisterLine {
 public:
  using Job = std::function<void(Line&)>;
  using Say = std::function<void(const std::string&)>;

  RegisterLine(LineTarget target, size_t queueMax, int timeoutMs, Say say);
  ~RegisterLine();
  RegisterLine(const RegisterLine&) = delete;
  RegisterLine& operator=(const RegisterLine&) = delete;

  void start();
  void stop();

  enum class Submit { kDone, kQueueFull, kStopped };
  // Carries out job on the line's thread after the jobs before it; waits
  // for its end. kQueueFull at once when queueMax jobs wait already.
  Submit run(Job job);

  struct Snapshot {
    bool online = false;
    bool busy = false;  // a job runs or waits
    size_t waiting = 0;
    bool hasStatus = false;
    Bytes statusData;  // the last ReadStatus answer's data
    std::chrono::system_clock::time_point statusAt;
  };
  Snapshot snapshot() const;
  const LineTarget& target() const { return target_; }

 private:
  friend class Line;
  struct Pending {
    Job job;
    std::promise<void> done;
  };

  void loop();
  // online false: the caller says the line is online itself, later.
  bool ensureOpen(bool online = true);  // line thread
  void setOnline(bool online);
  void closeLine(const std::string& why);  // line thread
  void checkIdleLine();       // line thread
  void noteAnswer(uint8_t cmd, const frhost::Answer& a);

  const LineTarget target_;
  const size_t queueMax_;
  const int timeoutMs_;
  Say say_;

  std::unique_ptr<frhost::FrClient> client_;  // line thread only
  frhost::Transport* transport_ = nullptr;    // client_'s line
  std::string lastOpenError_;                 // line thread only
  bool everOnline_ = false;                   // line thread only

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Pending>> queue_;
  bool running_ = false;  // a job is being carried out
  bool stopping_ = false;
  bool online_ = false;
  bool hasStatus_ = false;
  Bytes statusData_;
  std::chrono::system_clock::time_point statusAt_;
  std::thread thread_;
};

}  // namespace gateway
