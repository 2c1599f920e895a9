#include "storage/counters.h"

#include <cstdio>
#include <type_traits>

namespace {

using namespace counter_layout;

// Numbers naming the conversion in the diagnostics.
constexpr int kDiagCycleHeader = 81;
constexpr int kDiagOperationCounters = 291;
constexpr int kDiagGrossHeader = 105;
constexpr int kDiagOperationTotals = 351;

// The position in this table is the operation type. The tags run 11129, 11131, 11130, 11132, so
// types 1 and 2 are not in numeric order and a type cannot be had by subtracting the first tag.
constexpr uint16_t kBlockTags[kTypes] = {tag::kSaleCounters, tag::kPurchaseCounters,
                                         tag::kSaleReturnCounters, tag::kPurchaseReturnCounters};

int typeOfTag(uint16_t tag) {
  for (int t = 0; t < kTypes; ++t) {
    if (kBlockTags[t] == tag) return t;
  }
  return -1;
}

void unknownTag(int conversion, uint16_t tag) {
  std::printf("tlvToCounters %d UNKNOWN TAG %u", conversion, static_cast<unsigned>(tag));
  std::fflush(stdout);
}

// Block items common to both block forms; false for a tag it does not take.
template <size_t N>
bool blockItem(const Tlv& item, OperationBlock<N>* b) {
  switch (item.tag()) {
    case tag::kReceiptCount: b->setCount(item.toU32()); return true;
    case tag::kTotalSum: b->setTotal(item.toVln()); return true;
    // The same tag means the drawer in a header and this type's cash sum inside a block; only the
    // nesting level tells them apart.
    case tag::kCashInDrawer: b->setCash(item.toVln()); return true;
    case tag::kCashlessSum: b->setElectronic(item.toVln()); return true;
    default: return false;
  }
}

// Header items common to both records; false for a tag it does not take.
template <size_t N>
bool headerItem(const Tlv& item, ByteRecord<N>* r) {
  switch (item.tag()) {
    case tag::kCycleNumber: r->setU16(kShiftNumber, item.toU16()); return true;
    case tag::kDepositCount: r->setU16(kDepositCount, item.toU16()); return true;
    case tag::kPayoutCount: r->setU16(kPayoutCount, item.toU16()); return true;
    case tag::kDepositSum: r->setU64(kDepositSum, item.toVln()); return true;
    case tag::kPayoutSum: r->setU64(kPayoutSum, item.toVln()); return true;
    case tag::kReceiptCount: r->setU32(kReceiptCount, item.toU32()); return true;
    default: return false;
  }
}

// Header items in their fixed order; the drawer only for CycleCounters.
template <size_t N>
std::string headerItems(const ByteRecord<N>& r, bool withDrawer) {
  std::string out;
  Tlv t;
  t.setU16(tag::kCycleNumber, r.u16(kShiftNumber));
  out += t.encode();
  t.setU16(tag::kDepositCount, r.u16(kDepositCount));
  out += t.encode();
  t.setU16(tag::kPayoutCount, r.u16(kPayoutCount));
  out += t.encode();
  t.setVln(tag::kDepositSum, r.u64(kDepositSum));
  out += t.encode();
  t.setVln(tag::kPayoutSum, r.u64(kPayoutSum));
  out += t.encode();
  t.setU32(tag::kReceiptCount, r.u32(kReceiptCount));
  out += t.encode();
  if (withDrawer) {
    t.setVln(tag::kCashInDrawer, r.u64(kCashInDrawer));
    out += t.encode();
  }
  return out;
}

// Block container: the count always; the sums only for a non-zero count.
template <size_t N>
std::string blockItem(int t, const OperationBlock<N>& b, const OperationCounters* withTax) {
  std::string v;
  Tlv item;
  item.setU32(tag::kReceiptCount, b.count());
  v += item.encode();
  // An unused type is written as its count alone. A reader gets zero sums back only if the record
  // was cleared before decoding, as absent items leave their fields untouched.
  if (b.count() != 0) {
    item.setVln(tag::kTotalSum, b.total());
    v += item.encode();
    if (b.cash() != 0) {
      item.setVln(tag::kCashInDrawer, b.cash());
      v += item.encode();
    }
    if (b.electronic() != 0) {
      item.setVln(tag::kCashlessSum, b.electronic());
      v += item.encode();
    }
    if (withTax != nullptr) {
      for (int k = 1; k <= kTaxCount; ++k) {
        if (withTax->taxSum(k) == 0) continue;
        // Tax numbers start at 1 and their tags are consecutive, so k = 3 gets the first tax tag
        // plus 2; tlvToCounters reverses this with tag - first + 1.
        item.setVln(static_cast<uint16_t>(tag::kTaxSumFirst + k - 1), withTax->taxSum(k));
        v += item.encode();
      }
    }
  }
  return Tlv(kBlockTags[t], v).encode();
}

// Header items, blocks and (CycleCounters only) the drawer of a container;
// diag names the conversion in the diagnostics.
template <class Record>
bool readContainer(const Tlv& container, Record* r, int diag) {
  if (r == nullptr) return false;
  for (const Tlv& item : container.toList()) {
    if (headerItem(item, r)) continue;
    if constexpr (std::is_same_v<Record, CycleCounters>) {
      if (item.tag() == tag::kCashInDrawer) {
        r->setCashInDrawer(item.toVln());
        continue;
      }
    }
    const int t = typeOfTag(item.tag());
    if (t < 0) {
      unknownTag(diag, item.tag());
      continue;
    }
    // block() hands out a copy, so the decoded block has to be put back with setBlock. Starting
    // from the stored copy keeps the fields whose items are missing.
    auto b = r->block(t);
    tlvToCounters(item, &b);
    r->setBlock(t, b);
  }
  // Clearing the record beforehand also zeroes the index bytes, and types absent from the
  // container never pass through setBlock, so all four are written again here.
  r->setBlockIndexes();
  return true;
}

}  // namespace

