#include "core/decimal.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "core/uint128.h"

namespace {

// Set once by the settings table, read by any thread.
std::atomic<Decimal::RoundingSource> roundingSource{nullptr};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

uint64_t magnitude(int64_t v) {
  return v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
}

// A signed wide value as sign and magnitude; zero is never negative.
struct Wide {
  bool neg = false;
  Uint128 mag;
};

Wide signedWide(bool neg, const Uint128& mag) { return Wide{neg && !mag.isZero(), mag}; }
Wide wide(int64_t v) { return signedWide(v < 0, Uint128::of(magnitude(v))); }
// v·f exactly.
Wide product(int64_t v, uint64_t f) { return signedWide(v < 0, u128::mul(magnitude(v), f)); }

int compare(const Wide& a, const Wide& b) {
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  const int c = a.mag < b.mag ? -1 : (a.mag == b.mag ? 0 : 1);
  return a.neg ? -c : c;
}

// a + b; exact while both magnitudes stay below 2^127.
Wide sum(const Wide& a, const Wide& b) {
  if (a.neg == b.neg) return signedWide(a.neg, u128::add(a.mag, b.mag));
  if (a.mag >= b.mag) return signedWide(a.neg, u128::sub(a.mag, b.mag));
  return signedWide(b.neg, u128::sub(b.mag, a.mag));
}

Wide negated(const Wide& v) { return signedWide(!v.neg, v.mag); }

// Narrows a wide value to 64 bits; false when it does not fit.
bool narrow(const Wide& v, int64_t* out) {
  constexpr uint64_t kMinMagnitude = static_cast<uint64_t>(kMax) + 1;
  if (v.mag.hi != 0) return false;
  const uint64_t m = v.mag.lo;
  if (m > (v.neg ? kMinMagnitude : static_cast<uint64_t>(kMax))) return false;
  if (!v.neg) {
    *out = static_cast<int64_t>(m);
  } else {
    *out = m == kMinMagnitude ? kMin : -static_cast<int64_t>(m);
  }
  return true;
}

int64_t saturate(const Wide& v) {
  int64_t out = 0;
  if (narrow(v, &out)) return out;
  return v.neg ? kMin : kMax;
}

// Brings value v of scale s (s > 0) to scale n (n > 0). Digits are dropped
// from the magnitude, so a negative value rounds like a positive one and
// keeps its sign: the first dropped digit decides, half to even for
// rounding 1, half up otherwise. Exact upwards. The wide result may exceed
// 64 bits; the caller narrows it. False only for a magnitude above 2^64
// going up, which could leave 128 bits.
bool rescaleWide(const Wide& v, uint64_t s, uint64_t n, uint8_t rounding, Wide* out) {
  Uint128 mag = v.mag;
  if (n >= s) {
    // Anything above 2^64 cannot come back into 64 bits at a larger scale.
    if (mag > Uint128(1, 0)) return false;
    if (n % s == 0) {
      if (n != s && !u128::mul(mag, n / s, &mag)) return false;
    } else {
      if (!u128::mul(mag, n, &mag)) return false;
      u128::divmod(&mag, s);
    }
  } else {
    const uint64_t f = s / n;
    const uint64_t rem = u128::divmod(&mag, f);  // mag is now the quotient
    Uint128 tenths = u128::mul(rem, 10);
    u128::divmod(&tenths, f);
    const uint64_t r = tenths.lo;  // first dropped digit
    const bool up = rounding == Decimal::kHalfEven ? (r > 5 || (r == 5 && (mag.lo & 1) != 0))
                                                      : r > 4;
    if (up) mag = u128::add(mag, Uint128::of(1));
  }
  *out = signedWide(v.neg, mag);
  return true;
}

// Both operands at their larger scale as wide values (each below 2^95 in
// magnitude, so their sum is exact). False when both are empty.
bool commonScale(const Decimal& a, const Decimal& b, Wide* va, Wide* vb, uint32_t* scale) {
  if (a.isEmpty() && b.isEmpty()) return false;
  const uint32_t l = a.scale() > b.scale() ? a.scale() : b.scale();
  *va = Wide();
  *vb = Wide();
  if (!a.isEmpty()) rescaleWide(wide(a.value()), a.scale(), l, 0, va);
  if (!b.isEmpty()) rescaleWide(wide(b.value()), b.scale(), l, 0, vb);
  *scale = l;
  return true;
}

// a ± b as a wide value at the common scale; an empty result when both
// operands are empty.
Decimal combine(const Decimal& a, const Decimal& b, bool subtract, bool* fits) {
  Wide va, vb;
  uint32_t scale = 0;
  if (!commonScale(a, b, &va, &vb, &scale)) {
    *fits = true;
    return Decimal::empty();
  }
  const Wide w = sum(va, subtract ? negated(vb) : vb);
  int64_t v = 0;
  *fits = narrow(w, &v);
  return Decimal(scale, *fits ? v : saturate(w));
}

}  // namespace

