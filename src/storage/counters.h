// Counter records: plain little-endian byte layouts, written to the archive,
// appended to the internal storage and answered to the host as they are.
//
//   CycleCounters  406  34-byte header + four OperationCounters (93)
//   GrossTotals    238  26-byte header + four OperationTotals (53)
//   SectionTotals  160  twenty 8-byte sums, section s at 8*(s-1)
//
// Block t (operation type 0..3: sale, purchase, sale return, purchase
// return) carries its index byte t. Every sum wraps at its field's width.
// The update rules below work on records only: the archive reads, applies
// and writes. Core thread only; no lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/coding.h"
#include "core/tlv.h"

// Fixed-size byte record with little-endian field access at offsets.
template <size_t N>
class ByteRecord {
 public:
  static constexpr size_t kSize = N;

  ByteRecord() { b_.fill(0); }
  // The first N bytes of b; false (record unchanged) when b is shorter.
  bool setBytes(const std::string& b) {
    if (b.size() < N) return false;
    std::copy_n(b.begin(), N, b_.begin());
    return true;
  }
  std::string bytes() const { return std::string(b_.begin(), b_.end()); }
  void clear() { b_.fill(0); }
  bool operator==(const ByteRecord& o) const { return b_ == o.b_; }
  bool operator!=(const ByteRecord& o) const { return b_ != o.b_; }

  uint8_t u8(size_t off) const { return b_[off]; }
  uint16_t u16(size_t off) const { return coding::loadU16(&b_[off]); }
  uint32_t u32(size_t off) const { return coding::loadU32(&b_[off]); }
  uint64_t u64(size_t off) const { return coding::loadU64(&b_[off]); }
  void setU8(size_t off, uint8_t v) { b_[off] = v; }
  void setU16(size_t off, uint16_t v) { coding::storeU16(&b_[off], v); }
  void setU32(size_t off, uint32_t v) { coding::storeU32(&b_[off], v); }
  void setU64(size_t off, uint64_t v) { coding::storeU64(&b_[off], v); }
  // Wrapping additions.
  void addU16(size_t off, uint64_t v) { setU16(off, static_cast<uint16_t>(u16(off) + v)); }
  void addU32(size_t off, uint64_t v) { setU32(off, static_cast<uint32_t>(u32(off) + v)); }
  void addU64(size_t off, uint64_t v) { setU64(off, u64(off) + v); }

  const uint8_t* data() const { return b_.data(); }
  uint8_t* data() { return b_.data(); }

 private:
  std::array<uint8_t, N> b_;
};

// Offsets inside a block, shared by both block forms.
namespace counter_layout {
constexpr size_t kIndex = 0;
constexpr size_t kCount = 1;
constexpr size_t kTotal = 5;
constexpr size_t kCash = 13;
constexpr size_t kElectronic = 21;
constexpr size_t kReserved = 29;  // three sums, always zero
constexpr size_t kTax = 53;       // tax number k at 53 + 8*(k-1)
constexpr int kTaxCount = 5;
constexpr size_t kSums = 5;       // cash, electronic and reserved: offsets 13..52
constexpr int kTypes = 4;

// Header, shared by CycleCounters and GrossTotals.
constexpr size_t kShiftNumber = 0;
constexpr size_t kDepositCount = 2;
constexpr size_t kPayoutCount = 4;
constexpr size_t kDepositSum = 6;
constexpr size_t kPayoutSum = 14;
constexpr size_t kReceiptCount = 22;
constexpr size_t kCashInDrawer = 26;  // CycleCounters only
}  // namespace counter_layout

// Block accessors common to OperationCounters and OperationTotals.
template <size_t N>
class OperationBlock : public ByteRecord<N> {
 public:
  uint8_t index() const { return this->u8(counter_layout::kIndex); }
  void setIndex(uint8_t i) { this->setU8(counter_layout::kIndex, i); }
  uint32_t count() const { return this->u32(counter_layout::kCount); }
  void setCount(uint32_t v) { this->setU32(counter_layout::kCount, v); }
  uint64_t total() const { return this->u64(counter_layout::kTotal); }
  void setTotal(uint64_t v) { this->setU64(counter_layout::kTotal, v); }
  uint64_t cash() const { return this->u64(counter_layout::kCash); }
  void setCash(uint64_t v) { this->setU64(counter_layout::kCash, v); }
  uint64_t electronic() const { return this->u64(counter_layout::kElectronic); }
  void setElectronic(uint64_t v) { this->setU64(counter_layout::kElectronic, v); }
};

// One operation type's block with tax sums (93 bytes).
class OperationCounters : public OperationBlock<93> {
 public:
  static_assert(kSize == counter_layout::kTax + 8 * counter_layout::kTaxCount, "93-byte block");
  // Tax number k = 1..5 (0 for any other k).
  uint64_t taxSum(int k) const;
  void setTaxSum(int k, uint64_t v);
};

// One operation type's block without tax sums (53 bytes).
class OperationTotals : public OperationBlock<53> {
 public:
  static_assert(kSize == counter_layout::kTax, "53-byte block");
};

// Header and blocks shared by CycleCounters and GrossTotals: the header
// fields up to the receipt count, then four blocks of type Block.
template <size_t N, size_t HeaderSize, class Block>
class CounterRecord : public ByteRecord<N> {
 public:
  static constexpr size_t kHeaderSize = HeaderSize;
  static_assert(N == HeaderSize + counter_layout::kTypes * Block::kSize, "header and four blocks");

  // All zero with the block indexes set.
  CounterRecord() { setBlockIndexes(); }

