// The EEPROM: start-up reading, record writes and the maintenance options.
//
//   0     48    ModelData
//   48    968   RegData
//   1016  12    codes-from record: magic "CODF", the number of the first
//               document stored with an authentication code, CRC-32 of both
//   1028  3052  not used
//   4080  16    DeviceKey
//
// Used from the core thread only (and before the host link starts).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "storage/model_data.h"

namespace device_memory {

constexpr const char* kPath = "/sys/bus/i2c/devices/0-0050/eeprom";
constexpr uint64_t kSize = 4096;
constexpr uint64_t kModelOffset = 0;
constexpr uint64_t kRegOffset = kModelOffset + ModelData::kSize;
static_assert(kRegOffset == 48, "registration data follows the model data");
static_assert(DeviceKey::kOffset + DeviceKey::kSize == kSize, "key ends the EEPROM");
// Status flag: device memory read or write failed.
constexpr uint16_t kFailedFlag = 0x0040;

// The codes-from record: documents numbered from it on carry an
// authentication code; one without it is not this register's.
constexpr uint64_t kCodesFromOffset = kRegOffset + RegData::kSize;
constexpr size_t kCodesFromSize = 12;
constexpr uint32_t kCodesFromMagic = 0x46444F43;  // "CODF"
std::string encodeCodesFrom(uint32_t first);
// False for an erased or damaged record.
bool decodeCodesFrom(const std::string& rec, uint32_t* first);
// The number read at start-up or written since; 0 when there is none.
uint32_t codesFrom();
void publishCodesFrom(uint32_t first);
// Writes the record once (the first start of a build that stores codes,
// with the card's next number) and publishes it. A failure leaves none, to
// be written at a later start; it does not count as a memory failure.
bool writeCodesFrom(uint32_t first);

// Start-up: loads (and on an erased area creates) the key, reads both
// records and publishes what was read. Sets the failed flag and returns
// false when a record or the key could not be read. Nothing is validated.
bool readAtStartUp();

// Write one record at its offset and flush. A failure sets the failed flag.
bool writeModelData(const ModelData& m);
bool writeRegData(const RegData& r);

// Hexadecimal rows of the whole memory, 64 bytes a row, two spaces between
// groups of eight bytes; the key bytes are shown as "**". Empty when the
// memory cannot be read in full.
std::vector<std::string> dumpRows();

// Option "-d": the rows on out. Returns the exit status (1 when unreadable).
int dumpAction(std::ostream& out);
// Option "-c": 0xFF over the whole memory in eight flushed writes of 512
// bytes, then the dump. Returns the exit status (1 when the erase failed).
int eraseAction(std::ostream& out);

}  // namespace device_memory
