/*
 * Table-driven CRCs, one lookup per byte. Both tables are filled during static initialization, so
 * checksums must not be taken from another file's static initializers.
 */
#include "core/crc.h"

#include <array>

namespace crc {
namespace {

std::array<uint16_t, 256> makeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) {
      // The cast drops the bit shifted out: entry 1 starts as 0x0100, reaches 0x8000 after seven
      // shifts and ends as 0x1021.
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    }
    t[i] = c;
  }
  return t;
}

std::array<uint32_t, 256> makeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    t[i] = c;
  }
  return t;
}

const std::array<uint16_t, 256> kCrc16Table = makeCrc16Table();
const std::array<uint32_t, 256> kCrc32Table = makeCrc32Table();

}  // namespace

uint16_t crc16Update(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(kCrc16Table[(p[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

uint32_t crc32(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  // Reflected, so the low byte picks the entry; empty input returns 0.
  for (size_t i = 0; i < n; ++i) c = kCrc32Table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace crc
