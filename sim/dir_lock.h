// One fiscal-sim per device directory: an exclusive lock on DIR held for
// the whole life of the process, and the reset that makes DIR a new device.
//
// The lock is a write lock on DIR/fiscal-sim.lock. Record locks belong to
// the process and survive exec, so a restart of fiscal-sim in place (the
// panel's power cut) keeps DIR locked throughout. The file holds the
// holder's pid and, while DIR/host leads to the register's line, the
// pseudo-terminal it leads to: host programs trust DIR/host only while the
// lock is held and names that terminal (host/register_lock.h).
#pragma once

#include <string>

namespace sim {

class DirLock {
 public:
  DirLock() = default;
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // Takes the lock on root (which must exist). False with a message in
  // *error when another process holds it (naming that process) or the
  // lock file cannot be made.
  bool acquire(const std::string& root, std::string* error);
  bool held() const { return fd_ >= 0; }
  // Names the terminal DIR/host leads to in the lock file, or none (empty).
  void setHostLine(const std::string& terminal);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The lock file's name inside DIR.
constexpr const char* kLockFileName = "fiscal-sim.lock";

// `fiscal-sim --reset DIR`: removes what fiscal-sim made in DIR (the
// simulated device, the paper, the logs, the host link) so that the next
// start finds a new device. Files of others (a caller's dev/ttyGS0 or
// dev/ttyS0, anything unknown) stay. Refused while a fiscal-sim runs on DIR.
// Messages go to *message; returns the exit status (0 or 1).
int resetDevice(const std::string& root, std::string* message);

}  // namespace sim
