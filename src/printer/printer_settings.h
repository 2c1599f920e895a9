// The printer settings: paper width code and option word, kept in the
// 5-byte file /nv/PRINTER_SETTINGS (width, then options little-endian).
//
// Every user loads a fresh copy; nothing keeps one between commands. Core
// thread only, so there is no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PrinterSettings {
 public:
  static constexpr const char* kPath = "/nv/PRINTER_SETTINGS";
  static constexpr size_t kFileSize = 1 + 4;  // paperWidth, options
  static_assert(kFileSize == 5, "printer settings file is 5 bytes");

  static constexpr uint8_t kDefaultPaperWidth = 60;  // '<'
  // Option bit 0: receipt operations print their section line.
  static constexpr uint32_t kShowSection = 0x1;

  // Setting numbers of commands 193 and 194.
  static constexpr uint8_t kSettingPaperWidth = 1;
  static constexpr uint8_t kSettingOptions = 2;

  // Defaults, then whatever the file holds (a missing or short file leaves
  // the defaults of the fields it lacks).
  static PrinterSettings load();
  // Writes the file; true only when all its bytes were written.
  bool save() const;

  // Value bytes of a setting; empty for an unknown number.
  std::string get(uint8_t number) const;
  // Takes a setting from value bytes; false for an empty value or an
  // unknown number. Changes only this copy: the process-wide paper width
  // follows once the file is saved (see writePrinterSetting).
  bool set(uint8_t number, const std::string& value);

  bool hasOption(uint32_t bits) const { return (options_ & bits) == bits; }
  void setOption(uint32_t bits, bool on) { options_ = on ? (options_ | bits) : (options_ & ~bits); }

  uint8_t paperWidth() const { return paperWidth_; }
  uint32_t options() const { return options_; }

 private:
  uint8_t paperWidth_ = kDefaultPaperWidth;
  uint32_t options_ = 0;
};
