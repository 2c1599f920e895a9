// Fixed-point number: a signed 64-bit value over a power-of-ten scale.
// Every money amount, price, quantity and percentage of the register.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

// value / scale. Scale 0 marks an empty value (an FVLN that did not fit,
// for instance): it is never divided by, contributes 0 to sums and is less
// than any non-empty value. A value type, safe to copy between threads.
//
// Arithmetic never overflows silently: the checked forms say when a result
// does not fit in 64 bits; the operators saturate (use the checked forms on
// anything that comes from the host).
class Decimal {
 public:
  static constexpr uint32_t kDefaultScale = 100;

  Decimal() = default;
  explicit Decimal(uint32_t scale) : scale_(scale) {}
  template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
  Decimal(uint32_t scale, T value) : scale_(scale), value_(static_cast<int64_t>(value)) {}
  // Rounded as fromDouble does; a double that does not fit leaves value 0.
  Decimal(uint32_t scale, double x);

  static Decimal empty() { return Decimal(0u); }

  uint32_t scale() const { return scale_; }
  int64_t value() const { return value_; }
  void setValue(int64_t v) { value_ = v; }
  bool isEmpty() const { return scale_ == 0; }

  // Digits after the point: times the scale divides by ten while above 1.
  int digits() const;
  // scale := 10^n; ignored for n < 0; n above 9 (no 32-bit power) empties.
  void setDigits(int n);

  double toDouble() const;
  // Keeps the scale and sets the value to scale·x rounded half to even on
  // the first extra digit (the magnitude, so the sign is kept). False, with
  // the value unchanged, when |scale·x·10| reaches 2^63 or x is not finite.
  bool fromDouble(double x);

  // Rounding rules: kHalfEven rounds half to even on the first dropped
  // digit; any other value rounds half up.
  static constexpr uint8_t kHalfEven = 1;
  // Where the register's rounding setting comes from. The settings table
  // sits above this layer and registers its reader here; with none
  // registered, digits are dropped half up.
  using RoundingSource = uint8_t (*)();
  static void setRoundingSource(RoundingSource source);
  static uint8_t registerRounding();

  // The same number at scale n, dropping digits by the register's rounding
  // setting. Empty when this is empty or n is 0; saturates on overflow.
  Decimal rescaled(uint32_t n) const;
  // Same, with the rounding rule given; false when the result does not fit.
  bool rescaled(uint32_t n, uint8_t rounding, Decimal* out) const;

  // Sum and difference at the larger scale (empty operands count as 0).
  // False, with *out untouched, when the result does not fit.
  static bool checkedAdd(const Decimal& a, const Decimal& b, Decimal* out);
  static bool checkedSub(const Decimal& a, const Decimal& b, Decimal* out);
  // Exact product a·b (wide scale and value) rescaled to scale n by the
  // register's rounding setting; false when either operand is empty, n is 0
  // or the result does not fit. The price × quantity of an operation.
  static bool mulExact(const Decimal& a, const Decimal& b, uint32_t n, Decimal* out);
  static bool mulExact(const Decimal& a, const Decimal& b, uint32_t n, uint8_t rounding,
                       Decimal* out);

  // a·num/den at a's scale, from the exact quotient rounded once: below
  // half down, above half up, exactly half up or (kHalfEven) to even. The
  // first form takes the register's rounding setting. False when a is
  // empty, num is negative, den is not positive or the result does not fit.
  static bool mulDiv(const Decimal& a, int64_t num, int64_t den, Decimal* out);
  static bool mulDiv(const Decimal& a, int64_t num, int64_t den, uint8_t rounding, Decimal* out);

  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal& operator+=(const Decimal& o);
  Decimal& operator-=(const Decimal& o);

  // Same number at any pair of scales (1.50 == 1.500), exactly; an empty
  // value equals only an empty one with the same value.
  bool operator==(const Decimal& o) const;
  bool operator!=(const Decimal& o) const { return !(*this == o); }
  bool operator<(const Decimal& o) const;
  bool operator>(const Decimal& o) const { return o < *this; }
  bool operator<=(const Decimal& o) const { return *this < o || *this == o; }
  bool operator>=(const Decimal& o) const { return o < *this || *this == o; }

  // Text with the separator and, when group is not 0, a group character
  // before every third integer digit: 1 234 567.000, -0.05, 0.00.
  std::string toText(char separator = '.', char group = 0) const;

 private:
  uint32_t scale_ = kDefaultScale;
  int64_t value_ = 0;
};
