// The simulated register: every fixed path lives under one directory DIR.
//
//   /mnt/sd/X        DIR/dev/mmcblk0p1/X while mounted, DIR/mnt/sd/X otherwise
//   any other path   DIR + path (or an override, such as a pseudo-terminal)
//   clock            machine clock + the seconds in DIR/rtc
//   shell            only the firmware's fixed lines, carried out inside DIR
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct SimOptions {
  std::string root;             // DIR
  // Simulated card size in bytes (-1: the free space of DIR's file system).
  // A write that would bring the card's files above it fails with ENOSPC.
  int64_t capacity = -1;
  int64_t cutAfterWrites = 0;   // end the process right after this write (0: never)
  bool torn = false;            // ... in the middle of it instead: see tornPrefix
  int64_t failWritesAfter = 0;  // fail writes from this one on with EIO (0: never)
  int64_t failWritesCount = 0;  // ... only this many of them (0: every later one)
  std::string failWritesTo;     // fail every write to this fixed path with EIO
  bool recordFileEvents = false;  // keep the order of writes and syncs (fileEvents)
};

// One write or sync as the simulated platform saw it.
struct FileEvent {
  enum Kind : uint8_t {
    kWrite,    // size bytes at offset of path
    kSync,     // path synced (created: with its directory entry)
    kSyncAll,  // the shell's sync: every file
  };
  Kind kind = kWrite;
  std::string path;  // fixed path
  uint64_t offset = 0;
  size_t size = 0;
  bool created = false;
};

class SimPlatform : public Platform {
 public:
  explicit SimPlatform(SimOptions opts);
  ~SimPlatform() override;

  // Makes DIR a new device when its EEPROM file is absent: 4096 bytes of
  // 0xFF, an empty nv/ and an empty card. Returns false when DIR is unusable.
  static bool prepareDevice(const std::string& root);

  // The clock's offset in DIR/rtc (0 when missing), and its change under an
  // exclusive lock of DIR, so that the clock command and fiscal-sim's panel
  // never lose each other's step. change gets the current offset and sets
  // the next one; when it returns false the file stays as it is. False
  // also when the file cannot be written.
  static int64_t readRtcOffset(const std::string& root);
  static bool changeRtcOffset(const std::string& root,
                              const std::function<bool(int64_t current, int64_t* next)>& change);

  // Maps a fixed path to another host path (pseudo-terminals of fiscal-sim).
  void setOverride(const std::string& fixedPath, const std::string& hostPath);

  std::string realPath(const std::string& fixedPath) override;
  int64_t now() override;
  int runShell(const std::string& line) override;
  bool sdCardMounted() override;
  uint64_t sdAvailableBytes() override;
  WriteFate fileWrite(const std::string& fixedPath, uint64_t offset, size_t n) override;
  // Counted and recorded, not carried out: the host's files outlive the
  // process anyway.
  bool syncFile(int fd, const std::string& fixedPath, bool created) override;
  void documentStored(uint32_t number) override;

  // Faults placed while the register runs (from any thread): the next
  // count writes fail with EIO (count 0: every later write); and a hook
  // run on the core thread between a document's store and its printing.
  void failWritesFromNow(int64_t count);
  void setStoredHook(std::function<void(uint32_t number)> hook);

  // Bytes of a write of n at offset that a torn write lets reach the file:
  // the whole 512-byte sectors of the file it fills before the sector in
  // which it ends; none for a write within one sector.
  static size_t tornPrefix(uint64_t offset, size_t n);

  const std::string& root() const { return opts_.root; }
  int64_t writeCount() const { return writes_.load(); }
  int64_t syncCount() const { return syncs_.load(); }
  std::vector<FileEvent> fileEvents();

 private:
  std::string cardDir() const;
  bool cardPresent();
  int setClock(const std::string& stamp);
  bool touch(const std::string& fixedPath);
  bool onCard(const std::string& fixedPath) const;
  void record(FileEvent e);

  SimOptions opts_;
  std::mutex mu_;  // guards overrides_ and events_
  std::map<std::string, std::string> overrides_;
  std::vector<FileEvent> events_;
  std::atomic<bool> mounted_{false};
  std::once_flag devOpened_;
  int devFd_ = -1;  // DIR/dev, for the card's presence check before each write
  std::atomic<int64_t> writes_{0};
  std::atomic<int64_t> syncs_{0};
  std::atomic<int64_t> runFailFrom_{0};   // first write of a placed failure (0: none)
  std::atomic<int64_t> runFailCount_{0};  // ... how many (0: every later one)
  std::function<void(uint32_t)> storedHook_;  // set before the core runs
};

}  // namespace platform
