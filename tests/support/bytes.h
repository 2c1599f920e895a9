// Byte strings as the tests write them: a list of byte values, or a number
// in little-endian order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/coding.h"

inline std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

inline std::string u16(uint16_t v) {
  std::string s;
  coding::putU16(s, v);
  return s;
}
inline std::string u32(uint32_t v) {
  std::string s;
  coding::putU32(s, v);
  return s;
}
inline std::string u64(uint64_t v) {
  std::string s;
  coding::putU64(s, v);
  return s;
}
