// Tag-length-value items: the form in which every piece of fiscal data
// travels between the host, the documents and the archive.
//
// An item is a 16-bit tag, a 16-bit length and the value bytes, all
// little-endian. Tag 0 means no item. Pure value types, no state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/decimal.h"

// The register's tag numbers; the comment gives the value form.
namespace tag {
constexpr uint16_t kAddress = 11009;              // string, address of settlement
constexpr uint16_t kDateTime = 11012;             // time, document (or registration) time
constexpr uint16_t kInn = 11018;                  // string, taxpayer number
constexpr uint16_t kReceiptTotal = 11020;         // VLN, kopecks
constexpr uint16_t kCashierName = 11021;          // string
constexpr uint16_t kQuantity = 11023;             // FVLN, operation quantity
constexpr uint16_t kOperationName = 11030;        // string
constexpr uint16_t kCashPayment = 11031;          // VLN, kopecks
constexpr uint16_t kRegNumber = 11037;            // string, registration number
constexpr uint16_t kCycleNumber = 11038;          // u16, shift number
constexpr uint16_t kDocumentNumber = 11040;       // u32
constexpr uint16_t kFiscalStorageNumber = 11041;  // u32
constexpr uint16_t kReceiptNumber = 11042;        // u16, within the shift
constexpr uint16_t kOperationAmount = 11043;      // VLN, kopecks
constexpr uint16_t kUserName = 11048;             // string, name of the user
constexpr uint16_t kOperationType = 11054;        // u8, sale/purchase/returns
constexpr uint16_t kOperation = 11059;            // STLV, one receipt operation
constexpr uint16_t kFiscalSign = 11077;           // u32
constexpr uint16_t kPrice = 11079;                // VLN, kopecks
constexpr uint16_t kCardPayment = 11081;          // VLN, kopecks
constexpr uint16_t kTaxSum = 11102;               // VLN, kopecks
constexpr uint16_t kReceiptCount = 11118;         // counter field
constexpr uint16_t kSaleCounters = 11129;         // counter field
constexpr uint16_t kSaleReturnCounters = 11130;   // counter field
constexpr uint16_t kPurchaseCounters = 11131;     // counter field
constexpr uint16_t kPurchaseReturnCounters = 11132;  // counter field
constexpr uint16_t kCashInDrawer = 11136;         // VLN, kopecks
constexpr uint16_t kCashlessSum = 11138;          // counter field
constexpr uint16_t kGrossTotals = 11157;          // STLV
constexpr uint16_t kTotalCounters = 11158;        // STLV, since registration
constexpr uint16_t kGoodsCode = 11163;            // string
constexpr uint16_t kSettlementPlace = 11187;      // string, place of settlement
constexpr uint16_t kCycleCounters = 11194;        // STLV, shift counters
constexpr uint16_t kTaxNumber = 11199;            // u8, 1 to 5
constexpr uint16_t kTotalSum = 11201;             // counter field
constexpr uint16_t kSection = 11300;              // STLV: section number and name
constexpr uint16_t kSectionNumber = 11301;        // u8
constexpr uint16_t kSectionName = 11302;          // string
constexpr uint16_t kDiscountNumber = 11303;       // u8
constexpr uint16_t kDiscountSum = 11304;          // VLN, kopecks
constexpr uint16_t kExtraText = 12000;            // string
constexpr uint16_t kDepositCount = 12001;         // counter field
constexpr uint16_t kDepositSum = 12002;           // counter field
constexpr uint16_t kPayoutCount = 12003;          // counter field
constexpr uint16_t kPayoutSum = 12004;            // counter field
constexpr uint16_t kUnit = 12108;                 // string, unit of measure
constexpr uint16_t kLastFiscalization = 12117;    // u32, document number
constexpr uint16_t kTaxKind = 13102;              // u8
constexpr uint16_t kTaxRate = 13103;              // u16
constexpr uint16_t kTaxName = 13104;              // string
constexpr uint16_t kTaxDefinitionFirst = 13105;   // STLV, tax index 0 (up to 13109)
constexpr uint16_t kTaxDefinitionLast = 13109;
constexpr uint16_t kTaxSumFirst = 13110;          // counter field, tax number 1 (up to 13114)
constexpr uint16_t kTaxSumLast = 13114;
}  // namespace tag

