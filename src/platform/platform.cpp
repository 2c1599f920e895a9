#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

// The archive grows past 4 GiB and the clock past 2038: a 32-bit target
// must be built with _FILE_OFFSET_BITS=64 and _TIME_BITS=64.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide");
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits wide");

namespace platform {
namespace {
std::unique_ptr<Platform> gPlatform;
}  // namespace

// Takes one draw per byte and keeps its low 8 bits. std::random_device may throw when its source
// is unavailable; that becomes false, and out may then be partly filled.
bool Platform::randomBytes(void* out, size_t n) {
  try {
    std::random_device rd;
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rd() & 0xFF);
    return true;
  } catch (...) {
    return false;
  }
}

// A second call destroys the previous platform, so references obtained earlier from current()
// would dangle.
void install(std::unique_ptr<Platform> p) { gPlatform = std::move(p); }

Platform& current() {
  if (!gPlatform) {
    std::fputs("platform not installed\n", stderr);
    std::abort();
  }
  return *gPlatform;
}

namespace {

// Whole n bytes at offset, or the count reached before an error.
size_t writeFully(int fd, const void* buf, size_t n, uint64_t offset, bool append) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = append ? ::write(fd, p + done, n - done)
                             : ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

}  // namespace

std::unique_ptr<File> File::open(const std::string& fixedPath, const char* mode) {
  const std::string real = realPath(fixedPath);
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC;
  switch (mode[0]) {
    case 'r':
      flags |= plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  struct stat st;
  const bool created = (flags & O_CREAT) != 0 && ::stat(real.c_str(), &st) != 0;
  // A file the firmware makes is its owner's alone (tables with passwords,
  // the device memory with its key); close-on-exec, so that the shell
  // lines never inherit a device file.
  const int fd = ::open(real.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  std::unique_ptr<File> f(new File(fd, fixedPath, created, mode[0] == 'a'));
  if (f->append_) f->seekEnd();
  return f;
}

File::~File() { ::close(fd_); }

bool File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  pos_ = offset;
  return true;
}

bool File::seekEnd() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  pos_ = static_cast<uint64_t>(st.st_size);
  return true;
}

uint64_t File::size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

size_t File::read(void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(pos_ + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  pos_ += done;
  return done;
}

size_t File::write(const void* buf, size_t n) {
  if (append_) seekEnd();
  const Platform::WriteFate fate = current().fileWrite(path_, pos_, n);
  if (fate.error != 0) {
    errno = fate.error;
    return 0;
  }
  if (fate.cut) {
    writeFully(fd_, buf, std::min(n, fate.reaches), pos_, append_);
    _exit(137);
  }
  const size_t done = writeFully(fd_, buf, n, pos_, append_);
  pos_ += done;
  return done;
}

bool File::sync() {
  if (!current().syncFile(fd_, path_, created_)) return false;
  created_ = false;
  return true;
}

bool File::readAt(uint64_t offset, size_t n, std::string* out) {
  out->assign(n, '\0');
  if (!seek(offset)) return false;
  const size_t got = n == 0 ? 0 : read(&(*out)[0], n);
  out->resize(got);
  return got == n;
}

bool File::writeAt(uint64_t offset, const std::string& b) {
  return seek(offset) && write(b) == b.size();
}

bool exists(const std::string& fixedPath) {
  struct stat st;
  return ::stat(realPath(fixedPath).c_str(), &st) == 0;
}

int64_t fileSize(const std::string& fixedPath) {
  struct stat st;
  // -1 keeps a failed lookup apart from an empty file, whose size is 0.
  if (::stat(realPath(fixedPath).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool makeDir(const std::string& fixedPath) {
  // An existing name counts as success even if it is not a directory; isDir() tells the two apart.
  // Missing parent directories are not created.
  return ::mkdir(realPath(fixedPath).c_str(), 0755) == 0 || errno == EEXIST;
}

bool isDir(const std::string& fixedPath) {
  struct stat st;
  return ::stat(realPath(fixedPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
