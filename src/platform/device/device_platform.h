// The board: fixed paths are real paths, the system clock and shell.
#pragma once

#include "platform/platform.h"

namespace platform {

class DevicePlatform : public Platform {
 public:
  std::string realPath(const std::string& fixedPath) override { return fixedPath; }
  int64_t now() override;
  int runShell(const std::string& line) override;
  bool sdCardMounted() override;
  uint64_t sdAvailableBytes() override;
  bool syncFile(int fd, const std::string& fixedPath, bool created) override;
};

}  // namespace platform
