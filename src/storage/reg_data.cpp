// RegData: fields, seal, TLV items and printed forms.
#include <algorithm>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "printer/print_format.h"
#include "storage/model_data.h"
#include "tables/section.h"

namespace {

struct TextField {
  uint16_t tag;
  size_t offset;
  size_t size;
};

// Shared by setField and tagItem: a row added here makes a tag both settable and readable. tagList
// names its tags itself and would need the new one too.
constexpr TextField kTextFields[] = {
    {tag::kRegNumber, RegData::kRegNumberOffset, RegData::kRegNumberSize},
    {tag::kInn, RegData::kInnOffset, RegData::kInnSize},
    {tag::kUserName, RegData::kUserNameOffset, RegData::kTextSize},
    {tag::kSettlementPlace, RegData::kPlaceOffset, RegData::kTextSize},
    {tag::kAddress, RegData::kAddressOffset, RegData::kTextSize},
};

const TextField* textField(uint16_t tag) {
  for (const TextField& f : kTextFields) {
    if (f.tag == tag) return &f;
  }
  return nullptr;
}

}  // namespace

RegData::RegData() {
  b_.fill(0);
  for (int i = 0; i < kTaxEntries; ++i) {
    // A zero word would pass taxEntrySet as a rate of 0, so an empty entry needs this explicit
    // mark. The words land at offsets 796, 828, 860, 892 and 924.
    coding::storeU16(&b_[kTaxOffset + static_cast<size_t>(i) * kTaxEntrySize], kUnsetTaxWord);
  }
}

RegData RegData::fromBytes(const std::string& b) {
  RegData r;
  // Also clears the unset marks from the constructor. With an image that ends before the tax area,
  // the entries therefore read as set, but not as in use, because their name byte is 0.
  r.b_.fill(0);
  std::copy_n(b.begin(), std::min(b.size(), kSize), r.b_.begin());
  return r;
}

std::string RegData::bytes() const { return std::string(b_.begin(), b_.end()); }

std::string RegData::fieldText(size_t off, size_t size) const {
  const char* p = reinterpret_cast<const char*>(&b_[off]);
  // The last byte alone decides whether the field is full. A 12-digit INN fills its field and
  // comes back as 13 characters; a 10-digit one leaves two zero bytes and comes back as 10.
  if (b_[off + size - 1] != 0) {
    // A full field keeps a terminating zero character: stored seals and the
    // host's TLV items were made that way.
    std::string s(p, size);
    s.push_back('\0');
    return s;
  }
  return std::string(p, std::find(p, p + size, '\0'));
}

// Printed texts stop at the first zero byte: a zero byte would reach the
// printer as a control byte.
std::string RegData::printedText(size_t off, size_t size) const {
  const char* p = reinterpret_cast<const char*>(&b_[off]);
  // Unlike fieldText this appends nothing to a full field: the 12-digit INN gives 12 characters
  // here.
  return std::string(p, std::find(p, p + size, '\0'));
}

std::string RegData::registrationNumber() const { return fieldText(kRegNumberOffset, kRegNumberSize); }
std::string RegData::inn() const { return fieldText(kInnOffset, kInnSize); }
std::string RegData::userName() const { return fieldText(kUserNameOffset, kTextSize); }
std::string RegData::place() const { return fieldText(kPlaceOffset, kTextSize); }
std::string RegData::address() const { return fieldText(kAddressOffset, kTextSize); }

void RegData::setText(size_t off, size_t size, const std::string& v) {
  std::fill_n(b_.begin() + off, size, 0);
  std::copy_n(v.begin(), std::min(v.size(), size), b_.begin() + off);
}

// True means that the tag is known, not that the value fitted: a 20-character registration number
// is cut to 16 and still gives true. The check value is not updated, so a changed registration
// number or INN needs seal again.
bool RegData::setField(uint16_t tag, const std::string& value) {
  const TextField* f = textField(tag);
  if (f == nullptr) return false;
  setText(f->offset, f->size, value);
  return true;
}

