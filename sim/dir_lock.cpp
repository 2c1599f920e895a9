#include "dir_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {
namespace {

// "process 1234 (fiscal-sim --root sim-data)" from /proc where it can be read.
std::string describeProcess(pid_t pid) {
  std::string text = "process " + std::to_string(pid);
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  for (char& c : cmd)
    if (c == '\0') c = ' ';
  if (!cmd.empty()) text += " (" + cmd + ")";
  return text;
}

struct flock writeLock(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

// A descriptor of path that this process already holds: after a restart in
// place, the one that kept the lock across the exec. Closing any of them
// would drop the lock, so it is taken over instead of opening another.
int heldDescriptor(const std::string& path) {
  struct stat want;
  if (::stat(path.c_str(), &want) != 0) return -1;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st;
    if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == want.st_dev &&
        st.st_ino == want.st_ino && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirLock::acquire(const std::string& root, std::string* error) {
  if (fd_ >= 0) return true;
  const std::string path = root + "/" + kLockFileName;
  // Not close-on-exec: the descriptor keeps the lock across a restart in place.
  const int held = heldDescriptor(path);
  const int fd = held >= 0 ? held : ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    *error = "cannot make the lock file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct flock l = writeLock(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &l) != 0) {
    const int why = errno;
    struct flock probe = writeLock(F_WRLCK);
    std::string holder = "another process";
    if ((why == EACCES || why == EAGAIN) && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
      holder = describeProcess(probe.l_pid);
    }
    ::close(fd);
    if (why != EACCES && why != EAGAIN) {
      *error = "cannot lock " + path + ": " + std::strerror(why);
    } else {
      *error = "a register is already running on " + root + ": " + holder +
               ". Use that one (its host line is " + root +
               "/host), or stop it first (Ctrl-C in its terminal).";
    }
    return false;
  }
  fd_ = fd;
  setHostLine("");
  return true;
}

void DirLock::setHostLine(const std::string& terminal) {
  if (fd_ < 0) return;
  std::string text = std::to_string(::getpid()) + "\n";
  if (!terminal.empty()) text += terminal + "\n";
  // Shrunk first when the terminal goes, grown after when one comes: a
  // reader never sees a terminal that is no longer named.
  if (terminal.empty()) (void)!::ftruncate(fd_, static_cast<off_t>(text.size()));
  (void)!::pwrite(fd_, text.data(), text.size(), 0);
  (void)!::ftruncate(fd_, static_cast<off_t>(text.size()));
}

int resetDevice(const std::string& root, std::string* message) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    *message = root + " holds no simulated register; nothing to reset";
    return 0;
  }
  DirLock lock;
  std::string why;
  if (!lock.acquire(root, &why)) {
    *message = why;
    return 1;
  }
  // What fiscal-sim and the firmware make in DIR. The lock file stays: it
  // is held right now, and a new one would not be the one others wait on.
  static const char* const kMade[] = {"sys",           "nv",      "mnt",     "printer",
                                      "dev/mmcblk0p1", "dev/mmcblk0p1.removed",
                                      "firmware.log",  "rtc",     "rtc.tmp"};
  for (const char* name : kMade) {
    fs::remove_all(root + "/" + name, ec);
    if (ec) {
      *message = "cannot remove " + root + "/" + name + ": " + ec.message();
      return 1;
    }
  }
  // Cards kept aside by the panel's "card out": dev/mmcblk0p1.removed.N.
  const std::string kept = "mmcblk0p1.removed.";
  for (const auto& e : fs::directory_iterator(root + "/dev", ec)) {
    if (e.path().filename().string().compare(0, kept.size(), kept) != 0) continue;
    std::error_code rec;
    fs::remove_all(e.path(), rec);
    if (rec) {
      *message = "cannot remove " + e.path().string() + ": " + rec.message();
      return 1;
    }
  }
  const std::string host = root + "/host";
  if (fs::is_symlink(fs::symlink_status(host, ec))) fs::remove(host, ec);
  const std::string dev = root + "/dev";
  if (fs::is_directory(dev, ec) && fs::is_empty(dev, ec)) fs::remove(dev, ec);
  *message = root + " is a new register again (factory number, registration and documents are gone)";
  return 0;
}

}  // namespace sim
