// The maintenance options "-d" and "-c" over the EEPROM file: a hex dump of
// the whole memory and its erasure. Stand-in until the device memory module
// offers them; the key area is never shown.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace device_memory_tool {

constexpr const char* kEepromPath = "/sys/bus/i2c/devices/0-0050/eeprom";
constexpr uint64_t kEepromSize = 4096;
constexpr uint64_t kKeyOffset = 4080;
constexpr uint64_t kKeySize = 16;
constexpr uint64_t kRowSize = 64;
constexpr uint64_t kEraseBlock = 512;
static_assert(kKeyOffset + kKeySize == kEepromSize, "the key ends the memory");
static_assert(kEepromSize % kEraseBlock == 0, "erased in whole blocks");

// One row of the dump: two hex digits per byte, two spaces between groups of
// eight bytes; bytes of the key area (by their offset in the memory) shown as "**".
std::string dumpRow(const std::string& bytes, uint64_t offset);

// "-d": the whole memory as rows of 64 bytes on out. 0, or 1 with a line
// "EEPROM READ ERROR" when it cannot be read in full.
int dump(std::ostream& out);
// "-c": 0xFF over the whole memory in eight flushed writes of 512 bytes,
// then the dump. 1 with a line "EEPROM ERASE ERROR" when a write failed.
int erase(std::ostream& out);

}  // namespace device_memory_tool
