// Unsigned 128-bit integer in two 64-bit halves, for the exact products
// and cross products of Decimal. Plain 64-bit arithmetic only, so that it
// computes the same on every target (32-bit ARM has no 128-bit type).
#pragma once

#include <cstdint>

struct Uint128 {
  uint64_t hi = 0;
  uint64_t lo = 0;

  Uint128() = default;
  constexpr Uint128(uint64_t high, uint64_t low) : hi(high), lo(low) {}
  static constexpr Uint128 of(uint64_t v) { return Uint128(0, v); }

  bool isZero() const { return hi == 0 && lo == 0; }
  bool operator==(const Uint128& o) const { return hi == o.hi && lo == o.lo; }
  bool operator!=(const Uint128& o) const { return !(*this == o); }
  bool operator<(const Uint128& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
  bool operator>(const Uint128& o) const { return o < *this; }
  bool operator<=(const Uint128& o) const { return !(o < *this); }
  bool operator>=(const Uint128& o) const { return !(*this < o); }
};

namespace u128 {

// The full product of two 64-bit values.
Uint128 mul(uint64_t a, uint64_t b);
// a·b; false, with *out untouched, when it needs more than 128 bits.
bool mul(const Uint128& a, uint64_t b, Uint128* out);
// a + b and a − b modulo 2^128 (callers keep within range).
Uint128 add(const Uint128& a, const Uint128& b);
Uint128 sub(const Uint128& a, const Uint128& b);
// *a := *a / d; returns *a % d. d must not be 0.
uint64_t divmod(Uint128* a, uint64_t d);

}  // namespace u128
