#include "register_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace frhost {
namespace {

std::string dirOf(const std::string& path) {
  const fs::path p = fs::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

// The pid of some process whose controlling terminal is dev, 0 when none.
pid_t sessionOf(dev_t dev) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp session tty_nr ...; comm may hold anything but ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty) == 5 &&
        tty != 0 && static_cast<dev_t>(tty) == dev) {
      return static_cast<pid_t>(std::atol(name.c_str()));
    }
  }
  return 0;
}

// A terminal that is no serial line: the virtual consoles (major 4 below
// minor 64), /dev/tty, /dev/console and /dev/ptmx (major 5).
bool consoleDevice(dev_t dev) {
  return (major(dev) == 4 && minor(dev) < 64) || major(dev) == 5;
}

}  // namespace

RegisterLock readRegisterLock(const std::string& dir) {
  RegisterLock out;
  const std::string path = dir + "/" + kRegisterLockName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  out.present = true;
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK) out.holder = l.l_pid;
  char buf[512];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (out.holder == 0 || n <= 0) return out;
  const std::string text(buf, static_cast<size_t>(n));
  const size_t first = text.find('\n');
  if (first == std::string::npos) return out;
  const size_t second = text.find('\n', first + 1);
  if (second != std::string::npos) out.terminal = text.substr(first + 1, second - first - 1);
  return out;
}

bool checkHostLine(const std::string& path, int fd, bool anyDevice, std::string* error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string dir = dirOf(path);
  const RegisterLock lock = readRegisterLock(dir);
  if (lock.present) {
    struct stat named;
    if (lock.holder == 0) {
      *error = "no register is running on " + dir + " (" + path + " is left from an earlier run)";
      return false;
    }
    if (lock.terminal.empty() || ::stat(lock.terminal.c_str(), &named) != 0 || !S_ISCHR(st.st_mode) ||
        named.st_rdev != st.st_rdev) {
      *error = "no register is running on " + dir + " behind " + path +
               " (it does not lead to the line of process " + std::to_string(lock.holder) +
               ", which holds " + dir + "/" + kRegisterLockName + "; a register that is starting "
               "links its line in a moment)";
      return false;
    }
    return true;
  }
  if (anyDevice) return true;
  if (!S_ISCHR(st.st_mode) || !::isatty(fd)) {
    *error = path + " is neither a pseudo-terminal nor a serial port; nothing was written to it";
    return false;
  }
  if (consoleDevice(st.st_rdev)) {
    *error = path + " is a console, not a serial port; nothing was written to it";
    return false;
  }
  if (const pid_t p = sessionOf(st.st_rdev)) {
    *error = path + " is the terminal of a session (process " + std::to_string(p) +
             "), not a register's line; nothing was written to it";
    return false;
  }
  return true;
}

}  // namespace frhost
