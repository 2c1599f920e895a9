// Tax sums as a point-of-sale program reads them from a fiscal-sim register:
// exact in integers (a·r/(10000 + r) included, a·r/10000 on top) and rounded
// once to kopecks by the register's rounding setting.
#include <gtest/gtest.h>

#include <string>

#include "support/register_session.h"

using namespace regtest;

namespace {

TEST(RegisterTax, SumsAreExactInBothRoundingSettings) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  ASSERT_EQ(r.admin(kFactoryNumber, "0123456789").result, 0);
  r.fiscalize(registrationItems("ООО Ромашка", {taxEntry(1, 1, 2000, "НДС 20%"),
                                                taxEntry(2, 1, 1000, "НДС 10%"),
                                                taxEntry(3, 2, 1000, "НС 10%"),
                                                taxEntry(4, 0, 0, "БЕЗ НДС")}));
  r.openShift();

  struct Case {
    int64_t amount;
    uint8_t tax;
    uint64_t halfUp, halfEven;
  };
  const Case cases[] = {
      {9000, 1, 1500, 1500},
      {18000, 1, 3000, 3000},
      {30000, 1, 5000, 5000},
      {8000, 1, 1333, 1333},
      {8750, 1, 1458, 1458},
      {39500, 1, 6583, 6583},
      {99999, 1, 16667, 16666},  // 166.665 exactly
      {10000, 2, 909, 909},
      {28, 2, 3, 3},             // 2.545...: beyond the 5 the rest rounds up
      {1225, 3, 123, 122},       // 1.225 exactly
      {1235, 3, 124, 124},       // 1.235 exactly
      {5000, 4, 5000, 5000},     // no tax: the amount itself
  };
  for (uint8_t rounding : {0, 1}) {
    ASSERT_EQ(r.admin(kWriteSetting, std::string("\x01") + static_cast<char>(rounding)).result, 0);
    for (const Case& c : cases) {
      const uint64_t before = r.cycleCounters(kShiftCounters).op[kSale].tax[c.tax - 1];
      r.receipt(kSale, {item("Товар", c.amount, 1, c.tax)}, 0, 0);
      const uint64_t after = r.cycleCounters(kShiftCounters).op[kSale].tax[c.tax - 1];
      EXPECT_EQ(after - before, rounding == 1 ? c.halfEven : c.halfUp)
          << c.amount << " kopecks, tax " << int(c.tax) << ", rounding " << int(rounding);
    }
  }
}

}  // namespace
