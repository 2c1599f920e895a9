// The firmware's standard output: its diagnostic lines go to
// DIR/firmware.log (appended, nothing lost when the process ends
// abruptly); with echo they also reach the terminal, copied by a thread as
// they are appended.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace sim {

class FirmwareLog {
 public:
  FirmwareLog() = default;
  ~FirmwareLog();
  FirmwareLog(const FirmwareLog&) = delete;
  FirmwareLog& operator=(const FirmwareLog&) = delete;

  // Points descriptor 1 at path. False with the reason in *error.
  bool start(const std::string& path, bool echo, std::string* error);
  // Puts the terminal back on descriptor 1 (before fiscal-sim starts
  // itself again in place).
  void restoreTerminal();

 private:
  void copyLoop(int logFd, const std::string& path);

  int terminal_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