// ---- records ----

uint64_t OperationCounters::taxSum(int k) const {
  if (k < 1 || k > kTaxCount) return 0;
  return u64(kTax + 8 * static_cast<size_t>(k - 1));
}

void OperationCounters::setTaxSum(int k, uint64_t v) {
  if (k < 1 || k > kTaxCount) return;
  setU64(kTax + 8 * static_cast<size_t>(k - 1), v);
}

uint64_t SectionTotals::sum(int s) const {
  if (s < 1 || s > kSections) return 0;
  return u64(8 * static_cast<size_t>(s - 1));
}

void SectionTotals::add(int s, uint64_t v) {
  if (s < 1 || s > kSections) return;
  addU64(8 * static_cast<size_t>(s - 1), v);
}

uint16_t blockTag(int t) { return t >= 0 && t < kTypes ? kBlockTags[t] : 0; }

// ---- TLV forms ----

bool tlvToCounters(const Tlv& block, OperationCounters* b) {
  if (b == nullptr) return false;
  const int t = typeOfTag(block.tag());
  if (t < 0) return false;
  b->setIndex(static_cast<uint8_t>(t));
  for (const Tlv& item : block.toList()) {
    if (blockItem(item, b)) continue;
    const uint16_t tag = item.tag();
    if (tag >= tag::kTaxSumFirst && tag < tag::kTaxSumFirst + kTaxCount) {
      b->setTaxSum(tag - tag::kTaxSumFirst + 1, item.toVln());
      continue;
    }
    unknownTag(kDiagOperationCounters, tag);
  }
  return true;
}

bool tlvToCounters(const Tlv& block, OperationTotals* b) {
  if (b == nullptr) return false;
  const int t = typeOfTag(block.tag());
  if (t < 0) return false;
  b->setIndex(static_cast<uint8_t>(t));
  for (const Tlv& item : block.toList()) {
    if (!blockItem(item, b)) unknownTag(kDiagOperationTotals, item.tag());
  }
  return true;
}

bool tlvToCounters(const Tlv& container, CycleCounters* c) {
  return readContainer(container, c, kDiagCycleHeader);
}

bool tlvToCounters(const Tlv& container, GrossTotals* g) {
  return readContainer(container, g, kDiagGrossHeader);
}

Tlv countersToTlv(bool shift, const CycleCounters& c, bool* ok) {
  std::string v = headerItems(c, true);
  for (int t = 0; t < kTypes; ++t) {
    OperationCounters b = c.block(t);
    b.setIndex(static_cast<uint8_t>(t));
    v += blockItem(t, b, &b);
  }
  Tlv out(shift ? tag::kCycleCounters : tag::kTotalCounters, v);
  if (ok != nullptr) *ok = out.isValid();
  return out;
}

Tlv countersToTlv(const GrossTotals& g, bool* ok) {
  std::string v = headerItems(g, false);
  for (int t = 0; t < kTypes; ++t) {
    OperationTotals b = g.block(t);
    b.setIndex(static_cast<uint8_t>(t));
    v += blockItem(t, b, nullptr);
  }
  Tlv out(tag::kGrossTotals, v);
  if (ok != nullptr) *ok = out.isValid();
  return out;
}

// ---- update rules ----

namespace {

// Types 0 and 3 bring cash into the drawer, 1 and 2 take it out.
bool cashComesIn(int type) { return type == 0 || type == 3; }

// One more receipt with its total, cash and electronic sums in the block
// of its type, in place: rec.blockOffset(r.type) is where the block starts.
template <class Record>
void countReceipt(Record& rec, const ReceiptAmounts& r) {
  const size_t at = Record::blockOffset(r.type);
  rec.addU32(at + kCount, 1);
  rec.addU64(at + kTotal, r.total);
  rec.addU64(at + kCash, r.cash);
  rec.addU64(at + kElectronic, r.electronic);
}

}  // namespace

