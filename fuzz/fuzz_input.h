// The fuzz input read front to back: bytes past the end read as zero or
// as nothing, so a target never runs off its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }
  std::string bytes(size_t k) {
    if (k > n) k = n;
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
  // A short text of printable bytes (sometimes empty or raw).
  std::string text(size_t maxLen) {
    const uint8_t b = byte();
    const size_t len = b % (maxLen + 1);
    if ((b & 0xC0) == 0xC0) return bytes(len);
    std::string s;
    for (size_t i = 0; i < len; ++i) s += static_cast<char>('A' + byte() % 26);
    return s;
  }
};
