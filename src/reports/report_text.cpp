/*
 * Turns counter records into printable text. The shift, since-registration and gross builders
 * render a title and a header body, then append four separately rendered operation blocks; the
 * section builder decodes its records from raw bytes first. The labels live in one shared table
 * that is converted once. Null records, types outside 0 to 3 and section data that is too short
 * give an empty string, which a caller can append without a check.
 */
#include "reports/report_text.h"

#include "core/cp866.h"
#include "core/decimal.h"
#include "printer/print_format.h"
#include "storage/model_data.h"
#include "tables/section.h"

namespace {

struct Texts {
  std::string shiftTitle = cp866::fromUtf8("ИТОГИ СМЕНЫ");
  std::string regTitle = cp866::fromUtf8("ИТОГО С ПОСЛЕДНЕЙ РЕГИСТРАЦИИ");
  std::string grossTitle = cp866::fromUtf8("ГРОСС ИТОГИ");
  std::string sectionTitle = cp866::fromUtf8("ИТОГИ ПО ОТДЕЛАМ");
  std::string shifts = cp866::fromUtf8("СМЕН\t");
  std::string deposits = cp866::fromUtf8("ВНЕСЕНИЙ ");
  std::string payouts = cp866::fromUtf8("ВЫПЛАТ ");
  std::string on = cp866::fromUtf8("\tНА ");
  std::string receipts = cp866::fromUtf8("ВСЕГО ЧЕКОВ\t");
  std::string drawer = cp866::fromUtf8("НАЛ. В КАССЕ\t");
  std::string cash = cp866::fromUtf8("НАЛИЧНЫМИ\t");
  std::string electronic = cp866::fromUtf8("БЕЗНАЛИЧНЫМИ\t");
  std::string tax = cp866::fromUtf8("НАЛОГ ");
  std::string section = cp866::fromUtf8("ОТДЕЛ ");
  std::string operation[4] = {cp866::fromUtf8("ПРОДАЖ"), cp866::fromUtf8("ПОКУПОК"),
                              cp866::fromUtf8("ВОЗВРАТОВ ПРОДАЖ"),
                              cp866::fromUtf8("ВОЗВРАТОВ ПОКУПОК")};
  std::string sectionLabel[4] = {
      cp866::fromUtf8("ПРОДАЖ НА\t"), cp866::fromUtf8("ПОКУПОК НА\t"),
      cp866::fromUtf8("ВОЗВРАТОВ ПРОДАЖ НА\t"), cp866::fromUtf8("ВОЗВРАТОВ ПОКУПОК НА\t")};
};

// Built on the first call and kept until the program ends, so the conversion to code page 866 is
// not repeated for each report; C++ makes the initialisation of a local static thread-safe.
const Texts& texts() {
  static const Texts t;
  return t;
}

PrintFormat titleFormat() {
  PrintFormat f;
  f.setFont(1);
  f.setFlags(PrintFormat::kAlignCenter);
  return f;
}

PrintFormat bodyFormat() {
  PrintFormat f;
  f.setFont(1);
  f.setFlags(PrintFormat::kAlignLeft);
  return f;
}

std::string title(const std::string& t) { return PrintBlock(t, titleFormat()).render(false); }

// The header lines both record forms share.
template <typename Record>
void headerLines(PrintBlock& b, const Record& r) {
  const Texts& t = texts();
  b.addText(t.deposits + std::to_string(r.depositCount()) + t.on + moneyText(r.depositSum()));
  b.addText(t.payouts + std::to_string(r.payoutCount()) + t.on + moneyText(r.payoutSum()));
  b.addText(t.receipts + std::to_string(r.receiptCount()));
}

// Serves both OperationCounters and OperationTotals, which share these accessors. type indexes the
// label array unchecked, so callers must have limited it to 0 to 3. A block with count 0 prints
// its first line alone, without the cash and electronic split.
template <typename Block>
void blockHead(PrintBlock& b, int type, const Block& block) {
  const Texts& t = texts();
  b.addText(t.operation[type] + " " + std::to_string(block.count()) + t.on +
            moneyText(block.total()));
  if (block.count() != 0) {
    b.addText(t.cash + moneyText(block.cash()));
    b.addText(t.electronic + moneyText(block.electronic()));
  }
}

}  // namespace

