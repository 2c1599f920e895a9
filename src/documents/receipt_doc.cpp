/*
 * Carries a cash receipt from opening through operations and payment to its printed and stored
 * forms. applyOpenData sets the operation type and numbers, addTag checks one operation at a time
 * and adds it to running sums, and finish splits the payment into cash, card and change.
 * Operations hold pointers into the receipt's own section, tax and discount maps, so whatever
 * copies or rebuilds a receipt has to keep those pointers inside the same object. setStoredTag
 * takes the other way in, filling the fields from stored items instead of host commands.
 */
#include "documents/receipt_doc.h"

#include <cstdio>

#include "core/coding.h"
#include "core/status.h"
#include "core/system.h"
#include "documents/doc_text.h"

namespace {

// Payment data of the closing command: cash, then card, 8 bytes each.
constexpr size_t kPaymentSize = 16;

// The same record in the other map: operations of a copy refer to the
// copy's own records.
template <typename Map>
const typename Map::mapped_type* rebind(const Map& from, const Map& to,
                                        const typename Map::mapped_type* p) {
  if (!p) return nullptr;
  // The pointer carries no key, so the record is found by its address in the source map and its
  // key is then looked up in the target map. A pointer that belongs to neither map gives null.
  for (const auto& entry : from) {
    if (&entry.second == p) {
      auto it = to.find(entry.first);
      return it == to.end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

// Amounts of a receipt are kopecks.
Decimal kopecks(const Decimal& d) { return d.scale() == 100 ? d : d.rescaled(100); }

}  // namespace

ReceiptDoc::ReceiptDoc(const std::shared_ptr<const ModelData>& model,
                       const std::shared_ptr<const RegData>& reg, const Cashier& cashier)
    : BaseWorkDocument(DocumentType::Receipt, model, reg, cashier) {}

ReceiptDoc::~ReceiptDoc() = default;

bool ReceiptDoc::isComplete() const {
  // The receipt number stays 0 until applyOpenData or a stored item sets it, so a receipt that was
  // never opened is not complete.
  return BaseWorkDocument::isComplete() && receiptNumber_ != 0;
}

std::shared_ptr<BaseDocument> ReceiptDoc::clone() const {
  // The new object starts without data records; copyTo then carries over the state, including
  // pointers redirected to the new object's maps.
  auto c = std::make_shared<ReceiptDoc>(nullptr, nullptr, cashier());
  copyTo(c.get());
  return c;
}

const std::string& ReceiptDoc::typeName() const {
  static const std::string kNames[] = {
      cp866::fromUtf8("ПРОДАЖА"), cp866::fromUtf8("ПОКУПКА"),
      cp866::fromUtf8("ВОЗВРАТ ПРОДАЖИ"), cp866::fromUtf8("ВОЗВРАТ ПОКУПКИ")};
  static const std::string kNone;
  // The bound also covers the not-set value 15, which would otherwise index past the four names;
  // such a type prints as an empty name.
  return operationType_ < 4 ? kNames[operationType_] : kNone;
}

std::string ReceiptDoc::title() const {
  static const std::string kIncome = cp866::fromUtf8("ФИСКАЛЬНЫЙ КАССОВЫЙ ЧЕК НА ТОВАРЫ (УСЛУГИ)");
  static const std::string kOut = cp866::fromUtf8("ФИСКАЛЬНЫЙ КАССОВЫЙ ЧЕК ВЫДАЧИ СРЕДСТВ");
  // The grouping follows the direction of the money and not the sale or purchase pair: 0 and 3
  // bring money in, 1 and 2 pay it out, the same split as isIncome.
  switch (operationType_) {
    case 0:
    case 3:
      return kIncome;
    case 1:
    case 2:
      return kOut;
    default:
      return std::string();
  }
}

std::string ReceiptDoc::printHeader() const {
  static const std::string kReceipt = cp866::fromUtf8(" ЧЕК ");
  static const std::string kShift = cp866::fromUtf8("\tСМЕНА ");
  return baseHeader() + doctext::line(typeName() + kReceipt + doctext::number(receiptNumber_) +
                                          kShift + doctext::number(cycleNumber()),
                                      doctext::kSmall, doctext::kLeft);
}

// Undoes the subtraction made in finish. With a total of 800.00 and 1000.00 handed over, cash_ is
// 800.00 and change_ 200.00, so this gives 1000.00 again. If the sum does not fit, the cash kept
// is given alone.
Decimal ReceiptDoc::tendered() const {
  Decimal t;
  if (!Decimal::checkedAdd(cash_, change_, &t)) return cash_;
  return t;
}

std::string ReceiptDoc::taxLines() const {
  std::string text;
  for (const auto& entry : taxes_) {
    auto sum = taxSums_.find(entry.first);
    // taxes_ can hold a record that was loaded for an operation refused afterwards. It has no sum,
    // so it gets no line.
    if (sum == taxSums_.end()) continue;
    if (!text.empty()) text += "\n";
    text += entry.second.label() + "\t" + doctext::amount(sum->second);
  }
  return text;
}

std::string ReceiptDoc::printBody(bool cut) const {
  static const std::string kTotal = cp866::fromUtf8("ИТОГО\t");
  static const std::string kCash = cp866::fromUtf8("НАЛИЧНЫМИ\t");
  static const std::string kCard = cp866::fromUtf8("БЕЗНАЛИЧНЫМИ\t");
  static const std::string kChange = cp866::fromUtf8("СДАЧА\t");
  std::string out =
      doctext::line(kTotal + doctext::amount(total_), doctext::kBig, doctext::kLeftDouble);
  const Decimal paid = tendered();
  // Payment lines with a zero amount are left out here, whereas tapeTotals prints the cash and
  // card lines even when they are zero.
  if (paid.value() > 0) {
    out += doctext::line(kCash + doctext::amount(paid), doctext::kSmall, doctext::kLeft);
  }
  if (cashless_.value() > 0) {
    out += doctext::line(kCard + doctext::amount(cashless_), doctext::kSmall, doctext::kLeft);
  }
  if (change_.value() > 0) {
    out += doctext::line(kChange + doctext::amount(change_), doctext::kBig, doctext::kLeftDouble);
  }
  for (const auto& entry : taxes_) {
    auto sum = taxSums_.find(entry.first);
    if (sum == taxSums_.end()) continue;
    out += doctext::line(entry.second.label() + "\t" + doctext::amount(sum->second),
                         doctext::kSmall, doctext::kLeft);
  }
  out += "\n";
  out += baseBody(cut);
  return out;
}

std::string ReceiptDoc::tapeHead() const {
  static const std::string kCashier = cp866::fromUtf8("КАССИР\t");
  static const std::string kReceipt = cp866::fromUtf8(" ЧЕК ");
  static const std::string kDocNo = cp866::fromUtf8("\tФД ");
  return doctext::lines(kCashier + cashier().name + "\n" + typeName() + kReceipt +
                            doctext::number(receiptNumber_) + kDocNo +
                            doctext::number(docNumber()),
                        doctext::kSmall, doctext::kLeft);
}

std::string ReceiptDoc::tapeTotals() const {
  static const std::string kTotal = cp866::fromUtf8("ИТОГО\t");
  static const std::string kCash = cp866::fromUtf8("НАЛИЧНЫМИ\t");
  static const std::string kCard = cp866::fromUtf8("БЕЗНАЛИЧНЫМИ\t");
  static const std::string kDate = cp866::fromUtf8("ДАТА\t");
  std::string text = kTotal + doctext::amount(total_) + "\n" + kCash +
                     doctext::amount(tendered()) + "\n" + kCard + doctext::amount(cashless_) +
                     "\n";
  const std::string taxes = taxLines();
  // taxLines ends without a line feed and may be empty, so the feed is added only when there is
  // text; otherwise the tape would show a blank line before the date.
  if (!taxes.empty()) text += taxes + "\n";
  text += kDate + doctext::dateTime(dateTime());
  return doctext::lines(text, doctext::kSmall, doctext::kLeft);
}

BaseDocument* ReceiptDoc::copyTo(BaseDocument* other) const {
  BaseDocument* o = BaseWorkDocument::copyTo(other);
  auto* r = dynamic_cast<ReceiptDoc*>(o);
  // If the target is not a receipt, only the base part has been copied, and the base result is
  // returned as it is. Copying onto itself also stops here.
  if (!r || r == this) return o;
  r->operationType_ = operationType_;
  r->receiptNumber_ = receiptNumber_;
  r->total_ = total_;
  r->cash_ = cash_;
  r->cashless_ = cashless_;
  r->sections_ = sections_;
  r->taxes_ = taxes_;
  r->discounts_ = discounts_;
  r->taxSums_ = taxSums_;
  r->usedBytes_ = usedBytes_;
  r->operations_ = operations_;
  // The copied operations still point into the source's maps and would dangle once the source is
  // destroyed. Each pointer is moved to the record with the same number in the target, which is
  // why the three maps have to be copied before this loop.
  for (ReceiptOperation& op : r->operations_) {
    op.setSection(rebind(sections_, r->sections_, op.section()));
    op.setTax(rebind(taxes_, r->taxes_, op.tax()));
    op.setDiscount(rebind(discounts_, r->discounts_, op.discount()));
  }
  return o;
}

// The first byte of the opening data is the operation type, and the rest goes to the base class.
// Empty data or a type above 3 is refused before the base class sees anything.
ResultCode ReceiptDoc::applyOpenData(const std::string& data) {
  if (data.empty()) return RES_BAD_OPERATION_TYPE;
  operationType_ = static_cast<uint8_t>(data[0]);
  if (operationType_ > kMaxOperationType) return RES_BAD_OPERATION_TYPE;
  setCycleNumber(FrStatus::shiftNumber());
  const ResultCode r = BaseWorkDocument::applyOpenData(data.substr(1));
  // The byte count starts at the size of the base fields, so the room checks in addTag cover these
  // together with the operations.
  if (r == RES_OK) usedBytes_ = static_cast<uint16_t>(baseImage().size());
  const uint16_t rights = cashier().rights;
  // Sales and purchases need one right, both kinds of return the other. A missing right is
  // reported in place of whatever result the base class gave.
  if (((operationType_ == 0 || operationType_ == 1) && !(rights & Cashier::kRightSales)) ||
      ((operationType_ == 2 || operationType_ == 3) && !(rights & Cashier::kRightReturns))) {
    return RES_NO_RIGHT;
  }
  // Numbering restarts with the shift: with 0 receipts counted so far this one is number 1.
  receiptNumber_ = static_cast<uint16_t>(FrStatus::shiftReceipts() + 1);
  return r;
}

ResultCode ReceiptDoc::useSection(uint8_t number, ReceiptOperation& op) {
  // Section 0 from the host means section 1, the same one addTag picks when no section was sent.
  if (number == 0) number = 1;
  auto it = sections_.find(number);
  // The table is read only on the first use of a section in this receipt. Later operations share
  // that record, so they all refer to the same section data even if the table changes meanwhile.
  if (it == sections_.end()) {
    Section s;
    if (!SectionTable::read(number, &s) || !s.isValid()) return RES_BAD_SECTION;
    it = sections_.emplace(number, s).first;
  }
  op.setSection(&it->second);
  return RES_OK;
}

ResultCode ReceiptDoc::applyOperationItem(const Tlv& item, ReceiptOperation& op) {
  switch (item.tag()) {
    case tag::kQuantity:
      op.setQuantity(item.toFvln());
      return RES_OK;
    case tag::kOperationName:
      op.setName(item.value());
      return RES_OK;
    case tag::kPrice:
      op.setPrice(Decimal(100, item.toVln()));
      return RES_OK;
    case tag::kGoodsCode:
      op.setCode(item.value());
      return RES_OK;
    case tag::kExtraText:
      op.setExtraText(item.value());
      return RES_OK;
    case tag::kUnit:
      op.setUnit(item.value());
      return RES_OK;
    case tag::kDiscountSum:
      op.setDiscountAmount(Decimal(100, item.toVln()));
      return RES_OK;
    case tag::kTaxNumber: {
      const uint8_t n = item.toU8();
      op.setTaxNumber(n);
      if (n < 1 || n > 5) return RES_BAD_TAX;
      auto it = taxes_.find(n);
      if (it == taxes_.end()) {
        // Tax numbers run from 1 to 5 while the registration data is indexed from 0, so tax 1 is
        // read at index 0. Like a section, the definition is loaded once per receipt and then
        // shared.
        TaxDefinition def = TaxDefinition::fromRegistration(reg(), n - 1);
        if (!def.isValid()) return RES_BAD_TAX;
        it = taxes_.emplace(n, def).first;
      }
      op.setTax(&it->second);
      return RES_OK;
    }
    case tag::kSectionNumber:
      return useSection(item.toU8(), op);
    case tag::kDiscountNumber: {
      const uint8_t n = item.toU8();
      auto it = discounts_.find(n);
      if (it == discounts_.end()) {
        Discount d;
        if (!DiscountTable::read(n, &d) || !d.isValid()) return RES_BAD_DISCOUNT;
        it = discounts_.emplace(n, d).first;
      }
      op.setDiscount(&it->second);
      return RES_OK;
    }
    default:
      std::printf("UNKNOWN TAG %u %s\n", static_cast<unsigned>(item.tag()),
                  hexText(item.value()).c_str());
      return RES_BAD_DATA;
  }
}

ResultCode ReceiptDoc::addTag(const Tlv& item, std::string& answerText) {
  answerText.clear();
  // An early check on the size as received, before any parsing. The size as stored can differ and
  // is checked again below.
  if (usedBytes_ + item.valueLength() + 3 >= kOperationRoom) return RES_DATA_TOO_LONG;
  if (item.tag() != tag::kOperation) return RES_TAG_REFUSED;
  // 19: an operation item holding no item, or bytes that are not items.
  bool whole = false;
  const TlvList list = item.toList(&whole);
  if (!whole) return RES_AUTH_FORMAT;

  // The operation is built in a local object, so a refusal at any later step leaves the list, the
  // sums and the byte count as they were. Section, tax and discount records already loaded stay in
  // the maps.
  ReceiptOperation op;
  bool priced = false;  // a price of 0 counts when it is sent
  for (const Tlv& t : list) {
    const ResultCode r = applyOperationItem(t, op);
    if (r != RES_OK) return r;
    if (t.tag() == tag::kPrice) priced = true;
  }
  if (!op.section()) {
    const ResultCode r = useSection(1, op);
    if (r != RES_OK) return r;
  }
  if (!priced || !op.isValid()) return RES_OPERATION_INCOMPLETE;

  // Count what will be stored, so that an accepted operation always leaves
  // the receipt storable.
  const size_t stored = op.toTlv().size();
  // The room is 24576 bytes, and filling it exactly is allowed. This bound also keeps the new
  // count within the 16 bits of usedBytes_.
  if (usedBytes_ + stored > kOperationRoom) return RES_DATA_TOO_LONG;

  // No sum may wrap: compute all three before changing anything.
  Decimal amount, newTax;
  countOperation(op, &amount, &newTax);
  const uint8_t sectionNo = op.section()->number;
  // newSection starts as this operation's amount, just as newTax starts as its tax; the additions
  // below apply only when the section or tax already has a sum. A first operation therefore opens
  // its entry with its own figures.
  Decimal newTotal, newSection = amount;
  if (!Decimal::checkedAdd(total_, amount, &newTotal)) return RES_OPERATION_INCOMPLETE;
  auto tax = taxSums_.find(op.taxNumber());
  if (tax != taxSums_.end() && !Decimal::checkedAdd(tax->second, newTax, &newTax)) {
    return RES_OPERATION_INCOMPLETE;
  }
  auto sec = sectionSums_.find(sectionNo);
  if (sec != sectionSums_.end() && !Decimal::checkedAdd(sec->second, amount, &newSection)) {
    return RES_OPERATION_INCOMPLETE;
  }

  // Nothing below can refuse the operation, so the count, the sums and the list change together.
  usedBytes_ = static_cast<uint16_t>(usedBytes_ + stored);
  total_ = newTotal;
  taxSums_[op.taxNumber()] = newTax;
  sectionSums_[sectionNo] = newSection;
  operations_.push_back(op);
  answerText = operations_.back().printLines();
  return RES_OK;
}

ResultCode ReceiptDoc::finish(uint32_t now, const std::string& /*key*/, const std::string& data,
                              uint16_t& missingTag) {
  if (ResultCode r = finishBase(now, missingTag); r != RES_OK) return r;
  // The length tells which amount is missing: up to 7 bytes cannot hold the cash amount, and any
  // other length except 16 is reported as a missing card amount.
  if (data.size() <= 7) return tagMissing(missingTag, tag::kCashPayment);
  if (data.size() != kPaymentSize) return tagMissing(missingTag, tag::kCardPayment);
  if (operations_.empty()) return tagMissing(missingTag, tag::kOperation);
  if (operationType_ > kMaxOperationType) return RES_BAD_OPERATION_TYPE;

  const int64_t cashIn = static_cast<int64_t>(coding::loadU64(data, 0));
  const int64_t cardIn = static_cast<int64_t>(coding::loadU64(data, 8));
  cash_ = Decimal(100, cashIn);
  cashless_ = Decimal(100, cardIn);
  // Negative amounts, and two amounts whose sum does not fit, are refused.
  if (cashIn < 0 || cardIn < 0) return RES_AMOUNT_OUT_OF_RANGE;
  int64_t paid = 0;
  if (__builtin_add_overflow(cashIn, cardIn, &paid)) return RES_AMOUNT_OUT_OF_RANGE;

  const int64_t total = total_.value();
  // Two zero amounts mean exact payment in cash: a total of 500.00 is then recorded as 500.00 cash
  // with no change.
  if (paid == 0) {
    cash_ = total_;
    paid = total;
  }
  if (paid < total) return RES_PAYMENT_SHORT;
  // Change is given from cash only, so the card part may not exceed the total. This also
  // guarantees that the cash covers the change computed below, and it stops a negative total,
  // since the card amount is at least 0.
  if (cashless_.value() > total) return RES_AMOUNT_OUT_OF_RANGE;
  if (isIncome()) {
    if (total > kMaxIncomeTotal) return RES_AMOUNT_OUT_OF_RANGE;
  } else {
    // Paying money out allows no change: with the shortage check above, the payment has to equal
    // the total exactly, and the drawer has to hold the cash part.
    if (paid > total) return RES_AMOUNT_OUT_OF_RANGE;
    if (static_cast<uint64_t>(cash_.value()) > FrStatus::cashInDrawer()) return RES_NO_CASH;
  }
  change_ = Decimal(100, 0);
  // cash_ becomes what stays in the drawer. For a total of 1000.00 paid with 600.00 by card and
  // 500.00 in cash, paid is 1100.00, the change is 100.00 and cash_ drops to 400.00.
  if (isIncome() && paid > total) {
    change_ = Decimal(100, paid - total);
    cash_ = Decimal(100, cash_.value() - change_.value());
  }
  return RES_OK;
}

std::string ReceiptDoc::closeAnswer() const {
  // The receipt's own fields follow the common part in a fixed order: shift number, receipt
  // number, total, change. The receiver reads them by position, so the order and widths are part
  // of the protocol.
  std::string out = baseCloseAnswer();
  coding::putU16(out, cycleNumber());
  coding::putU16(out, receiptNumber_);
  coding::putU64(out, static_cast<uint64_t>(total_.value()));
  coding::putU64(out, static_cast<uint64_t>(change_.value()));
  return out;
}

// The state of an open receipt in fixed order: document type, operation type, receipt number,
// number of accepted operations and running total in kopecks.
std::string ReceiptDoc::stateAnswer() const {
  std::string out(1, static_cast<char>(typeCode()));
  coding::putU8(out, operationType_);
  coding::putU16(out, receiptNumber_);
  coding::putU16(out, static_cast<uint16_t>(operations_.size()));
  coding::putU64(out, static_cast<uint64_t>(total_.value()));
  return out;
}

void ReceiptDoc::setStoredTag(const Tlv& item) {
  const uint16_t tag = item.tag();
  if (tag == tag::kOperation) {
    ReceiptOperation op;
    uint8_t sectionNo = 0, taxNo = 0;
    op.setStorageTag(item, &sectionNo, &taxNo);
    auto sec = sections_.find(sectionNo);
    // An operation item carries only section and tax numbers. If a record has not been read yet, a
    // placeholder is put in the map so that the operation has something to point at.
    if (sec == sections_.end()) {
      Section s;
      s.number = sectionNo;
      sec = sections_.emplace(sectionNo, s).first;
    }
    auto tax = taxes_.find(taxNo);
    if (tax == taxes_.end()) tax = taxes_.emplace(taxNo, TaxDefinition()).first;
    op.setSection(&sec->second);
    op.setTax(&tax->second);
    operations_.push_back(op);
    return;
  }
  if (tag == tag::kSection) {
    Section s;
    // Assigning to an existing entry keeps its map node, so operations already pointing at a
    // placeholder see the full record from here on.
    if (s.fromTlv(item)) sections_[s.number] = s;
    return;
  }
  if (tag >= tag::kTaxDefinitionFirst && tag <= tag::kTaxDefinitionLast) {
    TaxDefinition def;
    int index = 0;
    Decimal sum;
    if (!def.fromTlv(item, &index, &sum)) return;
    // Stored tax items are indexed from 0 and the map is keyed from 1; taxItems makes the opposite
    // shift when writing.
    const uint8_t n = static_cast<uint8_t>(index + 1);
    taxes_[n] = def;
    taxSums_.emplace(n, sum);  // an entry already there stays
    return;
  }
  switch (tag) {
    case tag::kReceiptTotal:
      total_ = Decimal(100, item.toVln());
      return;
    case tag::kCashPayment:
      cash_ = Decimal(100, item.toVln());
      return;
    case tag::kCardPayment:
      cashless_ = Decimal(100, item.toVln());
      return;
    case tag::kReceiptNumber:
      receiptNumber_ = item.toU16();
      return;
    case tag::kOperationType:
      operationType_ = item.toU8();
      return;
    default:
      // Items not handled above belong to the base class, among them the shift number that image()
      // writes.
      BaseWorkDocument::setStoredTag(item);
      return;
  }
}

std::string ReceiptDoc::serialize() const { return image(fiscalSign()); }

std::string ReceiptDoc::image(uint32_t fiscalSignItem) const {
  std::string out = baseImage(fiscalSignItem);
  Tlv t;
  t.setU16(tag::kReceiptNumber, receiptNumber_);
  out += t.encode();
  t.setVln(tag::kReceiptTotal, static_cast<uint64_t>(total_.value()));
  out += t.encode();
  // Cash and card items are written only when positive. A receipt rebuilt without them keeps the
  // initial 0, so the amounts read back the same.
  if (cash_.value() > 0) {
    t.setVln(tag::kCashPayment, static_cast<uint64_t>(cash_.value()));
    out += t.encode();
  }
  if (cashless_.value() > 0) {
    t.setVln(tag::kCardPayment, static_cast<uint64_t>(cashless_.value()));
    out += t.encode();
  }
  t.setU16(tag::kCycleNumber, cycleNumber());
  out += t.encode();
  t.setU8(tag::kOperationType, operationType_);
  out += t.encode();
  return out;
}

uint32_t ReceiptDoc::maxSize() const { return kMaxSize; }

// The image as it is before the sign exists (its fiscal sign item 0), so
// that computing the sign again, or verifying it, seals the same bytes.
std::string ReceiptDoc::signData() const {
  std::string out = image(0);
  // The registration check value is appended to the signed bytes but is not part of the stored
  // image, so whoever verifies the sign needs the same registration record.
  coding::putU32(out, reg().checkValue());
  return out;
}

std::string ReceiptDoc::taxItems() const {
  std::string out;
  for (const auto& entry : taxes_) {
    auto sum = taxSums_.find(entry.first);
    // A tax record without a sum is still written, with a sum of 0, so every definition in the map
    // reaches the stored data.
    const Decimal s = sum == taxSums_.end() ? Decimal(100, 0) : sum->second;
    out += entry.second.toTlv(entry.first - 1, s).encode();
  }
  return out;
}

std::string ReceiptDoc::sectionItems() const {
  std::string out;
  for (const auto& entry : sections_) out += entry.second.toTlv().encode();
  return out;
}

std::string ReceiptDoc::firstOperationItem() {
  // Starts the walk over the operations. The position is a member, so one receipt supports one
  // walk at a time, and calling this again starts over.
  nextOperation_ = 0;
  if (operations_.empty()) return std::string();
  return operations_[0].toTlv();
}

std::string ReceiptDoc::nextOperationItem() {
  // A position of -1 means no walk is active, either before firstOperationItem or after the end.
  // With two operations, the first call gives item 0, the next gives item 1, and the one after
  // gives "" and sets -1; further calls keep giving "".
  if (nextOperation_ < 0) return std::string();
  ++nextOperation_;
  if (static_cast<size_t>(nextOperation_) >= operations_.size()) {
    nextOperation_ = -1;
    return std::string();
  }
  return operations_[static_cast<size_t>(nextOperation_)].toTlv();
}

// addTag and operationSums both go through this function, which is what makes the recomputed sums
// comparable with the running ones. A change of the rule belongs here and not in either caller.
void ReceiptDoc::countOperation(const ReceiptOperation& op, Decimal* amount, Decimal* tax) {
  *amount = kopecks(op.amount());
  // A tax-free operation stores no tax sum item; its tax sum is its amount.
  *tax = kopecks(op.taxSum());
}

namespace {
// Clamps negative values to 0, because a direct cast to unsigned would turn -1 into a huge number.
uint64_t unscaled(const Decimal& d) { return d.value() > 0 ? static_cast<uint64_t>(d.value()) : 0; }
}  // namespace

ReceiptAmounts ReceiptDoc::operationSums() const {
  ReceiptAmounts a;
  a.type = operationType_;
  a.cash = unscaled(cash_);
  a.electronic = unscaled(cashless_);
  // Sums are merged by section number first, and the ordered map then yields them ascending.
  // countedAmounts lists its sections in the same order, so the two results can be compared entry
  // by entry.
  std::map<uint8_t, uint64_t> sections;
  for (const ReceiptOperation& op : operations_) {
    Decimal amount, tax;
    countOperation(op, &amount, &tax);
    a.total += unscaled(amount);
    if (op.taxNumber() >= 1 && op.taxNumber() <= 5) a.taxSums[op.taxNumber() - 1] += unscaled(tax);
    if (op.section() != nullptr) sections[op.section()->number] += unscaled(amount);
  }
  for (const auto& s : sections) a.sectionSums.emplace_back(s.first, s.second);
  return a;
}

ReceiptAmounts ReceiptDoc::countedAmounts() const {
  ReceiptAmounts a;
  a.type = operationType_;
  a.total = unscaled(total_);
  a.cash = unscaled(cash_);
  a.electronic = unscaled(cashless_);
  // Tax n goes to slot n - 1, so tax 5 fills slot 4. Numbers outside 1 to 5 have no slot and are
  // skipped, as in operationSums.
  for (const auto& t : taxSums_)
    if (t.first >= 1 && t.first <= 5) a.taxSums[t.first - 1] = unscaled(t.second);
  for (const auto& s : sectionSums_) a.sectionSums.emplace_back(s.first, unscaled(s.second));
  return a;
}
