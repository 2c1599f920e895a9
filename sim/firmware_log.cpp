/*
 * Points descriptor 1 at an append-only log and, with echo, runs a thread that reads the same file
 * back and writes it to a duplicate of the old descriptor. After start, standard output goes to
 * the file alone, and the copy follows by inotify or by timed polling. The destructor ends the
 * thread with stop_ and a byte in the wake_ pipe.
 */
#include "firmware_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace sim {
namespace {

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

FirmwareLog::~FirmwareLog() {
  if (thread_.joinable()) {
    stop_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    // Joined before the descriptors below are closed, because the thread still polls wake_ and
    // writes to terminal_.
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (terminal_ >= 0) ::close(terminal_);
}

bool FirmwareLog::start(const std::string& path, bool echo, std::string* error) {
  const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Text buffered so far belongs to the old output; flushed after dup2 it would land in the log.
  std::cout.flush();
  std::fflush(stdout);
  terminal_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (::dup2(log, 1) < 0) {
    *error = std::string("cannot redirect standard output: ") + std::strerror(errno);
    ::close(log);
    return false;
  }
  ::close(log);
  if (!echo || terminal_ < 0) return true;

  // The copy starts at the end of what earlier runs wrote.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0 || ::lseek(reader, 0, SEEK_END) < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    *error = path + ": cannot follow it for --verbose";
    if (reader >= 0) ::close(reader);
    return false;
  }
  thread_ = std::thread([this, reader, path] { copyLoop(reader, path); });
  return true;
}

void FirmwareLog::restoreTerminal() {
  std::cout.flush();
  std::fflush(stdout);
  if (terminal_ >= 0) ::dup2(terminal_, 1);
}

void FirmwareLog::copyLoop(int logFd, const std::string& path) {
  // The watch is set before the first read, so an append that falls between a read and poll leaves
  // an event and poll returns at once.
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Without inotify the file is looked at every 100 ms.
  const bool watched = notify >= 0 && ::inotify_add_watch(notify, path.c_str(), IN_MODIFY) >= 0;
  char buf[4096];
  while (!stop_) {
    ssize_t n;
    while ((n = ::read(logFd, buf, sizeof buf)) > 0) {
      if (!writeAll(terminal_, buf, static_cast<size_t>(n))) break;
    }
    struct pollfd p[2] = {{wake_[0], POLLIN, 0}, {notify, POLLIN, 0}};
    ::poll(p, 2, watched ? -1 : 100);
    if (p[1].revents & POLLIN) {
      char ev[1024];
      // Events are emptied before the log is read again, so a later append raises a fresh one.
      // IN_NONBLOCK is what ends this loop.
      while (::read(notify, ev, sizeof ev) > 0) {
      }
    }
  }
  if (notify >= 0) ::close(notify);
  ::close(logFd);
}

}  // namespace sim
