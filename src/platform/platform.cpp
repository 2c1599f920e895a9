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

void install(std::unique_ptr<Platform> p) { gPlatform = std::move(p); }

Platform& current() {
  if (!gPlatform) {
    std::fputs("platform not installed\n", stderr);
    std::abort();
  }
  return *gPlatform;
}

std::unique_ptr<File> File::open(const std::string& fixedPath, const char* mode) {
  const std::string real = realPath(fixedPath);
  const bool mayCreate = mode[0] == 'w' || mode[0] == 'a';
  struct stat st;
  const bool created = mayCreate && ::stat(real.c_str(), &st) != 0;
  std::FILE* f = nullptr;
  if (created) {
    // A file the firmware makes is its owner's alone (tables with passwords,
    // the device memory with its key); close-on-exec, so that the shell
    // lines never inherit a device file.
    const bool plus = std::strchr(mode, '+') != nullptr;
    const int flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC |
                      (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    const int fd = ::open(real.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    f = ::fdopen(fd, mode);
    if (f == nullptr) ::close(fd);
  } else {
    f = std::fopen(real.c_str(), (std::string(mode) + "e").c_str());
  }
  if (f == nullptr) return nullptr;
  return std::unique_ptr<File>(new File(f, fixedPath, created));
}

File::~File() { std::fclose(f_); }

bool File::seek(uint64_t offset) {
  return fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool File::seekEnd() { return fseeko(f_, 0, SEEK_END) == 0; }

uint64_t File::tell() {
  off_t p = ftello(f_);
  return p < 0 ? 0 : static_cast<uint64_t>(p);
}

uint64_t File::size() {
  std::fflush(f_);
  struct stat st;
  if (fstat(fileno(f_), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

size_t File::read(void* buf, size_t n) { return std::fread(buf, 1, n, f_); }

size_t File::write(const void* buf, size_t n) {
  const Platform::WriteFate fate = current().fileWrite(path_, tell(), n);
  if (fate.error != 0) {
    errno = fate.error;
    return 0;
  }
  if (fate.cut) {
    std::fwrite(buf, 1, std::min(n, fate.reaches), f_);
    std::fflush(f_);
    _exit(137);
  }
  return std::fwrite(buf, 1, n, f_);
}

bool File::flush() { return std::fflush(f_) == 0; }

bool File::sync() {
  if (std::fflush(f_) != 0) return false;
  if (!current().syncFile(fileno(f_), path_, created_)) return false;
  created_ = false;
  return true;
}

bool File::readAt(uint64_t offset, size_t n, std::string* out) {
  out->assign(n, '\0');
  if (!seek(offset)) return false;
  const size_t got = read(&(*out)[0], n);
  out->resize(got);
  return got == n;
}

bool File::writeAt(uint64_t offset, const std::string& b) {
  if (!seek(offset)) return false;
  if (write(b) != b.size()) return false;
  return flush();
}

bool exists(const std::string& fixedPath) {
  struct stat st;
  return ::stat(realPath(fixedPath).c_str(), &st) == 0;
}

int64_t fileSize(const std::string& fixedPath) {
  struct stat st;
  if (::stat(realPath(fixedPath).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool makeDir(const std::string& fixedPath) {
  return ::mkdir(realPath(fixedPath).c_str(), 0755) == 0 || errno == EEXIST;
}

bool isDir(const std::string& fixedPath) {
  struct stat st;
  return ::stat(realPath(fixedPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
