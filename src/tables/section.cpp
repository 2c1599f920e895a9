/*
 * Mirrors a slotted file of sections in an in-memory array, and converts sections and tax
 * definitions between fixed-size records and TLV items. load() builds the array that read() copies
 * from; save() writes the file first and the array second, under the same mutex. The tax code
 * shares no state with the table: its TLV readers all go through readTlv(), and differ in whether
 * a sum is allowed and whether out-of-range values are refused.
 */
#include "tables/section.h"

#include <array>
#include <memory>
#include <mutex>

#include "core/coding.h"
#include "platform/platform.h"
#include "tables/table_file.h"

namespace {

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

// Null until the first load; guarded by tableMutex().
std::unique_ptr<std::array<Section, SectionTable::kSlots>>& table() {
  static std::unique_ptr<std::array<Section, SectionTable::kSlots>> t;
  return t;
}

}  // namespace

std::string Section::toRecord() const {
  std::string r(kRecordSize, '\0');
  r[kNumberOffset] = static_cast<char>(number);
  table_file::putName(r, kNameOffset, name, kMaxName);
  return r;
}

bool Section::fromRecord(const std::string& record) {
  if (record.size() != kRecordSize) return false;
  const uint8_t n = coding::loadU8(record, kNumberOffset);
  if (n < 1 || n > SectionTable::kSlots) return false;
  number = n;
  name = table_file::nameField(record, kNameOffset, kMaxName);  // byte 127 never counts
  return true;
}

Tlv Section::toTlv() const {
  if (!isValid()) return Tlv();
  TlvList list;
  Tlv t;
  t.setU8(tag::kSectionNumber, number);
  list.add(t);
  if (!name.empty()) list.add(Tlv(tag::kSectionName, name));
  t.setList(tag::kSection, list);
  return t;
}

bool Section::fromTlv(const Tlv& item) {
  if (item.tag() != tag::kSection) return false;
  const TlvList list = item.toList();
  if (list.empty()) return false;
  // Cleared so that an item without a number ends as 0 and fails the final check; by then the old
  // contents are gone. A repeated tag takes its last value.
  number = 0;
  name.clear();
  for (const Tlv& t : list) {
    if (t.tag() == tag::kSectionNumber) number = t.toU8();
    if (t.tag() == tag::kSectionName) name = t.value();
  }
  return isValid();
}

void SectionTable::load() {
  std::lock_guard<std::mutex> lock(tableMutex());
  auto& t = table();
  if (t == nullptr) t = std::make_unique<std::array<Section, kSlots>>();
  // Every entry gets its number and an empty name before the file is touched, so the early returns
  // below still leave a usable table.
  for (int n = 1; n <= kSlots; ++n) {
    (*t)[n - 1].number = static_cast<uint8_t>(n);
    (*t)[n - 1].name.clear();
  }
  if (platform::fileSize(kPath) < 0) {
    table_file::writeNew(kPath, table_file::numberedImage(Section::kRecordSize));
    return;
  }
  auto f = platform::File::open(kPath, "r+");
  if (f == nullptr) return;
  for (int n = 1; n <= kSlots; ++n) {
    std::string record;
    table_file::readSlot(*f, n, Section::kRecordSize, &record);
    // The slot decides the number; byte 127 is always 0.
    record[Section::kNumberOffset] = static_cast<char>(n);
    record[Section::kRecordSize - 1] = '\0';
    (*t)[n - 1].fromRecord(record);
  }
}

bool SectionTable::read(int n, Section* out) {
  std::lock_guard<std::mutex> lock(tableMutex());
  if (n < 1 || n > kSlots || table() == nullptr) return false;
  *out = (*table())[n - 1];
  return true;
}

bool SectionTable::save(const Section& s) {
  std::lock_guard<std::mutex> lock(tableMutex());
  // This also keeps s.number - 1 within 0 to 19 for the array.
  if (!s.isValid()) return false;
  if (!table_file::writeSlot(kPath, s.number, s.toRecord())) return false;
  // Before any load there is no array to update; the record then reaches memory through load().
  if (table() != nullptr) (*table())[s.number - 1] = s;
  return true;
}

TaxDefinition::TaxDefinition(uint16_t word, std::string name) : word_(word) { setName(name); }

void TaxDefinition::setName(const std::string& n) { name_ = n.substr(0, kNameField); }