Decimal::Decimal(uint32_t scale, double x) : scale_(scale) { fromDouble(x); }

int Decimal::digits() const {
  int n = 0;
  for (uint32_t s = scale_; s > 1; s /= 10) ++n;
  return n;
}

void Decimal::setDigits(int n) {
  if (n < 0) return;
  if (n > 9) {
    scale_ = 0;
    return;
  }
  uint32_t s = 1;
  for (int i = 0; i < n; ++i) s *= 10;
  scale_ = s;
}

double Decimal::toDouble() const {
  if (scale_ == 0) return static_cast<double>(value_);
  return static_cast<double>(value_) / static_cast<double>(scale_);
}

bool Decimal::fromDouble(double x) {
  if (!std::isfinite(x)) return false;
  const double sx = static_cast<double>(scale_) * x;
  const double m = std::fabs(sx);
  const double t = std::round(m * 10);
  if (!(t < 9223372036854775808.0)) return false;  // 2^63
  int64_t q = static_cast<int64_t>(t) / 10;
  const double rest = std::round((m - static_cast<double>(q)) * 10);
  if (rest > 5 || (rest == 5 && (q & 1) != 0)) ++q;
  value_ = sx < 0 ? -q : q;
  return true;
}

bool Decimal::rescaled(uint32_t n, uint8_t rounding, Decimal* out) const {
  if (scale_ == 0 || n == 0) {
    *out = empty();
    return true;
  }
  if (n == scale_) {
    *out = *this;
    return true;
  }
  Wide w;
  int64_t v = 0;
  if (!rescaleWide(wide(value_), scale_, n, rounding, &w) || !narrow(w, &v)) return false;
  *out = Decimal(n, v);
  return true;
}

void Decimal::setRoundingSource(RoundingSource source) { roundingSource.store(source); }

uint8_t Decimal::registerRounding() {
  const RoundingSource source = roundingSource.load();
  return source != nullptr ? source() : 0;
}

Decimal Decimal::rescaled(uint32_t n) const {
  if (scale_ == 0 || n == 0) return empty();
  if (n == scale_) return *this;
  const uint8_t rounding = n < scale_ ? registerRounding() : 0;
  Decimal out;
  if (rescaled(n, rounding, &out)) return out;
  return Decimal(n, value_ < 0 ? kMin : kMax);
}

bool Decimal::checkedAdd(const Decimal& a, const Decimal& b, Decimal* out) {
  bool fits = false;
  Decimal r = combine(a, b, false, &fits);
  if (fits) *out = r;
  return fits;
}

bool Decimal::checkedSub(const Decimal& a, const Decimal& b, Decimal* out) {
  bool fits = false;
  Decimal r = combine(a, b, true, &fits);
  if (fits) *out = r;
  return fits;
}

bool Decimal::mulExact(const Decimal& a, const Decimal& b, uint32_t n, uint8_t rounding,
                       Decimal* out) {
  if (a.isEmpty() || b.isEmpty() || n == 0) return false;
  // Both factors at most 2^63 in magnitude and the scales below 2^32: the
  // product and its scale fit in 128 and 64 bits.
  const Wide exact = signedWide((a.value() < 0) != (b.value() < 0),
                                u128::mul(magnitude(a.value()), magnitude(b.value())));
  const uint64_t scale = static_cast<uint64_t>(a.scale()) * b.scale();
  Wide w;
  int64_t v = 0;
  if (!rescaleWide(exact, scale, n, rounding, &w) || !narrow(w, &v)) return false;
  *out = Decimal(n, v);
  return true;
}

