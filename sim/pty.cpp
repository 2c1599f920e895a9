/*
 * Allocates a pseudo-terminal pair and keeps its master descriptor and slave path, both stored
 * only once the slave is unlocked and named.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
}

bool PtyPair::open() {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return false;
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    ::close(m);
    return false;
  }
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return false;
  }
  makeRaw(m);
  master_ = m;
  slavePath_ = name;
  return true;
}

bool makeRaw(int fd) {
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  // With these two, a blocking read waits for one byte and no timer runs.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace sim
