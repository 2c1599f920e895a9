/*
 * Converts the register's fixed binary records to host structs and back, and turns typed text into
 * the TLV items for taxes and receipt operations. Record decoders check the size before reading at
 * fixed offsets, so a record of the wrong size leaves the output untouched. Encoders start from a
 * zero-filled record and overwrite only what they know. Typed text goes through parseTaxEntry or
 * parseReceiptItem, which check it and report errors as text, and the filled struct then goes to
 * taxItem or receiptItem, which check nothing again.
 */
#include "records.h"

#include <cstdio>

namespace frhost {
namespace {

using coding::loadU16;
using coding::loadU32;
using coding::loadU64;
using coding::loadU8;

// Text of a zero-padded field: up to the first zero byte.
std::string fieldText(const Bytes& b, size_t off, size_t size) {
  // A field filled to its last byte has no zero, and then the whole field is the text.
  Bytes f = b.substr(off, size);
  size_t z = f.find('\0');
  return z == Bytes::npos ? f : f.substr(0, z);
}

// Replaces exactly as many bytes as it inserts, so the record keeps its size and later offsets
// stay right. Text longer than the field is cut; after shorter text the zeros already in the
// record remain, and fieldText stops at them.
void putField(Bytes& b, size_t off, size_t size, const std::string& text) {
  b.replace(off, text.size() < size ? text.size() : size, text.substr(0, size));
}

// Reads one operation block starting at off. Byte 0 and bytes 29 to 52 of the block are not
// decoded. The tax sums start at 53, which is where a block without tax ends, so withTax must be
// false for those blocks or the read would run into the next block or past the record.
void decodeOperation(const Bytes& b, size_t off, bool withTax, OperationCounters* o) {
  o->count = loadU32(b, off + 1);
  o->total = loadU64(b, off + 5);
  o->cash = loadU64(b, off + 13);
  o->electronic = loadU64(b, off + 21);
  for (int k = 0; k < 5; ++k) o->tax[k] = withTax ? loadU64(b, off + 53 + 8 * k) : 0;
}

// Reads the 26 bytes that cycle counters and gross totals have in common. What follows differs:
// the drawer sum in the first, the operation blocks at once in the second.
void decodeCounterHeader(const Bytes& b, Counters* c) {
  c->shifts = loadU16(b, 0);
  c->deposits = loadU16(b, 2);
  c->payouts = loadU16(b, 4);
  c->depositSum = loadU64(b, 6);
  c->payoutSum = loadU64(b, 14);
  c->receipts = loadU32(b, 22);
}

// Splits "key=value,key=value", a backslash taking the next character as it is.
bool splitPairs(const std::string& text, std::vector<std::pair<std::string, std::string>>* pairs,
                std::string* error) {
  // cur points at the string being filled: key until the first equals sign, then value.
  std::string key, value, *cur = &key;
  bool seenEq = false;
  auto flush = [&]() {
    // An empty value is accepted, an empty key is not. This also refuses empty text and a trailing
    // comma, since both end in a flush with nothing gathered.
    if (!seenEq || key.empty()) {
      *error = "expected key=value, got '" + key + "'";
      return false;
    }
    pairs->emplace_back(key, value);
    key.clear();
    value.clear();
    cur = &key;
    seenEq = false;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "name=Tea\, green" gives the value "Tea, green". A backslash at the very end has nothing to
    // escape and is kept as a character.
    if (c == '\\' && i + 1 < text.size()) {
      cur->push_back(text[++i]);
    } else if (c == ',') {
      // Only the first equals sign of a pair separates; later ones belong to the value, so
      // "text=a=b" gives "a=b".
      if (!flush()) return false;
    } else if (c == '=' && !seenEq) {
      seenEq = true;
      cur = &value;
    } else {
      cur->push_back(c);
    }
  }
  // The last pair has no comma after it, so it is closed here.
  return flush();
}

}  // namespace

bool decodeStatus(const Bytes& b, StatusRecord* s) {
  if (b.size() != kStatusSize) return false;
  s->flags = loadU16(b, 0);
  s->registrationCount = loadU8(b, 2);
  s->statusFormat = loadU8(b, 3);
  s->shiftNumber = loadU16(b, 4);
  s->lastDocNumber = loadU32(b, 6);
  s->lastDocTime = loadU32(b, 10);
  s->shiftReceipts = loadU16(b, 14);
  s->openDocumentKind = loadU8(b, 16);
  s->freeRecords = loadU32(b, 17);
  return true;
}

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. Bits such as 0x0080 have no entry, and a caller that lists names will not show them.
const std::vector<FlagName>& statusFlagNames() {
  static const std::vector<FlagName> kFlags = {
      {0x0001, "medium", "storage medium present"},
      {0x0002, "fiscalized", "fiscalized"},
      {0x0004, "model-mismatch", "model data of the archive differs from the device memory"},
      {0x0008, "shift-open", "shift open"},
      {0x0010, "archive-ready", "archive ready"},
      {0x0020, "archive-closed", "archive closed"},
      {0x0040, "memory-failed", "device memory failed"},
      {0x1000, "printer-silent", "printer does not answer"},
      {0x2000, "paper-near-end", "paper near end"},
      {0x4000, "paper-out", "paper out"},
  };
  return kFlags;
}

bool decodeStatusAnswer(const Bytes& b, StatusAnswer* s) {
  // The factory number has no length field: it is whatever stands before the last 21 bytes, at
  // most 10 characters. An answer of 28 bytes therefore holds a number of 7 characters, and one of
  // 21 bytes an empty number.
  if (b.size() < kStatusSize || b.size() > kStatusSize + 10) return false;
  size_t n = b.size() - kStatusSize;
  s->factoryNumber = b.substr(0, n);
  return decodeStatus(b.substr(n), &s->status);
}

bool decodeShiftRecord(const Bytes& b, ShiftRecord* r) {
  if (b.size() != kShiftRecordSize) return false;
  r->openDocNumber = loadU32(b, 0);
  r->openTime = loadU32(b, 4);
  r->lastShiftDocNumber = loadU32(b, 8);
  r->closeTime = loadU32(b, 12);
  r->cashInDrawer = loadU64(b, 16);
  return true;
}

bool decodeShiftState(const Bytes& b, ShiftState* s) {
  if (b.size() != kShiftStateSize) return false;
  // Only the value 1 counts as open; any other byte reads as closed.
  s->open = loadU8(b, 0) == 1;
  s->shiftNumber = loadU16(b, 1);
  s->receipts = loadU16(b, 3);
  // The size check above leaves exactly 24 bytes from offset 5, the size decodeShiftRecord
  // demands.
  return decodeShiftRecord(b.substr(5), &s->record);
}

bool decodeModel(const Bytes& b, ModelInfo* m) {
  if (b.size() != kModelAnswerSize) return false;
  m->modelCode = loadU16(b, 0);
  m->factoryNumber = fieldText(b, 2, 10);
  m->modelName = fieldText(b, 12, 32);
  return true;
}

bool decodeDeviceInfo(const Bytes& b, DeviceInfo* d) {
  if (b.size() != kDeviceInfoSize) return false;
  // The three parts are kept as raw bytes, zeros included; versionText makes the version readable.
  d->version = b.substr(0, kVersionSize);
  d->constant = b.substr(kVersionSize, 8);
  d->key = b.substr(kVersionSize + 8, 16);
  return true;
}

// Bytes 2, 0, 15 give "2.0.15". A wrong length gives "?" instead of an error, so the result can be
// printed as it is.
std::string versionText(const Bytes& v) {
  if (v.size() != kVersionSize) return "?";
  return std::to_string(loadU8(v, 0)) + "." + std::to_string(loadU8(v, 1)) + "." +
         std::to_string(loadU8(v, 2));
}

bool decodeCycleCounters(const Bytes& b, Counters* c) {
  if (b.size() != kCycleCountersSize) return false;
  decodeCounterHeader(b, c);
  c->hasDrawer = true;
  c->cashInDrawer = loadU64(b, 26);
  // Blocks start at 34, after the 26-byte header and the 8-byte drawer sum. The last one starts at
  // 34 + 3 * 93 = 313 and ends at 406, the record size.
  for (int t = 0; t < 4; ++t) decodeOperation(b, 34 + kOperationCountersSize * t, true, &c->op[t]);
  return true;
}

bool decodeGrossTotals(const Bytes& b, Counters* c) {
  if (b.size() != kGrossTotalsSize) return false;
  decodeCounterHeader(b, c);
  // The drawer fields are reset by hand because the same Counters may have held cycle counters
  // before. The blocks here are 53 bytes long and carry no tax, so decodeOperation sets the tax
  // sums to 0.
  c->hasDrawer = false;
  c->cashInDrawer = 0;
  for (int t = 0; t < 4; ++t) decodeOperation(b, 26 + kOperationTotalsSize * t, false, &c->op[t]);
  return true;
}

// The first index is the operation type and the second the section counted from 0: sums[2][3]
// comes from offset 160 * 2 + 8 * 3 = 344.
bool decodeSectionTotals(const Bytes& b, uint64_t sums[4][kSectionCount]) {
  if (b.size() != 4 * kSectionTotalsSize) return false;
  for (size_t t = 0; t < 4; ++t)
    for (size_t s = 0; s < kSectionCount; ++s) sums[t][s] = loadU64(b, kSectionTotalsSize * t + 8 * s);
  return true;
}

// The position in the table is the type code, so the order must not change. The bound check keeps
// an unexpected code from the wire from reading outside the table.
const char* operationTypeName(unsigned type) {
  static const char* const kNames[] = {"sale", "purchase", "sale-return", "purchase-return"};
  return type < 4 ? kNames[type] : "other";
}

// The position is again the code, here with 0 for no document.
const char* documentTypeName(unsigned type) {
  static const char* const kNames[] = {"none",          "fiscalization", "shift closing",
                                       "receipt",       "archive closing", "cash deposit",
                                       "cash payout",   "shift opening"};
  return type < 8 ? kNames[type] : "unknown";
}

bool decodeCashier(const Bytes& b, CashierRecord* c) {
  if (b.size() != kCashierRecordSize) return false;
  c->number = loadU8(b, 0);
  c->rights = loadU16(b, 1);
  c->password = loadU32(b, 3);
  // The name field has 256 bytes, but only 255 are read or written. In encodeCashier the last byte
  // thus stays zero and ends even the longest name.
  c->name = fieldText(b, 7, 255);
  return true;
}

Bytes encodeCashier(const CashierRecord& c) {
  Bytes b(kCashierRecordSize, '\0');
  b[0] = static_cast<char>(c.number);
  coding::storeU16(b, 1, c.rights);
  coding::storeU32(b, 3, c.password);
  putField(b, 7, 255, c.name);
  return b;
}

const std::vector<RightName>& cashierRightNames() {
  static const std::vector<RightName> kRights = {
      {0x0001, "sale", "sale and purchase receipts, shift and cash documents"},
      {0x0002, "reports", "reports, shift and cash documents"},
      {0x0004, "settings", "clock, register and printer settings"},
      {0x0008, "fiscal", "fiscalization and archive closing"},
      {0x0010, "returns", "return receipts, shift and cash documents"},
      {0x0020, "serial", "factory number"},
      {0x0080, "tables", "section and discount entries"},
      {0x0100, "cashiers", "cashier entries"},
  };
  return kRights;
}

// Tries the text as a number first, then as a comma-separated list of words whose bits are joined:
// "sale,returns" gives 0x0001 | 0x0010 = 0x0011. The output is written only on success.
bool parseRights(const std::string& text, uint16_t* rights) {
  uint64_t v = 0;
  if (parseUnsigned(text, 0xFFFF, &v)) {
    *rights = static_cast<uint16_t>(v);
    return true;
  }
  uint16_t r = 0;
  size_t pos = 0;
  // The comparison includes the end position, so a trailing comma yields one more, empty word,
  // which is unknown and fails the whole text.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string word = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    bool known = false;
    if (word == "all") {
      // This mask is wider than the named rights: it also sets 0x0040 and 0x0200, which rightsText
      // then shows as "0x0240" after the names.
      r |= 0x03FF;
      known = true;
    } else if (word == "none") {
      known = true;
    }
    for (const RightName& n : cashierRightNames())
      if (word == n.name) {
        r |= n.bit;
        known = true;
      }
    if (!known) return false;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  *rights = r;
  return true;
}

std::string rightsText(uint16_t rights) {
  std::string out;
  // rest keeps the bits no name has claimed, so that none is hidden: 0x0041 gives "sale,0x0040". A
  // word of 0 gives "none".
  uint16_t rest = rights;
  for (const RightName& n : cashierRightNames())
    if (rights & n.bit) {
      if (!out.empty()) out += ",";
      out += n.name;
      rest = static_cast<uint16_t>(rest & ~n.bit);
    }
  if (rest != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", rest);
    out += (out.empty() ? "" : ",") + std::string(buf);
  }
  return out.empty() ? "none" : out;
}

bool decodeDiscount(const Bytes& b, DiscountRecord* d) {
  if (b.size() != kDiscountRecordSize) return false;
  d->number = loadU8(b, 0);
  // Kind and value are signed but travel as unsigned words of the same width, so negative values
  // survive the trip both ways through the casts.
  d->kind = static_cast<int32_t>(loadU32(b, 1));
  d->value = static_cast<int64_t>(loadU64(b, 5));
  d->name = fieldText(b, 13, 127);
  return true;
}

Bytes encodeDiscount(const DiscountRecord& d) {
  Bytes b(kDiscountRecordSize, '\0');
  b[0] = static_cast<char>(d.number);
  coding::storeU32(b, 1, static_cast<uint32_t>(d.kind));
  coding::storeU64(b, 5, static_cast<uint64_t>(d.value));
  // The name ends at offset 139, and the last byte of the 141-byte record stays zero.
  putField(b, 13, 127, d.name);
  return b;
}

// Negative kinds pass, as they mean an amount just like 0. A default record has kind 2 and value 0
// and is not usable.
bool discountUsable(const DiscountRecord& d) { return d.kind <= 1 && d.value >= 1; }

bool decodeSection(const Bytes& b, SectionRecord* s) {
  if (b.size() != kSectionRecordSize) return false;
  s->number = loadU8(b, 0);
  s->name = fieldText(b, 1, 126);
  return true;
}

Bytes encodeSection(const SectionRecord& s) {
  Bytes b(kSectionRecordSize, '\0');
  b[0] = static_cast<char>(s.number);
  // The name takes bytes 1 to 126; byte 127 is left zero.
  putField(b, 1, 126, s.name);
  return b;
}

// The length alone tells which form arrived. The struct is reset first, so flags and sums from an
// earlier answer cannot remain when a shorter one is decoded.
bool decodeCloseAnswer(const Bytes& b, CloseAnswer* a) {
  if (b.size() != 12 && b.size() != 14 && b.size() != 22 && b.size() != 32) return false;
  *a = CloseAnswer();
  a->docNumber = loadU32(b, 0);
  a->fiscalSign = loadU32(b, 4);
  a->dateTime = loadU32(b, 8);
  if (b.size() >= 14) {
    a->hasShift = true;
    a->shiftNumber = loadU16(b, 12);
  }
  // From offset 14 on, the 22-byte and 32-byte forms differ, so these tests need the exact size.
  // The shift number at 12 is shared by the three longer forms, hence the test for 14 or more
  // above.
  if (b.size() == 22) {
    a->hasDrawer = true;
    a->cashInDrawer = loadU64(b, 14);
  }
  if (b.size() == 32) {
    a->isReceipt = true;
    a->receiptNumber = loadU16(b, 14);
    a->total = static_cast<int64_t>(loadU64(b, 16));
    a->change = static_cast<int64_t>(loadU64(b, 24));
  }
  return true;
}

// One byte gives just the type and leaves the receipt fields at their defaults; isReceipt tells
// the two forms apart.
bool decodeDocumentState(const Bytes& b, DocumentState* s) {
  if (b.size() != 1 && b.size() != 14) return false;
  *s = DocumentState();
  s->type = loadU8(b, 0);
  if (b.size() == 14) {
    s->isReceipt = true;
    s->operationType = loadU8(b, 1);
    s->receiptNumber = loadU16(b, 2);
    s->operations = loadU16(b, 4);
    s->total = static_cast<int64_t>(loadU64(b, 6));
  }
  return true;
}

// Kind 3 is what decodeTaxItem reports when a definition carries no kind; parseTaxEntry does not
// produce it.
const char* taxKindName(unsigned kind) {
  static const char* const kNames[] = {"none", "included", "added", "undefined"};
  return kind < 4 ? kNames[kind] : "?";
}

bool parseTaxEntry(const std::string& text, TaxEntry* t, std::string* error) {
  // number:kind:rate:name; the name may hold further colons.
  size_t a = text.find(':');
  // A missing colon is passed along as npos, so one check of c covers all three. Searching from
  // npos + 1 would wrap round to 0 and find an earlier colon again.
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  size_t c = b == std::string::npos ? b : text.find(':', b + 1);
  if (c == std::string::npos) {
    *error = "a tax is NUMBER:KIND:RATE:NAME, e.g. 1:included:20.00:VAT 20%";
    return false;
  }
  // "1:included:20.00:VAT 20%" has its colons at 1, 10 and 16, which gives a kind of 8 characters
  // and a rate of 5. The fields are stored one by one as they pass, so after a failure the entry
  // may be partly filled.
  std::string num = text.substr(0, a), kind = text.substr(a + 1, b - a - 1),
              rate = text.substr(b + 1, c - b - 1), name = text.substr(c + 1);
  uint64_t v = 0;
  if (!parseUnsigned(num, 5, &v) || v < 1) {
    *error = "tax number must be 1 to 5: '" + num + "'";
    return false;
  }
  t->number = static_cast<uint8_t>(v);
  if (kind == "none" || kind == "0") {
    t->kind = 0;
  } else if (kind == "included" || kind == "1") {
    t->kind = 1;
  } else if (kind == "added" || kind == "2") {
    t->kind = 2;
  } else {
    *error = "tax kind must be none, included or added: '" + kind + "'";
    return false;
  }
  // The rate is kept in hundredths, so 20.00 becomes 2000; the limit of 9999 fits the 16-bit
  // field.
  if (!parseFixed(rate, 2, kTaxRateMax, &v)) {
    *error = "tax rate must be 0.00 to 99.99: '" + rate + "'";
    return false;
  }
  t->rate = static_cast<uint16_t>(v);
  if (!utf8ToWire(name, &t->name)) {
    *error = "tax name '" + name + "': code page 866 has no " + charOutside866(name);
    return false;
  }
  // The length is checked after conversion, when each character is one byte. In UTF-8 a Cyrillic
  // letter takes two, so checking the typed text would refuse names that fit.
  if (t->name.empty() || t->name.size() > 30) {
    *error = "tax name must be 1 to 30 characters of code page 866: '" + name + "'";
    return false;
  }
  return true;
}

// The tax number is not sent as a field but as the choice of outer tag: number 1 takes the first
// definition tag and number 5 the fourth after it. The number must be 1 to 5, or the tag falls
// outside that range.
Bytes taxItem(const TaxEntry& t) {
  Bytes rate;
  coding::putU16(rate, t.rate);
  Bytes inner = tlvItem(tag::kTaxKind, Bytes(1, static_cast<char>(t.kind))) +
                tlvItem(tag::kTaxRate, rate) + tlvItem(tag::kTaxName, t.name);
  return tlvItem(static_cast<uint16_t>(tag::kTaxDefinitionFirst + t.number - 1), inner);
}

bool decodeTaxItem(const TlvItem& item, TaxEntry* t) {
  if (item.tag < tag::kTaxDefinitionFirst || item.tag > tag::kTaxDefinitionFirst + 4) return false;
  std::vector<TlvItem> inner;
  if (!parseTlvList(item.value, &inner) || inner.empty()) return false;
  *t = TaxEntry();
  t->number = static_cast<uint8_t>(item.tag - tag::kTaxDefinitionFirst + 1);
  // Stays if the list has no kind item, so a missing kind is not taken for "none", which is 0.
  t->kind = 3;
  for (const TlvItem& i : inner) {
    // The mask keeps the kind within the four names of taxKindName. Items may come in any order,
    // unknown tags are passed over, and a repeated tag replaces the earlier value.
    if (i.tag == tag::kTaxKind) t->kind = readU8(i.value) & 3;
    else if (i.tag == tag::kTaxRate) t->rate = readU16(i.value) & 0x3FFF;
    else if (i.tag == tag::kTaxName) t->name = i.value;
  }
  return true;
}

// Takes the fields in any order; a repeated field replaces the earlier one. The item is reset once
// the text has been split, and a later failure can leave it partly filled, so it is to be used
// only after true.
bool parseReceiptItem(const std::string& text, ReceiptItemText* item, std::string* error) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!splitPairs(text, &pairs, error)) return false;
  *item = ReceiptItemText();
  // The default price is 0, so the value alone cannot show whether a price was given.
  bool hasPrice = false, hasQty = false;
  for (const auto& kv : pairs) {
    const std::string& k = kv.first;
    const std::string& v = kv.second;
    uint64_t n = 0;
    // Converts the current value to code page 866 and then limits its size, so max counts
    // characters of that code page and not bytes of UTF-8.
    auto text866 = [&](std::string* out, size_t max) {
      if (!utf8ToWire(v, out)) {
        *error = k + ": code page 866 has no " + charOutside866(v);
        return false;
      }
      if (out->size() > max) {
        *error = k + " must be at most " + std::to_string(max) + " characters of code page 866";
        return false;
      }
      return true;
    };
    if (k == "name") {
      if (!text866(&item->name, 127)) return false;
    } else if (k == "price") {
      if (!parseMoney(v, &item->price)) {
        *error = "bad price '" + v + "' (write money as 45.00)";
        return false;
      }
      hasPrice = true;
    } else if (k == "qty") {
      if (!parseQuantity(v, &item->quantity) || item->quantity.mantissa == 0) {
        *error = "bad quantity '" + v + "' (write 2 or 1.5, above 0)";
        return false;
      }
      hasQty = true;
    } else if (k == "tax") {
      if (!parseUnsigned(v, 5, &n) || n < 1) {
        *error = "tax must be 1 to 5: '" + v + "'";
        return false;
      }
      item->tax = static_cast<uint8_t>(n);
    } else if (k == "section") {
      if (!parseUnsigned(v, 20, &n) || n < 1) {
        *error = "section must be 1 to 20: '" + v + "'";
        return false;
      }
      item->section = static_cast<uint8_t>(n);
    } else if (k == "discount") {
      if (!parseUnsigned(v, 20, &n) || n < 1) {
        *error = "discount must be 1 to 20: '" + v + "'";
        return false;
      }
      item->discount = static_cast<uint8_t>(n);
    } else if (k == "discount-sum") {
      if (!parseMoney(v, &item->discountSum)) {
        *error = "bad discount-sum '" + v + "' (write money as 5.00)";
        return false;
      }
      item->hasDiscountSum = true;
    } else if (k == "code") {
      if (!text866(&item->code, 127)) return false;
    } else if (k == "unit") {
      if (!text866(&item->unit, 15)) return false;
    } else if (k == "text") {
      if (!text866(&item->text, 127)) return false;
    } else {
      *error = "unknown item field '" + k + "'";
      return false;
    }
  }
  // A tax of 0 can only mean that the field was missing, since the parser accepts 1 to 5.
  if (item->name.empty() || !hasPrice || !hasQty || item->tax == 0) {
    *error = "an item needs name, price, qty and tax";
    return false;
  }
  if (item->discount != 0 && item->hasDiscountSum) {
    *error = "give discount=N or discount-sum=..., not both";
    return false;
  }
  return true;
}

