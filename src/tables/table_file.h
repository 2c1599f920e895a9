// Slot access shared by the fixed-slot table files (cashiers, discounts,
// sections): 20 slots, slot n at (n - 1) × record size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace table_file {

constexpr int kSlots = 20;

inline uint64_t slotOffset(int n, size_t recordSize) {
  return static_cast<uint64_t>(n - 1) * recordSize;
}

// Reads slot n into *record (recordSize bytes, those the file lacks 0).
// True when the whole record was read.
inline bool readSlot(platform::File& f, int n, size_t recordSize, std::string* record) {
  const bool whole = f.readAt(slotOffset(n, recordSize), recordSize, record);
  record->resize(recordSize, '\0');
  return whole;
}

// Writes one record into slot n of an existing file and syncs it. True
// only when the whole record reached the medium.
inline bool writeSlot(const std::string& path, int n, const std::string& record) {
  auto f = platform::File::open(path, "r+");
  return f != nullptr && f->writeAt(slotOffset(n, record.size()), record) && f->sync();
}

// Creates (or truncates) the file with the given image and syncs it; false
// on failure.
inline bool writeNew(const std::string& path, const std::string& image) {
  auto f = platform::File::open(path, "w+");
  return f != nullptr && f->writeAt(0, image) && f->sync();
}

// Writes name into the zero-padded field at offset, cut to max bytes.
inline void putName(std::string& record, size_t offset, const std::string& name, size_t max) {
  record.replace(offset, name.size() > max ? max : name.size(), name, 0, max);
}

// The text of a zero-padded field: its first max bytes up to the first
// zero byte.
inline std::string nameField(const std::string& record, size_t offset, size_t max) {
  const std::string field = record.substr(offset, max);
  return field.substr(0, field.find('\0'));
}

// The default image: in each slot a zeroed record whose first byte is the
// slot number.
inline std::string numberedImage(size_t recordSize) {
  std::string image(recordSize * kSlots, '\0');
  for (int n = 1; n <= kSlots; ++n) image[slotOffset(n, recordSize)] = static_cast<char>(n);
  return image;
}

}  // namespace table_file
