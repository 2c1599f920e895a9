/*
 * Carries the paper width and option word between memory, a 5-byte record and the value bytes of
 * single settings. set() changes one copy only, so a change lasts when save() is then called on
 * that same copy.
 */
#include "printer/printer_settings.h"

#include "core/coding.h"
#include "platform/platform.h"

PrinterSettings PrinterSettings::load() {
  PrinterSettings s;
  if (!platform::exists(kPath)) return s;
  auto f = platform::File::open(kPath, "r");
  if (!f) return s;
  uint8_t width = 0;
  if (f->read(&width, 1) != 1) return s;
  s.paperWidth_ = width;
  uint8_t opts[4];
  // Options are taken only when all four bytes came: a file ending after the width gives that
  // width with options 0.
  if (f->read(opts, sizeof opts) == sizeof opts) s.options_ = coding::loadU32(opts);
  return s;
}

bool PrinterSettings::save() const {
  std::string rec;
  coding::putU8(rec, paperWidth_);
  coding::putU32(rec, options_);
  auto f = platform::File::open(kPath, platform::exists(kPath) ? "r+" : "w+");
  return f != nullptr && f->writeAt(0, rec) && f->sync();
}

std::string PrinterSettings::get(uint8_t number) const {
  std::string out;
  switch (number) {
    case kSettingPaperWidth:
      coding::putU8(out, paperWidth_);
      break;
    case kSettingOptions:
      coding::putU32(out, options_);
      break;
    default:
      break;
  }
  return out;
}

bool PrinterSettings::set(uint8_t number, const std::string& value) {
  if (value.empty()) return false;
  switch (number) {
    case kSettingPaperWidth:
      paperWidth_ = static_cast<uint8_t>(value[0]);
      return true;
    case kSettingOptions: {
      // Up to 4 little-endian bytes; missing ones count as 0.
      std::string b = value.substr(0, 4);
      // The value 01 becomes 01 00 00 00, so options_ is 1; a longer value was already cut to four
      // bytes.
      b.resize(4, '\0');
      options_ = coding::loadU32(b, 0);
      return true;
    }
    default:
      return false;
  }
}
