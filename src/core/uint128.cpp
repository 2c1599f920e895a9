#include "core/uint128.h"

namespace u128 {

Uint128 mul(uint64_t a, uint64_t b) {
  if (((a | b) >> 32) == 0) return Uint128(0, a * b);
  // Four 32×32 partial products, carried into the halves.
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
  const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0;
  const uint64_t p01 = a0 * b1;
  const uint64_t p10 = a1 * b0;
  const uint64_t p11 = a1 * b1;
  // Middle column: at most 3·(2^32 − 1), no overflow.
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return Uint128(p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu));
}

bool mul(const Uint128& a, uint64_t b, Uint128* out) {
  if (a.hi == 0) {
    *out = mul(a.lo, b);
    return true;
  }
  const Uint128 low = mul(a.lo, b);
  const Uint128 high = mul(a.hi, b);
  if (high.hi != 0) return false;
  const uint64_t top = low.hi + high.lo;
  if (top < low.hi) return false;
  *out = Uint128(top, low.lo);
  return true;
}

Uint128 add(const Uint128& a, const Uint128& b) {
  const uint64_t lo = a.lo + b.lo;
  return Uint128(a.hi + b.hi + (lo < a.lo ? 1 : 0), lo);
}

Uint128 sub(const Uint128& a, const Uint128& b) {
  return Uint128(a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo);
}

uint64_t divmod(Uint128* a, uint64_t d) {
  const uint64_t lo = a->lo;
  if (a->hi == 0) {
    a->lo = lo / d;
    return lo % d;
  }
  const uint64_t qhi = a->hi / d;
  uint64_t r = a->hi % d;
  if (r == 0) {
    *a = Uint128(qhi, lo / d);
    return lo % d;
  }
  // r:lo over d with r < d, so the quotient fits in 64 bits: shift and
  // subtract one bit at a time. A bit carried out of r means r ≥ d.
  uint64_t rest = lo;
  uint64_t q = 0;
  for (int i = 0; i < 64; ++i) {
    const bool carry = (r >> 63) != 0;
    r = (r << 1) | (rest >> 63);
    rest <<= 1;
    q <<= 1;
    if (carry || r >= d) {
      r -= d;
      q |= 1;
    }
  }
  *a = Uint128(qhi, q);
  return r;
}

}  // namespace u128