bool RegData::digitsField(size_t off, size_t size) const {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = b_[off + i];
    const bool digit = c >= '0' && c <= '9';
    // The first ten bytes must be digits, which sets the shortest accepted number. An INN of 10
    // digits and two zero bytes passes; one of 9 digits fails at i = 9, where a zero byte is not
    // yet allowed.
    if (i < 10 ? !digit : !(digit || c == 0)) return false;
  }
  return true;
}

bool RegData::registrationNumberWellFormed() const { return digitsField(kRegNumberOffset, kRegNumberSize); }
bool RegData::innWellFormed() const { return digitsField(kInnOffset, kInnSize); }

std::string RegData::taxEntry(int index) const {
  if (index < 0 || index >= kTaxEntries) return std::string();
  const auto* p = &b_[kTaxOffset + static_cast<size_t>(index) * kTaxEntrySize];
  return std::string(reinterpret_cast<const char*>(p), kTaxEntrySize);
}

void RegData::setTaxEntry(int index, const std::string& rec) {
  if (index < 0 || index >= kTaxEntries) return;
  // The entry is replaced whole, its leading word included, so a rec shorter than two bytes leaves
  // zeros there and not the unset mark.
  setText(kTaxOffset + static_cast<size_t>(index) * kTaxEntrySize, kTaxEntrySize, rec);
}

bool RegData::taxEntrySet(int index) const {
  if (index < 0 || index >= kTaxEntries) return false;
  const uint16_t w = coding::loadU16(&b_[kTaxOffset + static_cast<size_t>(index) * kTaxEntrySize]);
  // The top two bits are kept apart from the rate in the low 14. 0x47D0 passes with a rate of
  // 2000; 0x6710 is below 0xC000 too, but its low bits give 10000 and it fails.
  return w < kUnsetTaxWord && (w & 0x3FFF) <= 9999;
}

bool RegData::taxEntryInUse(int index) const {
  // The name starts at byte 2 of the entry; copies taken out of the
  // registration data clear byte 31, so the name is empty when byte 2 is 0.
  return taxEntrySet(index) && b_[kTaxOffset + static_cast<size_t>(index) * kTaxEntrySize + 2] != 0;
}

uint32_t RegData::registrationDate() const { return coding::loadU32(&b_[kRegDateOffset]); }
void RegData::setRegistrationDate(uint32_t t) { coding::storeU32(&b_[kRegDateOffset], t); }
uint32_t RegData::fiscalStorageNumber() const { return coding::loadU32(&b_[kStorageNumberOffset]); }
void RegData::setFiscalStorageNumber(uint32_t n) { coding::storeU32(&b_[kStorageNumberOffset], n); }
uint32_t RegData::checkValue() const { return coding::loadU32(&b_[kCheckOffset]); }
void RegData::setCheckValue(uint32_t v) { coding::storeU32(&b_[kCheckOffset], v); }

bool RegData::isValid() const {
  return !fieldEmpty(kRegNumberOffset, kRegNumberSize) && !fieldEmpty(kInnOffset, kInnSize) &&
         !fieldEmpty(kUserNameOffset, kTextSize) && !fieldEmpty(kPlaceOffset, kTextSize) &&
         !fieldEmpty(kAddressOffset, kTextSize) && checkValue() != 0 &&
         static_cast<int32_t>(registrationDate()) > 0;
}

// Tax entries and the fiscal storage number are not compared: records that differ only there still
// match.
bool RegData::matches(const RegData& o) const {
  return registrationNumber() == o.registrationNumber() && checkValue() == o.checkValue() &&
         inn() == o.inn() && userName() == o.userName() && place() == o.place() &&
         address() == o.address() && registrationDate() == o.registrationDate();
}

// Built on fieldText, so a full registration number or INN puts its extra zero character into the
// CRC. Switching to printedText would break the seals of such records.
uint32_t RegData::sealValue(const std::string& factoryNumber, const std::string& key) const {
  return crc::crc32(registrationNumber() + inn() + factoryNumber + key);
}