bool Decimal::mulExact(const Decimal& a, const Decimal& b, uint32_t n, Decimal* out) {
  if (a.isEmpty() || b.isEmpty() || n == 0) return false;
  const uint64_t scale = static_cast<uint64_t>(a.scale()) * b.scale();
  const uint8_t rounding = n < scale ? registerRounding() : 0;
  return mulExact(a, b, n, rounding, out);
}

bool Decimal::mulDiv(const Decimal& a, int64_t num, int64_t den, uint8_t rounding,
                     Decimal* out) {
  if (a.isEmpty() || num < 0 || den <= 0) return false;
  // |a| <= 2^63 and num < 2^63: the product fits in 127 bits.
  Wide w = product(a.value(), static_cast<uint64_t>(num));
  const uint64_t d = static_cast<uint64_t>(den);
  const uint64_t rem = u128::divmod(&w.mag, d);  // w.mag is now the quotient
  const Uint128 twice = u128::mul(rem, 2);         // below 2·den
  const Uint128 dd = Uint128::of(d);
  if (twice > dd || (twice == dd && (rounding != kHalfEven || (w.mag.lo & 1) != 0)))
    w.mag = u128::add(w.mag, Uint128::of(1));
  w = signedWide(w.neg, w.mag);
  int64_t v = 0;
  if (!narrow(w, &v)) return false;
  *out = Decimal(a.scale(), v);
  return true;
}

bool Decimal::mulDiv(const Decimal& a, int64_t num, int64_t den, Decimal* out) {
  return mulDiv(a, num, den, registerRounding(), out);
}

Decimal Decimal::operator+(const Decimal& o) const {
  bool fits = false;
  return combine(*this, o, false, &fits);
}

Decimal Decimal::operator-(const Decimal& o) const {
  bool fits = false;
  return combine(*this, o, true, &fits);
}

Decimal& Decimal::operator+=(const Decimal& o) {
  *this = *this + o;
  return *this;
}

Decimal& Decimal::operator-=(const Decimal& o) {
  *this = *this - o;
  return *this;
}

bool Decimal::operator==(const Decimal& o) const {
  if (scale_ == o.scale_ && value_ == o.value_) return true;
  if (scale_ == 0 || o.scale_ == 0) return false;
  // Exact at the common scale (1.50 equals 1.500). Doubles would also call
  // neighbouring large amounts equal while ordering tells them apart.
  return compare(product(value_, o.scale_), product(o.value_, scale_)) == 0;
}

bool Decimal::operator<(const Decimal& o) const {
  if (scale_ == 0 || o.scale_ == 0) {
    if (scale_ != 0) return false;
    if (o.scale_ != 0) return true;
    return value_ < o.value_;
  }
  // Cross products compare exactly at any pair of scales.
  return compare(product(value_, o.scale_), product(o.value_, scale_)) < 0;
}

std::string Decimal::toText(char separator, char group) const {
  if (scale_ <= 1) return std::to_string(value_);
  const uint64_t a = magnitude(value_);
  const std::string digitsText = std::to_string(a / scale_);
  std::string integer;
  for (size_t i = 0; i < digitsText.size(); ++i) {
    if (group != 0 && i != 0 && (digitsText.size() - i) % 3 == 0) integer.push_back(group);
    integer.push_back(digitsText[i]);
  }
  const size_t width = static_cast<size_t>(digits());
  std::string fraction = std::to_string(a % scale_);
  if (fraction.size() < width) fraction.insert(0, width - fraction.size(), '0');
  if (fraction.size() > width) fraction.resize(width);
  std::string out = value_ < 0 ? "-" : "";
  out += integer;
  out.push_back(separator);
  out += fraction;
  return out;
}
