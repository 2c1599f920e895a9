/*
 * Tests 128-bit unsigned arithmetic built from two 64-bit halves, written here as Uint128(high,
 * low). Products, sums and divisions are first checked on hand-picked limits where a carry, borrow
 * or overflow crosses between the halves. Where the compiler offers a native 128-bit type, random
 * operands are then compared against it.
 */
#include "core/uint128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

TEST(Uint128, ProductsAtTheLimits) {
  struct Case {
    uint64_t a, b;
    Uint128 product;
  };
  const Case cases[] = {
      {0, kAll, Uint128(0, 0)},
      {kAll, 1, Uint128(0, kAll)},
      {kAll, kAll, Uint128(kAll - 1, 1)},  // (2^64 − 1)^2 = 2^128 − 2^65 + 1
      {uint64_t{1} << 32, uint64_t{1} << 32, Uint128(1, 0)},
      {0xFFFFFFFFu, 0xFFFFFFFFu, Uint128(0, 0xFFFFFFFE00000001u)},
      // Halves of mixed sizes.
      {0xFFFFFFFF00000001u, 0x00000001FFFFFFFFu, Uint128(0x1FFFFFFFDu, 0x2FFFFFFFFu)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u128::mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    // Swapping the factors sends the mixed-size halves through the other cross products.
    EXPECT_EQ(u128::mul(c.b, c.a), c.product) << c.b << " * " << c.a;
  }

  Uint128 out(7, 7);
  EXPECT_TRUE(u128::mul(Uint128(1, 0), kAll, &out));
  EXPECT_EQ(out, Uint128(kAll, 0));
  EXPECT_TRUE(u128::mul(Uint128(0, kAll), kAll, &out));
  EXPECT_EQ(out, Uint128(kAll - 1, 1));
  // Past 128 bits, by the high half and by the carry into it: out untouched.
  out = Uint128(7, 7);
  EXPECT_FALSE(u128::mul(Uint128(2, 0), uint64_t{1} << 63, &out));
  EXPECT_FALSE(u128::mul(Uint128(kAll, 1), 2, &out));
  // Here the high product kAll * 1 fits by itself; adding the upper half of kAll * kAll, which is
  // kAll - 1, is what overflows.
  EXPECT_FALSE(u128::mul(Uint128(1, kAll), kAll, &out));
  EXPECT_EQ(out, Uint128(7, 7));
}

TEST(Uint128, SumsCarryAndBorrowBetweenHalves) {
  EXPECT_EQ(u128::add(Uint128(0, kAll), Uint128::of(1)), Uint128(1, 0));
  EXPECT_EQ(u128::sub(Uint128(1, 0), Uint128::of(1)), Uint128(0, kAll));
  // The low halves give 3 - 4, which wraps to kAll and borrows one, so the high half is 5 - 2 - 1
  // = 2.
  EXPECT_EQ(u128::sub(Uint128(5, 3), Uint128(2, 4)), Uint128(2, kAll));
  EXPECT_LT(Uint128(0, kAll), Uint128(1, 0));
  EXPECT_GT(Uint128(2, 0), Uint128(1, kAll));
}

TEST(Uint128, DivisionKeepsQuotientAndRemainder) {
  struct Case {
    Uint128 a;
    uint64_t d;
    Uint128 quotient;
    uint64_t remainder;
  };
  // 2^64 / 10 is 0x1999999999999999 with remainder 6. In the last case 2^127 / (3 * 2^62) equals
  // 2^65 / 3, so the quotient is 0xAAAAAAAAAAAAAAAA and the remainder 2 * 2^62 = 2^63.
  const Case cases[] = {
      {Uint128(0, 100), 7, Uint128(0, 14), 2},
      {Uint128(3, 0), 3, Uint128(1, 0), 0},
      {Uint128(1, 0), 10, Uint128(0, 0x1999999999999999u), 6},
      {Uint128(kAll, kAll), kAll, Uint128(1, 1), 0},
      {Uint128(kAll, kAll), 10, Uint128(0x1999999999999999u, 0x9999999999999999u), 5},
      // A remainder of the high half with its top bit set: the shift
      // carries out of 64 bits on the way.
      {Uint128(kAll - 1, kAll), kAll, Uint128(0, kAll), kAll - 1},
      {Uint128(0x8000000000000000u, 0), 0xC000000000000000u, Uint128(0, 0xAAAAAAAAAAAAAAAAu),
       0x8000000000000000u},
  };
  for (const Case& c : cases) {
    // divmod overwrites its argument with the quotient and returns the remainder, so it works on a
    // copy.
    Uint128 q = c.a;
    EXPECT_EQ(u128::divmod(&q, c.d), c.remainder) << c.a.hi << ":" << c.a.lo << " / " << c.d;
    EXPECT_EQ(q, c.quotient) << c.a.hi << ":" << c.a.lo << " / " << c.d;
  }
}

#ifdef __SIZEOF_INT128__
// Where the compiler has a native 128-bit type it serves as the reference.
TEST(Uint128, AgreesWithTheNativeType) {
  using Native = unsigned __int128;
  const auto native = [](const Uint128& v) { return (static_cast<Native>(v.hi) << 64) | v.lo; };
  // A fixed seed repeats the same operands in every run.
  std::mt19937_64 rng(20261218);
  // Operands of every width, so both division paths and every carry run.
  const auto draw = [&rng]() {
    const int bits = static_cast<int>(rng() % 64) + 1;
    // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    return bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
  };
  for (int i = 0; i < 20000; ++i) {
    const uint64_t a = draw(), b = draw(), c = draw();
    // Setting the lowest bit keeps the divisor from being 0.
    const uint64_t d = draw() | 1;
    const Uint128 p = u128::mul(a, b);
    ASSERT_EQ(native(p), static_cast<Native>(a) * b) << a << " * " << b;

    Uint128 t;
    const bool fits = u128::mul(p, c, &t);
    const Native wide = static_cast<Native>(a) * b;
    // Dividing the maximum by c tests for overflow without causing it, and c == 0 must be caught
    // before that division.
    const bool nativeFits = c == 0 || wide <= ~Native{0} / c;
    ASSERT_EQ(fits, nativeFits) << a << " * " << b << " * " << c;
    if (fits) {
      ASSERT_EQ(native(t), wide * c);
    }

    Uint128 q = p;
    const uint64_t r = u128::divmod(&q, d);
    ASSERT_EQ(native(q), wide / d) << a << " * " << b << " / " << d;
    ASSERT_EQ(r, static_cast<uint64_t>(wide % d));

    // This sum cannot wrap: (2^64 - 1)^2 + (2^64 - 1) is still below 2^128.
    const Uint128 s = u128::add(p, Uint128::of(c));
    ASSERT_EQ(native(s), wide + c);
    ASSERT_EQ(native(u128::sub(s, p)), Native{c});
    // When c is 0 the two are equal and both comparisons must be false.
    ASSERT_EQ(p < s, wide < wide + c);
  }
}
#endif

}  // namespace
