// The fixed records that travel between the register and the host, as the
// host reads and writes them. Every decoder checks the exact size first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/tlv.h"
#include "values.h"

namespace frhost {

using coding::Bytes;

// Register status record (ReadStatus carries the factory number before it).
constexpr size_t kStatusSize = 2 + 1 + 1 + 2 + 4 + 4 + 2 + 1 + 4;
static_assert(kStatusSize == 21, "status record is 21 bytes");
struct StatusRecord {
  uint16_t flags = 0;
  uint8_t registrationCount = 0;
  uint8_t statusFormat = 0;
  uint16_t shiftNumber = 0;
  uint32_t lastDocNumber = 0;
  uint32_t lastDocTime = 0;
  uint16_t shiftReceipts = 0;
  uint8_t openDocumentKind = 0;
  uint32_t freeRecords = 0;
};
bool decodeStatus(const Bytes& b, StatusRecord* s);

struct FlagName {
  uint16_t bit;
  const char* name;     // short word for scripts
  const char* meaning;  // for people
};
// The named bits of the status flag word, in bit order.
const std::vector<FlagName>& statusFlagNames();

// ReadStatus answer: factory number text, then the status record.
struct StatusAnswer {
  std::string factoryNumber;
  StatusRecord status;
};
bool decodeStatusAnswer(const Bytes& b, StatusAnswer* s);

constexpr size_t kShiftRecordSize = 4 + 4 + 4 + 4 + 8;
static_assert(kShiftRecordSize == 24, "shift record is 24 bytes");
struct ShiftRecord {
  uint32_t openDocNumber = 0;
  uint32_t openTime = 0;
  uint32_t lastShiftDocNumber = 0;
  uint32_t closeTime = 0;
  uint64_t cashInDrawer = 0;
};
bool decodeShiftRecord(const Bytes& b, ShiftRecord* r);

constexpr size_t kShiftStateSize = 1 + 2 + 2 + kShiftRecordSize;
static_assert(kShiftStateSize == 29, "shift state answer is 29 bytes");
struct ShiftState {
  bool open = false;
  uint16_t shiftNumber = 0;
  uint16_t receipts = 0;
  ShiftRecord record;
};
bool decodeShiftState(const Bytes& b, ShiftState* s);

constexpr size_t kModelAnswerSize = 2 + 10 + 32;
static_assert(kModelAnswerSize == 44, "model data answer is 44 bytes");
struct ModelInfo {
  uint16_t modelCode = 0;
  std::string factoryNumber;  // up to the first zero byte
  std::string modelName;      // code page 866, up to the first zero byte
};
bool decodeModel(const Bytes& b, ModelInfo* m);

constexpr size_t kVersionSize = 3;
constexpr size_t kDeviceInfoSize = kVersionSize + 8 + 16;
static_assert(kDeviceInfoSize == 27, "device information is 27 bytes");
struct DeviceInfo {
  Bytes version;  // 3 bytes: major, minor, patch
  Bytes constant;
  Bytes key;
};
bool decodeDeviceInfo(const Bytes& b, DeviceInfo* d);
std::string versionText(const Bytes& version3);

// Counter records (commands 54 to 57).
struct OperationCounters {
  uint32_t count = 0;
  uint64_t total = 0;
  uint64_t cash = 0;
  uint64_t electronic = 0;
  uint64_t tax[5] = {0, 0, 0, 0, 0};
};
constexpr size_t kOperationCountersSize = 1 + 4 + 8 + 8 + 8 + 24 + 8 * 5;
static_assert(kOperationCountersSize == 93, "operation block is 93 bytes");
constexpr size_t kCycleCountersSize = 34 + 4 * kOperationCountersSize;
static_assert(kCycleCountersSize == 406, "cycle counters are 406 bytes");
constexpr size_t kOperationTotalsSize = 53;
constexpr size_t kGrossTotalsSize = 26 + 4 * kOperationTotalsSize;
static_assert(kGrossTotalsSize == 238, "gross totals are 238 bytes");
constexpr size_t kSectionCount = 20;
constexpr size_t kSectionTotalsSize = 8 * kSectionCount;
static_assert(kSectionTotalsSize == 160, "section totals are 160 bytes");

struct Counters {
  uint16_t shifts = 0;  // shift number, shifts since registration, or records summed
  uint16_t deposits = 0;
  uint16_t payouts = 0;
  uint64_t depositSum = 0;
  uint64_t payoutSum = 0;
  uint32_t receipts = 0;
  bool hasDrawer = false;  // gross totals carry no drawer and no tax sums
  uint64_t cashInDrawer = 0;
  OperationCounters op[4];
};
bool decodeCycleCounters(const Bytes& b, Counters* c);
bool decodeGrossTotals(const Bytes& b, Counters* c);
// Four SectionTotals, one per operation type.
bool decodeSectionTotals(const Bytes& b, uint64_t sums[4][kSectionCount]);

// Operation types 0..3 of receipts and of the counter blocks.
const char* operationTypeName(unsigned type);  // "sale", "purchase", ...
// Document types 1..7.
const char* documentTypeName(unsigned type);

// Table entries (commands 1 and 2), the same layouts as the register's files.
constexpr size_t kCashierRecordSize = 1 + 2 + 4 + 256;
static_assert(kCashierRecordSize == 263, "cashier record is 263 bytes");
struct CashierRecord {
  uint8_t number = 0;
  uint16_t rights = 0;
  uint32_t password = 0;
  std::string name;  // code page 866, at most 255 bytes
};
bool decodeCashier(const Bytes& b, CashierRecord* c);
Bytes encodeCashier(const CashierRecord& c);

struct RightName {
  uint16_t bit;
  const char* name;
  const char* meaning;
};
const std::vector<RightName>& cashierRightNames();
// "sale,reports", "all", "0x13" or "19" to a rights word; false on an unknown name.
bool parseRights(const std::string& text, uint16_t* rights);
std::string rightsText(uint16_t rights);

constexpr size_t kDiscountRecordSize = 1 + 4 + 8 + 128;
static_assert(kDiscountRecordSize == 141, "discount record is 141 bytes");
struct DiscountRecord {
  uint8_t number = 0;
  int32_t kind = 2;  // 1 percentage, 0 or below an amount, 2 and above off
  int64_t value = 0;  // kopecks, or hundredths of a percent
  std::string name;   // code page 866, at most 127 bytes
};
bool decodeDiscount(const Bytes& b, DiscountRecord* d);
Bytes encodeDiscount(const DiscountRecord& d);
bool discountUsable(const DiscountRecord& d);

constexpr size_t kSectionRecordSize = 1 + 126 + 1;
static_assert(kSectionRecordSize == 128, "section record is 128 bytes");
struct SectionRecord {
  uint8_t number = 0;
  std::string name;  // code page 866, at most 126 bytes
};
bool decodeSection(const Bytes& b, SectionRecord* s);
Bytes encodeSection(const SectionRecord& s);

// Answers of the closing commands: 12 bytes for every document, 14 with
// the shift number, 22 with the drawer after a cash document, 32 for a receipt.
struct CloseAnswer {
  uint32_t docNumber = 0;
  uint32_t fiscalSign = 0;
  uint32_t dateTime = 0;
  bool hasShift = false;
  uint16_t shiftNumber = 0;
  bool hasDrawer = false;
  uint64_t cashInDrawer = 0;
  bool isReceipt = false;
  uint16_t receiptNumber = 0;
  int64_t total = 0;
  int64_t change = 0;
};
bool decodeCloseAnswer(const Bytes& b, CloseAnswer* a);

// Command 176: the open document's type, and for a receipt its state.
struct DocumentState {
  uint8_t type = 0;
  bool isReceipt = false;
  uint8_t operationType = 0;
  uint16_t receiptNumber = 0;
  uint16_t operations = 0;
  int64_t total = 0;
};
bool decodeDocumentState(const Bytes& b, DocumentState* s);

// Tax definitions as the register carries them in TLV.
constexpr uint16_t kTaxRateMax = 9999;
struct TaxEntry {
  uint8_t number = 0;  // 1..5
  uint8_t kind = 0;    // 0 none, 1 included, 2 added on top
  uint16_t rate = 0;   // hundredths of a percent
  std::string name;    // code page 866, 1..30 bytes
};
// "1:included:20.00:VAT 20%" (name given as UTF-8); error text on failure.
bool parseTaxEntry(const std::string& text, TaxEntry* t, std::string* error);
Bytes taxItem(const TaxEntry& t);
bool decodeTaxItem(const TlvItem& item, TaxEntry* t);
const char* taxKindName(unsigned kind);

// A receipt operation item (tag 11059) from "name=Bread,price=45.00,qty=2,tax=1".
struct ReceiptItemText {
  std::string name;  // code page 866
  int64_t price = 0;
  Quantity quantity;
  uint8_t tax = 0;
  uint8_t section = 0;  // 0: not sent (the register takes section 1)
  uint8_t discount = 0; // 0: none
  bool hasDiscountSum = false;
  int64_t discountSum = 0;
  std::string code;  // code page 866
  std::string unit;  // code page 866
  std::string text;  // further text, code page 866
};
bool parseReceiptItem(const std::string& text, ReceiptItemText* item, std::string* error);
Bytes receiptItem(const ReceiptItemText& item);

// Printable name of a tag, empty for a tag the host does not know.
const char* tagName(uint16_t tag);

}  // namespace frhost