// Fill in the fields and the date first: the result is isValid of the whole record, and the check
// value is stored even when that is false.
bool RegData::seal(const std::string& factoryNumber, const std::string& key) {
  setCheckValue(sealValue(factoryNumber, key));
  return isValid();
}

bool RegData::verifySeal(const std::string& factoryNumber, const std::string& key) const {
  // An incomplete record fails here whatever its CRC, so a true result also means that the record
  // is valid.
  if (!isValid()) return false;
  return sealValue(factoryNumber, key) == checkValue();
}

// The text table is tried first, then the two numeric fields, then the tax range. Passing null for
// known is allowed when the caller does not need to tell an unknown tag apart.
Tlv RegData::tagItem(uint16_t tag, bool* known) const {
  if (known != nullptr) *known = true;
  if (const TextField* f = textField(tag)) return Tlv(tag, fieldText(f->offset, f->size));
  Tlv t;
  if (tag == tag::kDateTime) {
    t.setU32(tag, registrationDate());
    return t;
  }
  if (tag == tag::kFiscalStorageNumber) {
    t.setU32(tag, fiscalStorageNumber());
    return t;
  }
  // Covers five consecutive tags, the last being kTaxDefinitionFirst + 4. An entry that is not in
  // use still gives an item with known left true; leaving such entries out is up to tagList.
  if (tag >= tag::kTaxDefinitionFirst && tag < tag::kTaxDefinitionFirst + kTaxEntries) {
    const int index = tag - tag::kTaxDefinitionFirst;
    return TaxDefinition::fromRegistration(*this, index).toTlv(index);
  }
  if (known != nullptr) *known = false;
  return Tlv();
}

bool RegData::sameRegistration(const RegData& o) const {
  for (int i = 0; i < kTaxEntries; ++i)
    if (taxEntrySet(i) != o.taxEntrySet(i)) return false;
  return matches(o) && tagList() == o.tagList();
}

std::string RegData::tagList() const {
  std::string out;
  // The order of this list is the order of the items in the output. Text items are added even when
  // their field is empty.
  for (uint16_t t : {tag::kRegNumber, tag::kInn, tag::kUserName, tag::kSettlementPlace,
                     tag::kAddress, tag::kFiscalStorageNumber}) {
    out += tagItem(t).encode();
  }
  for (int i = 0; i < kTaxEntries; ++i) {
    if (taxEntryInUse(i)) out += tagItem(static_cast<uint16_t>(tag::kTaxDefinitionFirst + i)).encode();
  }
  return out;
}

std::string RegData::headerText() const {
  // The check is for completeness only; the seal is not verified here.
  if (!isValid()) return std::string();
  PrintFormat f;
  f.setFont(1);
  f.setFlags(PrintFormat::kAlignCenter);
  PrintBlock block;
  block.setFormat(f);
  block.addText(printedText(kUserNameOffset, kTextSize));
  block.addText(printedText(kPlaceOffset, kTextSize));
  block.addText(printedText(kAddressOffset, kTextSize));
  return block.render(false);
}

// Takes the same validity gate and font as headerText, but aligns left and lets the caller choose
// the cut argument of render, which headerText fixes at false.
std::string RegData::identityText(bool cut) const {
  if (!isValid()) return std::string();
  static const std::string kInnLabel = cp866::fromUtf8("ИНН\t");
  static const std::string kRegLabel = cp866::fromUtf8("ФН\t");
  PrintFormat f;
  f.setFont(1);
  f.setFlags(PrintFormat::kAlignLeft);
  PrintBlock block;
  block.setFormat(f);
  // The label ends in a tab that separates it from the value, and each addText call carries one
  // label with its number.
  block.addText(kInnLabel + printedText(kInnOffset, kInnSize));
  block.addText(kRegLabel + printedText(kRegNumberOffset, kRegNumberSize));
  return block.render(cut);
}
