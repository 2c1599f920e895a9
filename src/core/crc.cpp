#include "core/crc.h"

#include <array>

namespace crc {
namespace {

// Eight tables for eight bytes a step: t[0] is the byte-wise table,
// t[k][i] the CRC of byte i followed by k zero bytes.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;

Crc16Tables makeCrc16Tables() {
  Crc16Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) {
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    }
    t[0][i] = c;
  }
  for (unsigned i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k)
      t[k][i] = static_cast<uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  return t;
}

// The same for the CRC-32.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

Crc32Tables makeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

const Crc16Tables kCrc16 = makeCrc16Tables();
const Crc32Tables kCrc32 = makeCrc32Tables();

}  // namespace

uint16_t crc16Update(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Eight bytes a step: the CRC's two bytes meet the first two.
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<uint16_t>(kCrc16[7][p[0] ^ (crc >> 8)] ^ kCrc16[6][p[1] ^ (crc & 0xFF)] ^
                                kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^ kCrc16[3][p[4]] ^
                                kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]]);
  }
  for (; n > 0; --n, ++p)
    crc = static_cast<uint16_t>(kCrc16[0][(*p ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
  return crc;
}

uint32_t crc32(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  // Eight bytes a step, read byte by byte: the same on any byte order.
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                             uint32_t{p[3]} << 24);
    c = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
        kCrc32[4][lo >> 24] ^ kCrc32[3][p[4]] ^ kCrc32[2][p[5]] ^ kCrc32[1][p[6]] ^
        kCrc32[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = kCrc32[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace crc