std::string moneyText(uint64_t hundredths) {
  // The value is held in units of 1/100, so 123456 prints as 1234.56. The cast turns anything from
  // 2^63 up into a negative amount.
  return Decimal(100, static_cast<int64_t>(hundredths)).toText('.', 0);
}

std::string taxLine(int index, uint64_t sum, const RegData* reg) {
  // The sum is unsigned, so a negative amount shows up as a value with the top bit set; the cast
  // recovers its sign. index counts from 0 to 4.
  if (sum == 0 || static_cast<int64_t>(sum) < 0 || index < 0 || index > 4) return std::string();
  // The numbered label, index 0 giving number 1, stands unless the registration has that tax entry
  // in use; then the label from the registration replaces it.
  std::string label = texts().tax + std::to_string(index + 1);
  if (reg != nullptr && reg->taxEntryInUse(index))
    label = TaxDefinition::fromRegistration(*reg, index).label();
  return label + "\t" + moneyText(sum);
}

std::string operationCountersText(int type, const OperationCounters& block, const RegData* reg) {
  if (type < 0 || type > 3) return std::string();
  PrintBlock b;
  b.setFormat(bodyFormat());
  blockHead(b, type, block);
  if (block.count() != 0) {
    // taxSum counts from 1 while taxLine counts from 0: i = 0 pairs taxSum(1) with the label
    // numbered 1.
    for (int i = 0; i < 5; ++i) b.addText(taxLine(i, block.taxSum(i + 1), reg));
  }
  return b.render(false);
}

std::string operationTotalsText(int type, const OperationTotals& block) {
  if (type < 0 || type > 3) return std::string();
  PrintBlock b;
  b.setFormat(bodyFormat());
  blockHead(b, type, block);
  return b.render(false);
}

std::string cycleCountersText(bool shift, const CycleCounters* c, const RegData* reg) {
  if (c == nullptr) return std::string();
  const Texts& t = texts();
  PrintBlock body;
  body.setFormat(bodyFormat());
  if (!shift) body.addText(t.shifts + std::to_string(c->shiftNumber()));
  headerLines(body, *c);
  body.addText(t.drawer + moneyText(c->cashInDrawer()));
  std::string out = title(shift ? t.shiftTitle : t.regTitle) + body.render(false);
  for (int type = 0; type < 4; ++type) out += operationCountersText(type, c->block(type), reg);
  return out;
}

std::string grossTotalsText(const GrossTotals* g) {
  if (g == nullptr) return std::string();
  const Texts& t = texts();
  PrintBlock body;
  body.setFormat(bodyFormat());
  body.addText(t.shifts + std::to_string(g->shiftNumber()));
  headerLines(body, *g);
  std::string out = title(t.grossTitle) + body.render(false);
  for (int type = 0; type < 4; ++type) out += operationTotalsText(type, g->block(type));
  return out;
}

std::string sectionTotalsText(const std::string& sections, int count) {
  // The size check keeps every substr start below inside the data; a start past the end would
  // throw std::out_of_range.
  if (count != 4 || sections.size() < 4 * SectionTotals::kSize) return std::string();
  SectionTotals rec[4];
  // No length is given, so each record receives everything from its own start to the end of the
  // buffer and relies on setBytes reading from the front.
  for (int t = 0; t < 4; ++t) rec[t].setBytes(sections.substr(t * SectionTotals::kSize));
  const Texts& tx = texts();
  PrintBlock body;
  body.setFormat(bodyFormat());
  for (int s = 1; s <= SectionTotals::kSections; ++s) {
    uint64_t all = 0;
    // The OR is zero only when all four sums are zero, whereas an addition could wrap round to
    // zero. Sections without any movement are left out.
    for (int t = 0; t < 4; ++t) all |= rec[t].sum(s);
    if (all == 0) continue;
    Section sec;
    // A section that has sums but no table entry is still printed, with its number and an empty
    // name.
    const std::string name = SectionTable::read(s, &sec) ? sec.name : std::string();
    body.addText(tx.section + std::to_string(s) + "\t" + name);
    for (int t = 0; t < 4; ++t) body.addText(tx.sectionLabel[t] + moneyText(rec[t].sum(s)));
  }
  return title(tx.sectionTitle) + body.render(false);
}
