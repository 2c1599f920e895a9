/*
 * Builds counters and totals in memory, turns them into report text and looks for single lines in
 * it; no printer or archive takes part. Expected lines pass through the same padLine call and body
 * format as one another, so the tests fix the wording and the amounts and leave the column layout
 * to padLine. Titles and lines that must be absent are searched as bare fragments instead.
 */
#include "reports/report_text.h"

#include <gtest/gtest.h>

#include "core/cp866.h"
#include "printer/print_format.h"
#include "storage/model_data.h"
#include "support/test_device.h"

namespace {

std::string c866(const char* s) { return cp866::fromUtf8(s); }

PrintFormat body() {
  PrintFormat f;
  f.setFont(1);
  f.setFlags(PrintFormat::kAlignLeft);
  return f;
}

// The printed bytes of one body line, line feed included.
std::string line(const std::string& t) { return padLine(t, body()) + "\n"; }

// Matches the padded line with its line feed, so a longer amount at the right edge fails where a
// bare find of the fragment would still pass.
bool has(const std::string& out, const std::string& t) { return out.find(line(t)) != std::string::npos; }

// Amounts are whole hundredths: 5 becomes 0.05, with the leading zeros filled in.
TEST(ReportText, MoneyHasTwoDecimals) {
  EXPECT_EQ(moneyText(5), "0.05");
  EXPECT_EQ(moneyText(100000), "1000.00");
  EXPECT_EQ(moneyText(123456), "1234.56");
}

// The first argument picks the variant: true gives the shift title without the СМЕН line, false
// gives the totals since registration with it. Null counters give an empty text, and null
// registration data is accepted.
TEST(ReportText, EmptyShiftCountersPrintTitlesOnly) {
  CycleCounters c;
  c.setShiftNumber(7);
  const std::string out = cycleCountersText(true, &c, nullptr);
  EXPECT_NE(out.find(c866("ИТОГИ СМЕНЫ")), std::string::npos);
  EXPECT_FALSE(has(out, c866("СМЕН\t7")));
  EXPECT_TRUE(has(out, c866("ВНЕСЕНИЙ 0\tНА 0.00")));
  EXPECT_TRUE(has(out, c866("НАЛ. В КАССЕ\t0.00")));
  EXPECT_TRUE(has(out, c866("ПРОДАЖ 0\tНА 0.00")));
  EXPECT_TRUE(has(out, c866("ВОЗВРАТОВ ПОКУПОК 0\tНА 0.00")));
  // An operation with a zero count keeps its title line but prints no payment lines.
  EXPECT_EQ(out.find(c866("НАЛИЧНЫМИ")), std::string::npos);
  EXPECT_EQ(cycleCountersText(true, nullptr, nullptr), "");

  const std::string reg = cycleCountersText(false, &c, nullptr);
  EXPECT_NE(reg.find(c866("ИТОГО С ПОСЛЕДНЕЙ РЕГИСТРАЦИИ")), std::string::npos);
  EXPECT_TRUE(has(reg, c866("СМЕН\t7")));
}

TEST(ReportText, OperationBlockWithTaxes) {
  RegData reg;
  // Only entry 0 gets a name. Tax sums count from 1 and entries from 0, so sum 1 prints as НДС,
  // while sum 2 has no name and falls back to its number.
  reg.setTaxEntry(0, test_device::taxRecord(0x4000 | 2000, c866("НДС")));
  OperationCounters b;
  b.setCount(3);
  b.setTotal(10000);
  b.setCash(10000);
  b.setTaxSum(1, 1667);
  b.setTaxSum(2, 5);
  const std::string out = operationCountersText(0, b, &reg);
  EXPECT_TRUE(has(out, c866("ПРОДАЖ 3\tНА 100.00")));
  EXPECT_TRUE(has(out, c866("НАЛИЧНЫМИ\t100.00")));
  EXPECT_TRUE(has(out, c866("БЕЗНАЛИЧНЫМИ\t0.00")));
  EXPECT_TRUE(has(out, c866("НДС\t16.67")));
  EXPECT_TRUE(has(out, c866("НАЛОГ 2\t0.05")));
  // Three empty tax lines follow.
  EXPECT_NE(out.find(line(c866("НАЛОГ 2\t0.05")) + line("") + line("") + line("")),
            std::string::npos);
  // The cast wraps -5 to a huge unsigned value; such a sum yields no text at all, not even an
  // empty line.
  EXPECT_EQ(taxLine(0, static_cast<uint64_t>(-5), nullptr), "");
}

TEST(ReportText, GrossTotalsHaveNoDrawerOrTaxes) {
  GrossTotals g;
  g.setShiftNumber(12);
  OperationTotals b;
  b.setCount(1);
  b.setTotal(500);
  b.setElectronic(500);
  // Block 2 is printed as sale returns, just as operation 0 above is printed as sales.
  g.setBlock(2, b);
  const std::string out = grossTotalsText(&g);
  EXPECT_NE(out.find(c866("ГРОСС ИТОГИ")), std::string::npos);
  EXPECT_TRUE(has(out, c866("СМЕН\t12")));
  EXPECT_TRUE(has(out, c866("ВОЗВРАТОВ ПРОДАЖ 1\tНА 5.00")));
  EXPECT_TRUE(has(out, c866("БЕЗНАЛИЧНЫМИ\t5.00")));
  EXPECT_EQ(out.find(c866("НАЛ. В КАССЕ")), std::string::npos);
}

TEST(ReportText, SectionTotalsPrintOnlySectionsWithSums) {
  SectionTotals rec[4];
  // The record index is the operation and the first argument the section: record 1 with section 3
  // and 250 prints as purchases of 2.50 under ОТДЕЛ 3. Sales of that section still print, as 0.00.
  rec[1].add(3, 250);
  std::string all;
  for (auto& r : rec) all += r.bytes();
  const std::string out = sectionTotalsText(all, 4);
  EXPECT_TRUE(has(out, c866("ОТДЕЛ 3\t")));
  EXPECT_TRUE(has(out, c866("ПРОДАЖ НА\t0.00")));
  EXPECT_TRUE(has(out, c866("ПОКУПОК НА\t2.50")));
  EXPECT_EQ(out.find(c866("ОТДЕЛ 1\t")), std::string::npos);
  // The byte string holds four records, so a count of 3 does not match its length and the text is
  // empty.
  EXPECT_EQ(sectionTotalsText(all, 3), "");
}

}  // namespace
