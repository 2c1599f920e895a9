// The platform of the offline verifier: the firmware's fixed paths of the
// card, the internal storage and the EEPROM mapped to the files under
// examination. It never writes: every file write fails, and no shell line
// is run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/platform.h"

namespace fcheck {

class CheckPlatform : public platform::Platform {
 public:
  // Host files for the archive, the internal storage and the EEPROM; an
  // empty name stands for a file that is not there.
  CheckPlatform(std::string archive, std::string storage, std::string eeprom);

  // Maps one fixed path elsewhere (empty: back to the default).
  void setOverride(const std::string& fixedPath, const std::string& hostPath);

  std::string realPath(const std::string& fixedPath) override;
  int64_t now() override;
  int runShell(const std::string& line) override;
  bool sdCardMounted() override { return true; }
  uint64_t sdAvailableBytes() override { return 0; }
  bool beforeFileWrite() override { return false; }

 private:
  std::map<std::string, std::string> paths_;
  std::map<std::string, std::string> overrides_;
};

}  // namespace fcheck
