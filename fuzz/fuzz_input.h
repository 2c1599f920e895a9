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
  std::string bytes(size_t k) {
    if (k > n) k = n;
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};