  uint16_t shiftNumber() const { return this->u16(counter_layout::kShiftNumber); }
  void setShiftNumber(uint16_t v) { this->setU16(counter_layout::kShiftNumber, v); }
  uint16_t depositCount() const { return this->u16(counter_layout::kDepositCount); }
  void setDepositCount(uint16_t v) { this->setU16(counter_layout::kDepositCount, v); }
  uint16_t payoutCount() const { return this->u16(counter_layout::kPayoutCount); }
  void setPayoutCount(uint16_t v) { this->setU16(counter_layout::kPayoutCount, v); }
  uint64_t depositSum() const { return this->u64(counter_layout::kDepositSum); }
  void setDepositSum(uint64_t v) { this->setU64(counter_layout::kDepositSum, v); }
  uint64_t payoutSum() const { return this->u64(counter_layout::kPayoutSum); }
  void setPayoutSum(uint64_t v) { this->setU64(counter_layout::kPayoutSum, v); }
  uint32_t receiptCount() const { return this->u32(counter_layout::kReceiptCount); }
  void setReceiptCount(uint32_t v) { this->setU32(counter_layout::kReceiptCount, v); }

  static constexpr size_t blockOffset(int t) { return kHeaderSize + static_cast<size_t>(t) * Block::kSize; }
  // Block of type t = 0..3 (an empty block for any other t).
  Block block(int t) const {
    Block b;
    if (t < 0 || t >= counter_layout::kTypes) return b;
    std::copy_n(this->data() + blockOffset(t), Block::kSize, b.data());
    return b;
  }
  // Other t: no change.
  void setBlock(int t, const Block& b) {
    if (t < 0 || t >= counter_layout::kTypes) return;
    std::copy_n(b.data(), Block::kSize, this->data() + blockOffset(t));
  }
  // Index byte t at the front of block t.
  void setBlockIndexes() {
    for (int t = 0; t < counter_layout::kTypes; ++t) this->setU8(blockOffset(t), static_cast<uint8_t>(t));
  }
};

// Blocks at 34, 127, 220, 313.
class CycleCounters : public CounterRecord<406, 34, OperationCounters> {
 public:
  uint64_t cashInDrawer() const { return u64(counter_layout::kCashInDrawer); }
  void setCashInDrawer(uint64_t v) { setU64(counter_layout::kCashInDrawer, v); }
};

// Blocks at 26, 79, 132, 185.
class GrossTotals : public CounterRecord<238, 26, OperationTotals> {};

class SectionTotals : public ByteRecord<160> {
 public:
  static constexpr int kSections = 20;
  static_assert(kSize == 8 * kSections, "160-byte record");
  // Section s = 1..20 (0 for any other s).
  uint64_t sum(int s) const;
  // Adds to section s; sections outside 1..20 are not counted.
  void add(int s, uint64_t v);
};

// Container tag of block t (11129, 11131, 11130, 11132), 0 for another t.
uint16_t blockTag(int t);

// TLV forms. A null record gives false. Unknown tags are skipped with a
// diagnostic on standard output. The caller clears the record first.
bool tlvToCounters(const Tlv& container, CycleCounters* c);     // 11194 or 11158
bool tlvToCounters(const Tlv& block, OperationCounters* b);     // false for a wrong container tag
bool tlvToCounters(const Tlv& container, GrossTotals* g);       // 11157
bool tlvToCounters(const Tlv& block, OperationTotals* b);
// Container 11194 (shift set) or 11158; *ok tells whether the item is valid.
Tlv countersToTlv(bool shift, const CycleCounters& c, bool* ok = nullptr);
// Container 11157.
Tlv countersToTlv(const GrossTotals& g, bool* ok = nullptr);

// What a stored receipt adds to the counters.
struct ReceiptAmounts {
  int type = 0;             // operation type; outside 0..3 only the receipt count and drawer move
  uint64_t total = 0;       // S
  uint64_t cash = 0;        // C, net of change
  uint64_t electronic = 0;  // E
  std::array<uint64_t, 5> taxSums{};                   // tax number k at k-1
  std::vector<std::pair<int, uint64_t>> sectionSums;   // (section number, sum)
};

// Receipt rules. The drawer grows for types 0 and 3 and shrinks for 1 and 2,
// never below zero.
void applyReceipt(CycleCounters& c, const ReceiptAmounts& r);
void applyReceipt(GrossTotals& g, const ReceiptAmounts& r);
// Sections 1..20 of the receipt into the totals of its type.
void applyReceipt(SectionTotals& s, const ReceiptAmounts& r);

// Cash rules. A payout is reduced to the cash in the drawer; the amount
// actually booked is returned and must be used for the next records.
uint64_t applyCashOperation(CycleCounters& c, bool deposit, uint64_t amount);
void applyCashOperation(GrossTotals& g, bool deposit, uint64_t amount);

// Everything zero but the block indexes, the first field := n and the cash
// in the drawer (shift opening on the current shift, n = 0 at fiscalization).
void resetCounters(CycleCounters& c, uint16_t n);
// Shift opening n, in order: resetCounters(current shift, n);
// countShiftOpened(since registration); GrossTotals::setShiftNumber(n);
// the four SectionTotals cleared.
void countShiftOpened(CycleCounters& sinceRegistration);

// Sums of stored records: the first field counts the records added; the
// cash in the drawer is not added (the caller takes it from the newest).
void addInto(CycleCounters& acc, const CycleCounters& r);
// Tax sums and the cash in the drawer are dropped.
void addInto(GrossTotals& acc, const CycleCounters& r);