std::string TaxDefinition::toRecord() const {
  std::string r(kRecordSize, '\0');
  coding::storeU16(r, kWordOffset, word_);
  table_file::putName(r, kNameOffset, name_, kNameField);
  return r;
}

bool TaxDefinition::fromRecord(const std::string& record) {
  if (record.size() != kRecordSize) return false;
  word_ = coding::loadU16(record, kWordOffset);
  name_ = record[kRecordSize - 1] != '\0' ? record.substr(kNameOffset, kNameField)
                                          : table_file::nameField(record, kNameOffset, kNameField);
  return true;
}

TaxDefinition TaxDefinition::fromEntry(const std::string& record) {
  TaxDefinition t;
  if (record.size() != kRecordSize) return t;
  std::string r = record;
  // With the last byte 0, fromRecord() takes its zero-padded branch.
  r[kRecordSize - 1] = '\0';
  t.fromRecord(r);
  return t;
}

Tlv TaxDefinition::toTlv(int index) const {
  if (index < 0 || index >= kEntries) return Tlv();
  TlvList list;
  Tlv t;
  t.setU8(tag::kTaxKind, static_cast<uint8_t>(kind()));
  list.add(t);
  t.setU16(tag::kTaxRate, rateBits());
  list.add(t);
  list.add(Tlv(tag::kTaxName, name_));
  t.setList(static_cast<uint16_t>(tag::kTaxDefinitionFirst + index), list);
  return t;
}

Tlv TaxDefinition::toTlv(int index, const Decimal& sum) const {
  Tlv t = toTlv(index);
  if (t.tag() == 0) return t;
  Tlv s;
  s.setVln(tag::kTaxSum, static_cast<uint64_t>(sum.value()));
  // The value of a list item is its encoded children in a row, so appending one more extends the
  // list without rebuilding it.
  t.value() += s.encode();
  return t;
}

bool TaxDefinition::readTlv(const Tlv& item, int* index, Decimal* sum, bool strict) {
  if (item.tag() < tag::kTaxDefinitionFirst || item.tag() > tag::kTaxDefinitionLast) return false;
  bool ok = false;
  const TlvList list = item.toList(&ok);
  if (!ok) return false;
  // The kind bits start at 3, so an item without a kind stays undefined: a rate of 2000 alone
  // gives 0xC7D0, which isDefined() refuses.
  uint16_t word = kUnsetWord;
  std::string name;
  Decimal s(100, 0);
  bool sawSum = false;
  for (const Tlv& t : list) {
    switch (t.tag()) {
      case tag::kTaxRate:
        // Tested before the mask, which keeps 14 bits: a rate of 18000 would otherwise turn into
        // 1616.
        if (strict && t.toU16() > kMaxRate) return false;
        word = static_cast<uint16_t>((word & ~kRateMask) | (t.toU16() & kRateMask));
        break;
      case tag::kTaxKind:
        // Likewise, keeping two bits would turn kind 5 into 1.
        if (strict && t.toU8() > kOnTop) return false;
        word = static_cast<uint16_t>((word & kRateMask) | ((t.toU8() & 0x3) << 14));
        break;
      case tag::kTaxName:
        // A name of 0 or more than 30 bytes does not fail the item; it leaves the definition
        // unnamed and so not valid.
        name = (t.valueLength() >= 1 && t.valueLength() <= kNameField) ? t.value() : std::string();
        break;
      case tag::kTaxSum:
        if (sum == nullptr) return false;
        s = Decimal(100, t.toVln());
        sawSum = true;
        break;
      default:
        return false;
    }
  }
  *index = item.tag() - tag::kTaxDefinitionFirst;
  // The word and name are gathered in locals and assigned only here, after the last return false,
  // so a bad item late in the list changes nothing.
  word_ = word;
  name_ = name;
  if (sawSum) *sum = s;
  return true;
}

bool TaxDefinition::fromTlv(const Tlv& item, int* index) {
  return readTlv(item, index, nullptr, false);
}

bool TaxDefinition::fromTlv(const Tlv& item, int* index, Decimal* sum) {
  return readTlv(item, index, sum, false);
}

bool TaxDefinition::fromHostTlv(const Tlv& item, int* index) {
  return readTlv(item, index, nullptr, true);
}