class TlvList;

class Tlv {
 public:
  // Values of 65535 bytes or more cannot be encoded.
  static constexpr size_t kMaxValueSize = 65534;
  static constexpr size_t kHeaderSize = 4;  // tag, length

  Tlv() = default;
  Tlv(uint16_t tag, std::string value) : tag_(tag), value_(std::move(value)) {}

  uint16_t tag() const { return tag_; }
  void setTag(uint16_t t) { tag_ = t; }
  const std::string& value() const { return value_; }
  std::string& value() { return value_; }
  size_t valueLength() const { return value_.size(); }
  size_t encodedLength() const { return value_.size() + kHeaderSize; }
  // Tag not 0 and value at most 65534 bytes.
  bool isValid() const { return tag_ != 0 && value_.size() <= kMaxValueSize; }

  // Tag, length, value; empty for an invalid item.
  std::string encode() const;
  // Takes one whole item off the front of buffer. On failure the buffer is
  // unchanged and this item is cleared (tag 0).
  bool decodeFront(std::string& buffer);
  // Reads one item that fills bytes exactly. A length that does not match
  // leaves the tag set and the value empty.
  bool decodeWhole(const std::string& bytes);

  // The value read as concatenated items (items with tag 0 skipped). *ok is
  // true when the whole value was consumed and at least one item was found.
  TlvList toList(bool* ok = nullptr) const;
  void setList(const TlvList& list);
  void setList(uint16_t tag, const TlvList& list);

  // Fixed-width getters: 0 for any other value length (*ok says which).
  uint8_t toU8(bool* ok = nullptr) const;
  uint16_t toU16(bool* ok = nullptr) const;
  uint32_t toU32(bool* ok = nullptr) const;
  // 4 bytes, or 8 of which the low 4 count.
  uint32_t toTime(bool* ok = nullptr) const;
  // Up to 8 little-endian bytes; longer values give their first 8.
  uint64_t toVln() const;
  // Digit count byte, then the unscaled VLN. A digit count above 9 has no
  // 32-bit scale and reads as an empty Decimal (scale 0).
  Decimal toFvln() const;
  const std::string& toString() const { return value_; }

  void setU8(uint8_t v);
  void setU16(uint16_t v);
  void setU32(uint32_t v);
  void setVln(uint64_t v);
  void setFvln(const Decimal& d);
  void setString(const std::string& s) { value_ = s; }
  void setU8(uint16_t t, uint8_t v) { tag_ = t; setU8(v); }
  void setU16(uint16_t t, uint16_t v) { tag_ = t; setU16(v); }
  void setU32(uint16_t t, uint32_t v) { tag_ = t; setU32(v); }
  void setVln(uint16_t t, uint64_t v) { tag_ = t; setVln(v); }
  void setFvln(uint16_t t, const Decimal& d) { tag_ = t; setFvln(d); }
  void setString(uint16_t t, const std::string& s) { tag_ = t; value_ = s; }

  bool operator==(const Tlv& o) const { return tag_ == o.tag_ && value_ == o.value_; }
  bool operator!=(const Tlv& o) const { return !(*this == o); }

 private:
  uint16_t tag_ = 0;
  std::string value_;
};

// An ordered list of items, duplicates allowed, in reading or adding order.
class TlvList {
 public:
  using Items = std::vector<Tlv>;
  using const_iterator = Items::const_iterator;
  using iterator = Items::iterator;

  TlvList() = default;

  // Reads concatenated item encodings as Tlv::toList does.
  static TlvList decode(const std::string& bytes, bool* ok = nullptr);
  // The concatenated encodings of the valid items.
  std::string encode() const;

  // Appends a valid item; an invalid one is not collected.
  void add(const Tlv& t);
  void add(Tlv&& t);
  void push_back(const Tlv& t) { add(t); }
  // First item with the tag, or null.
  const Tlv* find(uint16_t tag) const;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  const Tlv& operator[](size_t i) const { return items_[i]; }
  const Tlv& front() const { return items_.front(); }
  const Tlv& back() const { return items_.back(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const Items& items() const { return items_; }

 private:
  Items items_;
};
