/*
 * Finds and mounts the memory card, works out how much of it the archive may take, and turns times
 * and bytes into text. Card state is not kept here: each card function asks the platform layer
 * again. Until the card is mounted, as mountSdCard arranges, archivePath gives an empty string and
 * sdUsableBytes gives 0.
 */
#include "core/system.h"

#include <ctime>
#include <iostream>
#include <vector>

#include "platform/platform.h"

bool sdCardPresent() { return platform::exists(kSdCardDevice); }

bool mountPointExists() { return platform::exists(kSdMountPoint); }

bool sdCardMounted() { return platform::current().sdCardMounted(); }

bool mountSdCard() {
  if (!sdCardPresent()) {
    logLine("NO SD CARD");
    return false;
  }
  if (!mountPointExists()) {
    // A fresh root may lack /mnt itself.
    platform::makeDir("/mnt");
    platform::makeDir(kSdMountPoint);
    if (!mountPointExists()) {
      logLine("NO MOUNT POINT");
      return false;
    }
  }
  if (sdCardMounted()) return true;
  // The command's own result is not looked at; the mounted check after it decides.
  platform::runShell(kSdMountCommand);
  if (sdCardMounted()) return true;
  logLine("SD CARD MOUNT ERROR");
  return false;
}

std::string archivePath() {
  if (!sdCardMounted()) return std::string();
  return std::string(kSdMountPoint) + kArchiveFileName;
}

uint64_t sdUsableBytes() {
  if (!sdCardMounted()) return 0;
  // Dividing before multiplying rules out overflow and rounds down: 1009 available bytes give 100
  // * 8 = 800.
  return platform::current().sdAvailableBytes() / 10 * 8;
}

void logLine(const std::string& line) { std::cout << (line + '\n') << std::flush; }

std::string formatTime(int64_t t, const std::string& format) {
  if (format.empty()) return std::string();
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return std::string();
  // strftime gives 0 both for no room and for an empty result; grow a few
  // times, then give up.
  for (size_t size = 64; size <= 4096; size *= 4) {
    // The sizes tried are 64, 256, 1024 and 4096 bytes.
    std::vector<char> buf(size);
    const size_t n = std::strftime(buf.data(), buf.size(), format.c_str(), &tm);
    if (n > 0) return std::string(buf.data(), n);
  }
  return std::string();
}

std::string hexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: byte 0x3F becomes "3F".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}
