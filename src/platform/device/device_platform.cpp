#include "platform/device/device_platform.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {
constexpr const char* kMountPoint = "/mnt/sd/";
}  // namespace

int64_t DevicePlatform::now() { return static_cast<int64_t>(std::time(nullptr)); }

int DevicePlatform::runShell(const std::string& line) {
  int st = std::system(line.c_str());
  if (st == -1) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// Mounted when the mount point and its parent lie on different devices.
bool DevicePlatform::sdCardMounted() {
  struct stat mp, parent;
  if (::stat(kMountPoint, &mp) != 0) return false;
  if (::stat((std::string(kMountPoint) + "..").c_str(), &parent) != 0) return false;
  return mp.st_dev != parent.st_dev;
}

uint64_t DevicePlatform::sdAvailableBytes() {
  if (!sdCardMounted()) return 0;
  struct statvfs vfs;
  if (::statvfs(kMountPoint, &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// The data with fdatasync; a new file with fsync (its size and allocation)
// and then its directory, without which the file itself may be gone after
// a power cut.
bool DevicePlatform::syncFile(int fd, const std::string& fixedPath, bool created) {
  if (!created) return ::fdatasync(fd) == 0;
  if (::fsync(fd) != 0) return false;
  const size_t slash = fixedPath.find_last_of('/');
  const std::string dir = slash == std::string::npos || slash == 0 ? "/" : fixedPath.substr(0, slash);
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  const bool ok = ::fsync(d) == 0;
  ::close(d);
  return ok;
}

}  // namespace platform