// Packs the fields as inner items and wraps them in one operation item. Name, price, quantity and
// tax are written even when empty or zero, so the item should come from a successful
// parseReceiptItem. Price and discount sum are cast to unsigned and must not be negative.
Bytes receiptItem(const ReceiptItemText& item) {
  Bytes inner = tlvItem(tag::kOperationName, item.name);
  inner += tlvItem(tag::kPrice, vln(static_cast<uint64_t>(item.price)));
  inner += tlvItem(tag::kQuantity, fvln(item.quantity));
  inner += tlvItem(tag::kTaxNumber, Bytes(1, static_cast<char>(item.tax)));
  if (item.section != 0) inner += tlvItem(tag::kSectionNumber, Bytes(1, static_cast<char>(item.section)));
  if (item.discount != 0) inner += tlvItem(tag::kDiscountNumber, Bytes(1, static_cast<char>(item.discount)));
  // Sent by its flag and not by its value, so a given sum is told apart from none at all.
  if (item.hasDiscountSum) inner += tlvItem(tag::kDiscountSum, vln(static_cast<uint64_t>(item.discountSum)));
  if (!item.code.empty()) inner += tlvItem(tag::kGoodsCode, item.code);
  if (!item.unit.empty()) inner += tlvItem(tag::kUnit, item.unit);
  if (!item.text.empty()) inner += tlvItem(tag::kExtraText, item.text);
  return tlvItem(tag::kOperation, inner);
}

const char* tagName(uint16_t tag) {
  switch (tag) {
    case tag::kAddress: return "address";
    case tag::kDateTime: return "registration time";
    case tag::kInn: return "INN";
    case tag::kRegNumber: return "registration number";
    case tag::kFiscalStorageNumber: return "fiscal storage number";
    case tag::kUserName: return "user";
    case tag::kSettlementPlace: return "place";
    case tag::kCashierName: return "cashier name";
    case tag::kCashPayment: return "cash payment";
    case tag::kCardPayment: return "card payment";
    case tag::kOperation: return "receipt operation";
    default: break;
  }
  // The five tax definitions have consecutive tags, one per tax number, so they are tested as a
  // range after the single tags.
  if (tag >= tag::kTaxDefinitionFirst && tag < tag::kTaxDefinitionFirst + 5) return "tax definition";
  return "";
}

}  // namespace frhost