void applyReceipt(CycleCounters& c, const ReceiptAmounts& r) {
  c.setReceiptCount(c.receiptCount() + 1);
  const uint64_t drawer = c.cashInDrawer();
  if (cashComesIn(r.type)) {
    c.setCashInDrawer(drawer + r.cash);
  } else if (r.type == 1 || r.type == 2) {
    c.setCashInDrawer(drawer - std::min(r.cash, drawer));
  }
  if (r.type < 0 || r.type >= kTypes) return;
  countReceipt(c, r);
  const size_t taxes = CycleCounters::blockOffset(r.type) + kTax;
  for (size_t k = 0; k < static_cast<size_t>(kTaxCount); ++k) c.addU64(taxes + 8 * k, r.taxSums[k]);
}

void applyReceipt(GrossTotals& g, const ReceiptAmounts& r) {
  g.setReceiptCount(g.receiptCount() + 1);
  if (r.type < 0 || r.type >= kTypes) return;
  countReceipt(g, r);
}

void applyReceipt(SectionTotals& s, const ReceiptAmounts& r) {
  // A section may occur more than once; its sums add up. The receipt's type is not looked at, so
  // the caller has to pass the totals that belong to it.
  for (const auto& [section, sum] : r.sectionSums) s.add(section, sum);
}

uint64_t applyCashOperation(CycleCounters& c, bool deposit, uint64_t amount) {
  if (deposit) {
    c.setDepositCount(static_cast<uint16_t>(c.depositCount() + 1));
    c.setDepositSum(c.depositSum() + amount);
    c.setCashInDrawer(c.cashInDrawer() + amount);
    return amount;
  }
  // The reduction comes before the booking so that payout sum and drawer move by the same amount:
  // with 300 in the drawer a payout of 500 books 300, leaves 0 and returns 300. An empty drawer
  // still counts a payout, with sum 0.
  amount = std::min(amount, c.cashInDrawer());
  c.setPayoutCount(static_cast<uint16_t>(c.payoutCount() + 1));
  c.setPayoutSum(c.payoutSum() + amount);
  c.setCashInDrawer(c.cashInDrawer() - amount);
  return amount;
}

// There is no drawer in this record, so a payout cannot be limited here; pass the amount returned
// by the CycleCounters overload, or the two payout sums drift apart.
void applyCashOperation(GrossTotals& g, bool deposit, uint64_t amount) {
  if (deposit) {
    g.setDepositCount(static_cast<uint16_t>(g.depositCount() + 1));
    g.setDepositSum(g.depositSum() + amount);
  } else {
    g.setPayoutCount(static_cast<uint16_t>(g.payoutCount() + 1));
    g.setPayoutSum(g.payoutSum() + amount);
  }
}

void resetCounters(CycleCounters& c, uint16_t n) {
  // The drawer must be read before clear() wipes it. clear() also zeroes the index bytes of blocks
  // 1 to 3, hence setBlockIndexes right after.
  const uint64_t drawer = c.cashInDrawer();
  c.clear();
  c.setBlockIndexes();
  c.setShiftNumber(n);
  c.setCashInDrawer(drawer);
}

// Here the first field counts the shifts opened since registration instead of holding a shift
// number; it wraps from 65535 to 0.
void countShiftOpened(CycleCounters& sinceRegistration) {
  sinceRegistration.setShiftNumber(static_cast<uint16_t>(sinceRegistration.shiftNumber() + 1));
}

namespace {

// Adds count, total and the five sums at block offsets 13..52.
template <size_t A, size_t B>
void addBlock(OperationBlock<A>& acc, const OperationBlock<B>& r, int t) {
  acc.setIndex(static_cast<uint8_t>(t));
  acc.addU32(kCount, r.count());
  acc.addU64(kTotal, r.total());
  // Offsets 13, 21, 29, 37 and 45 exist in both block sizes, which lets a 93-byte block be added
  // to a 53-byte one. The tax sums from 53 on are left to the caller whose record has room for
  // them.
  for (size_t i = 0; i < kSums; ++i) acc.addU64(kCash + 8 * i, r.u64(kCash + 8 * i));
}

template <size_t N>
void addHeader(ByteRecord<N>& acc, const CycleCounters& r) {
  // Each added record counts as one, whatever its own shift number: adding shifts 7, 8 and 9 to a
  // fresh record leaves 3 here.
  acc.addU16(kShiftNumber, 1);
  acc.addU16(kDepositCount, r.depositCount());
  acc.addU16(kPayoutCount, r.payoutCount());
  acc.addU64(kDepositSum, r.depositSum());
  acc.addU64(kPayoutSum, r.payoutSum());
  acc.addU32(kReceiptCount, r.receiptCount());
}

}  // namespace

void addInto(CycleCounters& acc, const CycleCounters& r) {
  addHeader(acc, r);
  for (int t = 0; t < kTypes; ++t) {
    OperationCounters a = acc.block(t);
    const OperationCounters b = r.block(t);
    addBlock(a, b, t);
    for (int k = 1; k <= kTaxCount; ++k) a.setTaxSum(k, a.taxSum(k) + b.taxSum(k));
    acc.setBlock(t, a);
  }
}

void addInto(GrossTotals& acc, const CycleCounters& r) {
  addHeader(acc, r);
  for (int t = 0; t < kTypes; ++t) {
    OperationTotals a = acc.block(t);
    addBlock(a, r.block(t), t);
    acc.setBlock(t, a);
  }
}
