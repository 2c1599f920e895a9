// fiscal-sim's own messages: each goes to standard error as
// "fiscal-sim: TEXT" and is kept, numbered, for the control panel.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class SimEvents {
 public:
  struct Event {
    uint64_t seq = 0;
    int64_t time = 0;  // machine clock, seconds
    std::string text;
  };

  // The process's one log (messages of every part of fiscal-sim).
  static SimEvents& instance();

  // Writes the line to standard error and keeps it.
  void say(const std::string& text);
  // Keeps a line for the panel only (not on the terminal).
  void note(const std::string& text);
  // Kept events with seq > after, oldest first.
  std::vector<Event> since(uint64_t after) const;

 private:
  void keep(const std::string& text);

  static constexpr size_t kKept = 200;
  mutable std::mutex mu_;
  std::deque<Event> events_;
  uint64_t next_ = 1;
};

}  // namespace sim
