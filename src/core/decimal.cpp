#include "core/decimal.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Set once by the settings table, read by any thread.
std::atomic<Decimal::RoundingSource> roundingSource{nullptr};

using Wide = __int128;
using UWide = unsigned __int128;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Narrows a wide value to 64 bits; false when it does not fit.
bool narrow(Wide v, int64_t* out) {
  if (v > kMax || v < kMin) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

int64_t saturate(Wide v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// Brings value v of scale s (s > 0) to scale n (n > 0). Digits are dropped
// from the magnitude, so a negative value rounds like a positive one and
// keeps its sign: the first dropped digit decides, half to even for
// rounding 1, half up otherwise. Exact upwards. The wide result may exceed
// 64 bits; the caller narrows it. False only for a magnitude above 2^64
// going up, which could leave 128 bits.
bool rescaleWide(Wide v, uint64_t s, uint64_t n, uint8_t rounding, Wide* out) {
  const bool neg = v < 0;
  UWide mag = neg ? static_cast<UWide>(-(v + 1)) + 1 : static_cast<UWide>(v);
  if (n >= s) {
    // Anything above 2^64 cannot come back into 64 bits at a larger scale.
    if (mag > (static_cast<UWide>(1) << 64)) return false;
    mag = (n % s == 0) ? mag * (n / s) : mag * n / s;
  } else {
    const uint64_t f = s / n;
    UWide q = mag / f;
    const UWide rem = mag % f;
    const unsigned r = static_cast<unsigned>(rem * 10 / f);  // first dropped digit
    const bool up = rounding == Decimal::kHalfEven ? (r > 5 || (r == 5 && (q & 1) != 0))
                                                      : r > 4;
    if (up) ++q;
    mag = q;
  }
  *out = neg ? -static_cast<Wide>(mag) : static_cast<Wide>(mag);
  return true;
}

// Both operands at their larger scale as wide values (each below 2^95 in
// magnitude, so their sum fits in 128 bits). False when both are empty.
bool commonScale(const Decimal& a, const Decimal& b, Wide* va, Wide* vb, uint32_t* scale) {
  if (a.isEmpty() && b.isEmpty()) return false;
  const uint32_t l = a.scale() > b.scale() ? a.scale() : b.scale();
  *va = 0;
  *vb = 0;
  if (!a.isEmpty()) rescaleWide(a.value(), a.scale(), l, 0, va);
  if (!b.isEmpty()) rescaleWide(b.value(), b.scale(), l, 0, vb);
  *scale = l;
  return true;
}

// a ± b as a wide value at the common scale; an empty result when both
// operands are empty.
Decimal combine(const Decimal& a, const Decimal& b, bool subtract, bool* fits) {
  Wide va = 0, vb = 0;
  uint32_t scale = 0;
  if (!commonScale(a, b, &va, &vb, &scale)) {
    *fits = true;
    return Decimal::empty();
  }
  const Wide w = subtract ? va - vb : va + vb;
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
  Wide w = 0;
  int64_t v = 0;
  if (!rescaleWide(value_, scale_, n, rounding, &w) || !narrow(w, &v)) return false;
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
  // Both factors below 2^63 in magnitude and the scales below 2^32: the
  // product and its scale fit in 128 and 64 bits.
  const Wide product = static_cast<Wide>(a.value()) * static_cast<Wide>(b.value());
  const uint64_t scale = static_cast<uint64_t>(a.scale()) * b.scale();
  Wide w = 0;
  int64_t v = 0;
  if (!rescaleWide(product, scale, n, rounding, &w) || !narrow(w, &v)) return false;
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
  // |a| < 2^63 and num < 2^63: the product fits in 127 bits.
  const bool neg = a.value() < 0;
  const UWide mag = static_cast<UWide>(neg ? -static_cast<Wide>(a.value()) : a.value()) *
                    static_cast<UWide>(num);
  const UWide d = static_cast<UWide>(den);
  UWide q = mag / d;
  const UWide twice = (mag % d) * 2;  // below 2·den: no overflow
  if (twice > d || (twice == d && (rounding != kHalfEven || (q & 1) != 0))) ++q;
  if (q > static_cast<UWide>(kMax) + 1) return false;
  const Wide w = neg ? -static_cast<Wide>(q) : static_cast<Wide>(q);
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
  return static_cast<Wide>(value_) * o.scale_ == static_cast<Wide>(o.value_) * scale_;
}

bool Decimal::operator<(const Decimal& o) const {
  if (scale_ == 0 || o.scale_ == 0) {
    if (scale_ != 0) return false;
    if (o.scale_ != 0) return true;
    return value_ < o.value_;
  }
  // Cross products compare exactly at any pair of scales.
  return static_cast<Wide>(value_) * o.scale_ < static_cast<Wide>(o.value_) * scale_;
}

std::string Decimal::toText(char separator, char group) const {
  if (scale_ <= 1) return std::to_string(value_);
  const uint64_t a = value_ < 0 ? static_cast<uint64_t>(-(value_ + 1)) + 1
                                : static_cast<uint64_t>(value_);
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
