// What passes on the host line, as the control panel shows it: the latest
// requests with their answers' result codes. Fed by the relay with the
// bytes of each direction; pure bookkeeping, safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "protocol.h"
#include "serial/frame.h"

namespace sim {

class HostMonitor {
 public:
  struct Exchange {
    uint64_t seq = 0;
    int64_t time = 0;        // machine clock, seconds, of the request
    uint8_t command = 0;
    uint32_t id = 0;
    bool answered = false;
    int32_t result = -1;     // the answer's result code once answered
  };

  // Bytes the host sent to the register, and the register's answers.
  void fromHost(const char* p, size_t n);
  void toHost(const char* p, size_t n);

  std::vector<Exchange> latest() const;

 private:
  static constexpr size_t kKept = 40;
  mutable std::mutex mu_;
  frame::RequestParser requests_;
  frhost::AnswerReader answers_;
  std::deque<Exchange> exchanges_;
  uint64_t next_ = 1;
};

// "open receipt" for a command code; "command 0x5A" for one without a name.
std::string commandName(uint8_t code);

}  // namespace sim
