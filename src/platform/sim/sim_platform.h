// The simulated register: every fixed path lives under one directory DIR.
//
//   /mnt/sd/X        DIR/dev/mmcblk0p1/X while mounted, DIR/mnt/sd/X otherwise
//   any other path   DIR + path (or an override, such as a pseudo-terminal)
//   clock            machine clock + the seconds in DIR/rtc
//   shell            only the firmware's fixed lines, carried out inside DIR
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace platform {

struct SimOptions {
  std::string root;             // DIR
  int64_t capacity = -1;        // simulated card size in bytes; -1: free space of DIR's file system
  int64_t cutAfterWrites = 0;   // end the process right after this write (0: never)
  int64_t failWritesAfter = 0;  // fail every write from this one on (0: never)
};

class SimPlatform : public Platform {
 public:
  explicit SimPlatform(SimOptions opts);

  // Makes DIR a new device when its EEPROM file is absent: 4096 bytes of
  // 0xFF, an empty nv/ and an empty card. Returns false when DIR is unusable.
  static bool prepareDevice(const std::string& root);

  // Maps a fixed path to another host path (pseudo-terminals of fiscal-sim).
  void setOverride(const std::string& fixedPath, const std::string& hostPath);

  std::string realPath(const std::string& fixedPath) override;
  int64_t now() override;
  int runShell(const std::string& line) override;
  bool sdCardMounted() override;
  uint64_t sdAvailableBytes() override;
  bool beforeFileWrite() override;
  bool afterFileWrite() override;

  const std::string& root() const { return opts_.root; }
  int64_t writeCount() const { return writes_.load(); }

 private:
  std::string cardDir() const;
  int64_t rtcOffset() const;
  int setClock(const std::string& stamp);
  bool touch(const std::string& fixedPath);

  SimOptions opts_;
  std::mutex mu_;  // guards overrides_
  std::map<std::string, std::string> overrides_;
  std::atomic<bool> mounted_{false};
  std::atomic<int64_t> writes_{0};
};

}  // namespace platform
