// The one seam between the firmware and the machine it runs on.
//
// The firmware names every device by its fixed path ("/nv/CASHIERS",
// "/dev/ttyGS0", "/mnt/sd/S0XU58GK") and reaches the clock, the shell, the
// SD card and the random device only through the installed Platform. The
// board installs the device implementation; fiscal-sim and the tests install
// the simulated one. Install once at process start, before any other thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform {

class Platform {
 public:
  virtual ~Platform() = default;

  // Host path for a fixed device path.
  virtual std::string realPath(const std::string& fixedPath) = 0;
  // Register clock, seconds since the epoch.
  virtual int64_t now() = 0;
  // Runs one of the firmware's fixed shell lines; returns its exit status.
  virtual int runShell(const std::string& line) = 0;
  // Whether the SD card's file system is mounted on /mnt/sd/.
  virtual bool sdCardMounted() = 0;
  // Bytes available to the process on the mounted card (0 when not mounted).
  virtual uint64_t sdAvailableBytes() = 0;
  // Fills out with bytes from a non-deterministic source.
  virtual bool randomBytes(void* out, size_t n);

  // What becomes of one write of n bytes at offset to the file on fixedPath
  // (the fault hook around every write to a device file).
  struct WriteFate {
    int error = 0;                // not 0: the write fails with this errno, nothing written
    bool cut = false;             // the power fails: the process ends at this write
    size_t reaches = SIZE_MAX;    // with cut: the bytes of the write that reach the file
  };
  virtual WriteFate fileWrite(const std::string& fixedPath, uint64_t offset, size_t n) {
    (void)fixedPath;
    (void)offset;
    (void)n;
    return WriteFate();
  }
  // Puts what was written to the open file fd (on fixedPath) onto the
  // medium; created: the file was made by this open, so its directory
  // entry is synced too. False when the medium did not take it.
  virtual bool syncFile(int fd, const std::string& fixedPath, bool created) = 0;
  // A closed document has just entered the archive; its printing comes
  // next. Nothing to do on the board; the simulator can place a fault here.
  virtual void documentStored(uint32_t number) { (void)number; }
};

void install(std::unique_ptr<Platform> p);
Platform& current();

inline std::string realPath(const std::string& fixedPath) { return current().realPath(fixedPath); }
inline int64_t now() { return current().now(); }
inline int runShell(const std::string& line) { return current().runShell(line); }

// File on a fixed device path with 64-bit positions; every write passes
// through the platform's fault hook. Unbuffered: a write reaches the kernel
// at once (positioned writes, no read-before-write of a partial block), the
// medium only when synced. Not copyable.
class File {
 public:
  // mode as for fopen ("r", "r+", "w", "w+", "a", "a+"). Null when it
  // cannot be opened.
  static std::unique_ptr<File> open(const std::string& fixedPath, const char* mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool seek(uint64_t offset);
  bool seekEnd();
  uint64_t tell() const { return pos_; }
  uint64_t size();
  // Reads up to n bytes at the position; returns the count read.
  size_t read(void* buf, size_t n);
  // Writes n bytes at the position; returns the count written (0 on an
  // injected failure or an error).
  size_t write(const void* buf, size_t n);
  size_t write(const std::string& b) { return write(b.data(), b.size()); }
  // Waits until the file's data (and, for a file this open created, its
  // directory entry) is on the medium; false on failure.
  bool sync();

  // Reads n bytes at offset into *out, which keeps what was read (n zero
  // bytes when the seek fails); true when all n were read.
  bool readAt(uint64_t offset, size_t n, std::string* out);
  // Writes b at offset; true only when all of b reached the file.
  bool writeAt(uint64_t offset, const std::string& b);

 private:
  File(int fd, std::string fixedPath, bool created, bool append)
      : fd_(fd), path_(std::move(fixedPath)), created_(created), append_(append) {}
  int fd_;
  std::string path_;
  bool created_;  // made by this open and its directory entry not yet synced
  bool append_;   // every write goes to the end
  uint64_t pos_ = 0;
};

// Whole-file and directory helpers on fixed device paths.
bool exists(const std::string& fixedPath);
// Size in bytes, or -1 when the file cannot be examined.
int64_t fileSize(const std::string& fixedPath);
bool makeDir(const std::string& fixedPath);
bool isDir(const std::string& fixedPath);

}  // namespace platform
