// Register settings: the rounding rule of decimal rescaling, kept in
// "/nv/FR_SETTINGS" (one byte) and in one shared in-memory copy.
#pragma once

#include <cstdint>
#include <string>

#include "core/decimal.h"

// A value type; the shared copy behind current() is guarded by its own mutex,
// so current() may be called from any thread.
class FrSettings {
 public:
  // Setting numbers of commands 64 and 65.
  static constexpr uint8_t kRounding = 1;
  // Rounding values: kHalfEven rounds half to even on the first dropped
  // digit; any other value rounds half up.
  static constexpr uint8_t kHalfEven = Decimal::kHalfEven;

  static constexpr const char* kPath = "/nv/FR_SETTINGS";
  static constexpr size_t kFileSize = 1;

  FrSettings() = default;

  uint8_t rounding() const { return rounding_; }
  void setRounding(uint8_t r) { rounding_ = r; }

  // The shared copy; made from the file on first use.
  static FrSettings current();
  // Reads the file into this copy (a missing file keeps what it holds),
  // replaces the shared copy with it and returns it.
  FrSettings reload();
  // Writes the file; the shared copy is replaced only when the byte was
  // written. Returns whether it was.
  bool save() const;

  // Value of a setting number: 1 gives the rounding byte, others nothing.
  std::string get(uint8_t number) const;
  // Sets setting 1 from the first value byte; false for anything else.
  bool set(uint8_t number, const std::string& value);

 private:
  // Reads the file into *this when it exists; false when it does not.
  bool readFile();

  uint8_t rounding_ = 0;
};
