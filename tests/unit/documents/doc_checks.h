// Check values computed bit by bit, independently of the firmware's tables,
// and small byte helpers for the document tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/tlv.h"

namespace doccheck {

inline uint32_t crc32(const std::string& b) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : b) {
    c ^= ch;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

inline uint16_t crc16(const std::string& b) {
  uint16_t c = 0xFFFF;
  for (unsigned char ch : b) {
    c ^= static_cast<uint16_t>(ch << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
  }
  return c;
}

inline std::string le(uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xFF) : 0);
  return out;
}

// One encoded item: tag, length, value.
inline std::string item(uint16_t tag, const std::string& value) {
  return le(tag, 2) + le(value.size(), 2) + value;
}

// The items of a stored image after its type byte.
inline TlvList items(const std::string& image) {
  return TlvList::decode(image.substr(1));
}

}  // namespace doccheck
