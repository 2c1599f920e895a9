// Which register a serial path leads to, checked before a host program
// writes a byte to it.
//
// fiscal-sim holds a write lock on DIR/fiscal-sim.lock for its whole life
// (the kernel drops it when the process ends, however it ends). The lock
// file's first line is the holder's pid; its second, once the register's
// host line is linked as DIR/host, the pseudo-terminal that link leads to.
// A link of an earlier run leads to a freed terminal number that the
// kernel hands to the next program that asks, so DIR/host is trusted only
// while the lock is held and names the terminal it leads to.
#pragma once

#include <sys/types.h>

#include <string>

namespace frhost {

constexpr const char* kRegisterLockName = "fiscal-sim.lock";

// What DIR's lock file says: the pid holding the lock (0 when free or
// when there is no lock file) and the terminal it names (may be empty).
struct RegisterLock {
  bool present = false;  // DIR holds a lock file
  pid_t holder = 0;
  std::string terminal;
};
RegisterLock readRegisterLock(const std::string& dir);

// Checks the device open on fd (opened from path) before anything is
// written to it: it must be a pseudo-terminal or a serial port that is no
// session's terminal (a person's terminal, a console) unless anyDevice;
// and when path lies in a register's device directory (a fiscal-sim.lock
// beside it), a register must hold that lock and have named this very
// terminal in it. False with the reason in *error ("no register is
// running on DIR ..." for a stale or foreign link).
bool checkHostLine(const std::string& path, int fd, bool anyDevice, std::string* error);

}  // namespace frhost
