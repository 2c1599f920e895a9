/*
 * Exercises a decimal kept as an integer value over a power-of-ten scale, so 1.25 is value 125 at
 * scale 100. The tests go from text and digits through sums, comparison and conversion from double
 * to rescaling and products. Two rounding rules run through them, half up and half to even, either
 * passed in by the caller or read from the saved register settings. Operations that report failure
 * leave their output as it was, while the plain operators and the short form of rescaled saturate
 * at the 64-bit limits.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/sim_fixture.h"
#include "tables/fr_settings.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(DecimalText, DocumentedForms) {
  EXPECT_EQ(Decimal().toText(), "0.00");
  EXPECT_EQ(Decimal(100, -5).toText(), "-0.05");
  EXPECT_EQ(Decimal(1000, 1234567000).toText('.', ' '), "1 234 567.000");
  EXPECT_EQ(Decimal(100, 12345).toText(',', ' '), "123,45");
  EXPECT_EQ(Decimal(1, -42).toText(), "-42");
  // Scale 0 prints like scale 1, without a fraction.
  EXPECT_EQ(Decimal(0u, 7).toText(), "7");
  EXPECT_EQ(Decimal(100, 123456).toText('.', ' '), "1 234.56");
  // The magnitude of the most negative value is taken without overflow.
  EXPECT_EQ(Decimal(100, kMin).toText(), "-92233720368547758.08");
}

TEST(DecimalDigits, ScaleAndSetDigits) {
  EXPECT_EQ(Decimal(100u).digits(), 2);
  EXPECT_EQ(Decimal(1u).digits(), 0);
  EXPECT_EQ(Decimal(0u).digits(), 0);
  Decimal d;
  d.setDigits(3);
  EXPECT_EQ(d.scale(), 1000u);
  // A negative count is ignored and the scale stays 1000. Nine digits is the most that fits, as
  // 10^9 is below 2^32 and 10^10 is above it.
  d.setDigits(-1);
  EXPECT_EQ(d.scale(), 1000u);
  d.setDigits(9);
  EXPECT_EQ(d.scale(), 1000000000u);
  d.setDigits(10);  // no 32-bit power of ten
  EXPECT_TRUE(d.isEmpty());
}

TEST(DecimalArithmetic, SumAtLargerScale) {
  // The operand with the smaller scale is brought up first: 5/10 becomes 50/100, and 125 + 50 =
  // 175.
  Decimal s = Decimal(100, 125) + Decimal(10, 5);
  EXPECT_EQ(s.scale(), 100u);
  EXPECT_EQ(s.value(), 175);
  Decimal d = Decimal(10, 5) - Decimal(1000, 1);
  EXPECT_EQ(d.scale(), 1000u);
  EXPECT_EQ(d.value(), 499);
}

TEST(DecimalArithmetic, EmptyOperands) {
  const Decimal e = Decimal::empty();
  const Decimal x(100, 250);
  EXPECT_EQ((x + e).value(), 250);
  EXPECT_EQ((e + x).scale(), 100u);
  // An empty operand acts as zero and the result takes the scale of the other one, so empty minus
  // 2.50 is -2.50.
  EXPECT_EQ((e - x).value(), -250);
  Decimal l = e;
  l += x;
  EXPECT_EQ(l.scale(), 100u);
  EXPECT_EQ(l.value(), 250);
  l = e;
  l -= x;
  EXPECT_EQ(l.value(), -250);
  l = x;
  l -= e;
  EXPECT_EQ(l.value(), 250);
  EXPECT_TRUE((e + e).isEmpty());
}

TEST(DecimalArithmetic, CheckedFormsReportOverflow) {
  struct Case {
    Decimal a, b;
    bool add;
    bool fits;
  };
  const Case cases[] = {
      {Decimal(100, kMax), Decimal(100, 1), true, false},
      {Decimal(100, kMin), Decimal(100, 1), false, false},
      {Decimal(100, kMax), Decimal(100, -1), true, true},
      {Decimal::empty(), Decimal(100, kMin), false, false},  // -(-2^63)
      // Bringing a large value to the larger scale overflows on its own.
      {Decimal(1, kMax / 10), Decimal(100, 0), true, false},
      {Decimal(1, kMax / 100), Decimal(100, 0), true, true},
  };
  for (const auto& c : cases) {
    // The preset value reveals whether a failing call wrote to its output.
    Decimal out(100, 12345);
    const bool fits =
        c.add ? Decimal::checkedAdd(c.a, c.b, &out) : Decimal::checkedSub(c.a, c.b, &out);
    EXPECT_EQ(fits, c.fits) << c.a.toText() << (c.add ? " + " : " - ") << c.b.toText();
    if (!fits) {
      EXPECT_EQ(out.value(), 12345) << "untouched on overflow";
    }
  }
  // The operators saturate instead of wrapping.
  EXPECT_EQ((Decimal(100, kMax) + Decimal(100, 1)).value(), kMax);
  EXPECT_EQ((Decimal(100, kMin) - Decimal(100, 1)).value(), kMin);
}

TEST(DecimalCompare, EqualityAndOrder) {
  // Equality is by amount and not by representation: both sides are 1.5.
  EXPECT_EQ(Decimal(100, 150), Decimal(1000, 1500));
  EXPECT_NE(Decimal(100, 150), Decimal(1000, 1501));
  EXPECT_LT(Decimal(100, 150), Decimal(1000, 1501));
  EXPECT_GT(Decimal(1, 2), Decimal(1000, 1999));
  EXPECT_LE(Decimal(100, 150), Decimal(10, 15));
  EXPECT_GE(Decimal(100, 150), Decimal(10, 15));
  EXPECT_LT(Decimal(100, -1), Decimal(100, 0));
  // Exact at the common scale even where doubles would not tell.
  EXPECT_LT(Decimal(100, kMax - 1), Decimal(100, kMax));
  EXPECT_NE(Decimal(100, kMax - 1), Decimal(100, kMax));
  // At scale 1000 the values are 9007199254740991910 and 9007199254740991921, yet as doubles both
  // amounts round to 2^53.
  EXPECT_NE(Decimal(100, 900719925474099191), Decimal(1000, 9007199254740991920 + 1));
  // Bringing the left side to scale 10^9 needs more than 64 bits, so a comparison that wrapped or
  // saturated there could go wrong.
  EXPECT_GT(Decimal(1, kMax), Decimal(1000000000, kMax));
  // The sum on the right is (-2^63 + 1) + (2^63 - 1) = 0, and the left side is about
  // -9223372036.85.
  EXPECT_LT(Decimal(1000000000, kMin), Decimal(1, kMin + 1) + Decimal(1, kMax));
  // An empty value is below every non-empty one, and equals none of them.
  EXPECT_LT(Decimal::empty(), Decimal(100, kMin));
  EXPECT_FALSE(Decimal(100, kMin) < Decimal::empty());
  EXPECT_NE(Decimal::empty(), Decimal(100, 0));
  EXPECT_EQ(Decimal::empty(), Decimal::empty());
}

TEST(DecimalFromDouble, RoundsHalfToEvenOnFirstExtraDigit) {
  struct Case {
    uint32_t scale;
    double x;
    int64_t value;
  };
  // At scale 100, 0.125 gives 12 and a first extra digit 5: 12 is even and stays. 0.135 gives 13
  // and 5: 13 is odd and becomes 14. Negative values mirror this, and scale 0 turns any input here
  // into 0.
  const Case cases[] = {
      {100, 0.125, 12}, {100, 0.135, 14}, {100, 0.126, 13}, {100, 0.124, 12},
      {100, -0.125, -12}, {100, -0.135, -14}, {100, -0.126, -13}, {1, 2.5, 2},
      {10000, 20.0 / 120.0, 1667}, {0, 5.0, 0},
  };
  for (const auto& c : cases) {
    Decimal d(c.scale);
    EXPECT_TRUE(d.fromDouble(c.x)) << c.x;
    EXPECT_EQ(d.value(), c.value) << c.x << " at " << c.scale;
    // The constructor taking a double must round just as fromDouble does.
    EXPECT_EQ(Decimal(c.scale, c.x).value(), c.value);
  }
}

TEST(DecimalFromDouble, RefusesWhatDoesNotFit) {
  Decimal d(100, 77);
  EXPECT_FALSE(d.fromDouble(9.3e16));  // 100 * x * 10 above 2^63
  EXPECT_FALSE(d.fromDouble(-9.3e16));
  EXPECT_FALSE(d.fromDouble(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(d.fromDouble(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(d.value(), 77);
  // This one still fits with the extra digit: 9.0e15 * 1000 = 9.0e18, below 2^63, which is about
  // 9.22e18.
  EXPECT_TRUE(d.fromDouble(9.0e15));
  EXPECT_EQ(d.value(), 900000000000000000);
}

// One value with its expected results in units of the target scale, under each rounding rule.
struct RescaleCase {
  uint32_t from;
  int64_t value;
  uint32_t to;
  int64_t halfUp;
  int64_t halfEven;
};

TEST(DecimalRescale, BothRoundingRules) {
  // Going from scale 100000 to 100 drops three digits. 1234599 leaves 1234 and 599: the first
  // dropped digit is 5, so half up gives 1235, while half to even keeps the even 1234 although the
  // 99 behind it puts the remainder above a half.
  const RescaleCase cases[] = {
      {1000, 1235, 100, 124, 124},  // 123 odd: up in both
      {1000, 1245, 100, 125, 124},
      {1000, 4995, 100, 500, 500},
      {1000, 4985, 100, 499, 498},
      {1000, 1234, 100, 123, 123},
      {1000, 1236, 100, 124, 124},
      {100000, 1234599, 100, 1235, 1234},  // only the first dropped digit counts
      {100000, 1245000, 100, 1245, 1245},
      {100000, 1225999, 100, 1226, 1226},
      {1000, 1225, 100, 123, 122},
      // Negative values round their magnitude and keep the sign.
      {1000, -1245, 100, -125, -124},
      {1000, -1235, 100, -124, -124},
      {1000, -4, 100, 0, 0},
      {1000, -1236, 100, -124, -124},
      {1000, kMin, 100, kMin / 10 - 1, kMin / 10 - 1},  // ...775808 -> ...77581
      {10, 15, 1000, 1500, 1500},
      {100, 42, 100, 42, 42},
  };
  for (const auto& c : cases) {
    const Decimal d(c.from, c.value);
    Decimal up, even;
    // Rounding 0 selects half up.
    ASSERT_TRUE(d.rescaled(c.to, 0, &up));
    ASSERT_TRUE(d.rescaled(c.to, FrSettings::kHalfEven, &even));
    EXPECT_EQ(up.scale(), c.to);
    EXPECT_EQ(up.value(), c.halfUp) << c.value << "/" << c.from;
    EXPECT_EQ(even.value(), c.halfEven) << c.value << "/" << c.from;
  }
}

// a·num/den from the exact quotient: unlike a rescale, the whole remainder
// decides, so only an exact half is a tie.
TEST(DecimalMulDiv, RoundsTheExactQuotientOnce) {
  // The case 28 * 1000 / 11000 separates this from a rescale: 2.5454... starts with a dropped 5
  // after an even 2, which a first-digit rule would leave at 2, but the remainder is above a half
  // and both rules give 3.
  struct Case {
    int64_t value, num, den, halfUp, halfEven;
  } cases[] = {
      {99999, 2000, 12000, 16667, 16666},  // 16666.5
      {99997, 2000, 12000, 16666, 16666},  // 16666.1666...
      {28, 1000, 11000, 3, 3},             // 2.5454...: above half
      {1225, 1000, 10000, 123, 122},
      {-1225, 1000, 10000, -123, -122},    // the magnitude rounds, the sign stays
      {kMax, 9999, 10000, 9222449699651090329, 9222449699651090329},  // 128-bit product
  };
  for (const auto& c : cases) {
    Decimal up, even;
    ASSERT_TRUE(Decimal::mulDiv(Decimal(100, c.value), c.num, c.den, 0, &up)) << c.value;
    ASSERT_TRUE(Decimal::mulDiv(Decimal(100, c.value), c.num, c.den, FrSettings::kHalfEven, &even));
    EXPECT_EQ(up.scale(), 100u);
    EXPECT_EQ(up.value(), c.halfUp) << c.value << "*" << c.num << "/" << c.den;
    EXPECT_EQ(even.value(), c.halfEven) << c.value << "*" << c.num << "/" << c.den;
  }
  Decimal out(100, 7);
  // Refused are a result beyond 64 bits, a zero divisor and an empty operand; the 7 set above must
  // survive all three.
  EXPECT_FALSE(Decimal::mulDiv(Decimal(100, kMax), 2, 1, 0, &out));
  EXPECT_FALSE(Decimal::mulDiv(Decimal(100, 1), 1, 0, 0, &out));
  EXPECT_FALSE(Decimal::mulDiv(Decimal::empty(), 1, 1, 0, &out));
  EXPECT_EQ(out.value(), 7);
}

TEST(DecimalRescale, EmptyAndOverflow) {
  Decimal out(100, 1);
  ASSERT_TRUE(Decimal::empty().rescaled(100, 0, &out));
  EXPECT_TRUE(out.isEmpty());
  // A target scale of 0 counts as success and yields an empty value, not an error.
  ASSERT_TRUE(Decimal(100, 5).rescaled(0, 0, &out));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(Decimal::empty().rescaled(100).isEmpty());
  // kMax / 10 times 100 overflows. The form with an output reports it, and the one-argument form
  // clamps to the limit on the side of the sign.
  EXPECT_FALSE(Decimal(1, kMax / 10).rescaled(100, 0, &out));
  EXPECT_EQ(Decimal(1, kMax / 10).rescaled(100).value(), kMax);
  EXPECT_EQ(Decimal(1, kMin / 10).rescaled(100).value(), kMin);
}

TEST(DecimalMulExact, WideProductRescaledToTarget) {
  struct Case {
    Decimal a, b;
    uint8_t rounding;
    int64_t value;
  };
  // The raw values are multiplied first and rounded once: 0.25 x 0.5 is 25 * 5 = 125 at scale
  // 1000, which becomes 13 half up or 12 half to even at scale 100. In the first case the combined
  // scale is 10^10, too large for a 32-bit scale, so the intermediate cannot be an ordinary
  // Decimal. The last case passes through 8 * 10^27.
  const Case cases[] = {
      {Decimal(100, 100), Decimal(100000000, 100000000), 0, 100},  // 1.00 x 1.00000000
      {Decimal(100, 100), Decimal(1000000000, 1000000000), 0, 100},
      {Decimal(100, 3333), Decimal(1000, 1500), 0, 5000},
      {Decimal(100, 3333), Decimal(1000, 1500), 1, 5000},
      {Decimal(100, 25), Decimal(10, 5), 0, 13},
      {Decimal(100, 25), Decimal(10, 5), 1, 12},
      {Decimal(100, -25), Decimal(10, 5), 0, -13},
      // A product far beyond 64 bits that comes back inside after rescaling.
      {Decimal(100, 4000000000000000000), Decimal(1000000000, 2000000000), 0,
       8000000000000000000},
  };
  for (const auto& c : cases) {
    Decimal out;
    ASSERT_TRUE(Decimal::mulExact(c.a, c.b, c.a.scale(), c.rounding, &out));
    EXPECT_EQ(out.scale(), c.a.scale());
    EXPECT_EQ(out.value(), c.value) << c.a.toText() << " x " << c.b.toText();
  }
  Decimal out(100, 9);
  EXPECT_FALSE(Decimal::mulExact(Decimal(100, kMax), Decimal(1, 2), 100, 0, &out));
  // Two negative factors give a positive product of 2^126 at scale 100, which must be refused and
  // not wrap.
  EXPECT_FALSE(Decimal::mulExact(Decimal(100, kMin), Decimal(1, kMin), 100, 0, &out));
  EXPECT_FALSE(Decimal::mulExact(Decimal::empty(), Decimal(1, 2), 100, 0, &out));
  EXPECT_FALSE(Decimal::mulExact(Decimal(100, 1), Decimal::empty(), 100, 0, &out));
  EXPECT_EQ(out.value(), 9);
}

// The rounding rule comes from the register settings.
class DecimalSettingsTest : public SimFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the reload must look in the new directory and not in
    // that of an earlier test.
    SimFixture::SetUp();
    FrSettings().reload();  // new DIR, no file: default rule
  }
};

TEST_F(DecimalSettingsTest, RescaleFollowsSavedRoundingRule) {
  EXPECT_EQ(Decimal(1000, 4985).rescaled(100).value(), 499);
  EXPECT_EQ(Decimal(1000, 4995).rescaled(100).value(), 500);
  // The Decimal calls below are not given this object, so the rule can reach them only through the
  // saved settings.
  FrSettings s;
  s.setRounding(FrSettings::kHalfEven);
  ASSERT_TRUE(s.save());
  EXPECT_EQ(Decimal(1000, 4985).rescaled(100).value(), 498);
  // 4995 rescales to 500 under both rules because 499 is odd; 4985 is the value that tells them
  // apart.
  EXPECT_EQ(Decimal(1000, 4995).rescaled(100).value(), 500);
  Decimal cost;
  // Without a rounding argument mulExact follows the saved rule as well: 125 at scale 1000 becomes
  // 12.
  ASSERT_TRUE(Decimal::mulExact(Decimal(100, 25), Decimal(10, 5), 100, &cost));
  EXPECT_EQ(cost.value(), 12);
  s.setRounding(2);  // any value but 1 rounds half up
  ASSERT_TRUE(s.save());
  EXPECT_EQ(Decimal(1000, 4985).rescaled(100).value(), 499);
}

}  // namespace
