#include "documents/cash_ctrl_document.h"

#include "core/coding.h"
#include "core/status.h"
#include "documents/doc_text.h"

namespace {
// The closing data is one 64-bit amount and nothing else; finish checks this size before loading
// from offset 0.
constexpr size_t kCloseDataSize = 8;
}  // namespace

CashCtrlDocument::CashCtrlDocument(bool deposit, const std::shared_ptr<const ModelData>& model,
                                   const std::shared_ptr<const RegData>& reg,
                                   const Cashier& cashier)
    : BaseWorkDocument(deposit ? DocumentType::CashIn : DocumentType::CashOut, model, reg,
                       cashier) {}

CashCtrlDocument::~CashCtrlDocument() = default;

bool CashCtrlDocument::isComplete() const {
  // The amount stays zero until finish or setStoredTag fills it, so a document that was never
  // closed does not count as complete and finalize refuses it.
  return BaseWorkDocument::isComplete() && amount_.value() > 0;
}

std::shared_ptr<BaseDocument> CashCtrlDocument::clone() const {
  // The direction has to be given here: copyTo hands over the amount only when both types match.
  auto c = std::make_shared<CashCtrlDocument>(isDeposit(), nullptr, nullptr, cashier());
  copyTo(c.get());
  return c;
}

std::string CashCtrlDocument::title() const {
  static const std::string kDeposit = cp866::fromUtf8("Внесение");
  static const std::string kPayout = cp866::fromUtf8("Выплата");
  return isDeposit() ? kDeposit : kPayout;
}

std::string CashCtrlDocument::printHeader() const {
  static const std::string kShift = cp866::fromUtf8("\nСМЕНА\t");
  return baseHeader() +
         doctext::line(kShift + doctext::number(cycleNumber()), doctext::kSmall, doctext::kLeft);
}

std::string CashCtrlDocument::printBody(bool cut) const {
  static const std::string kCash = cp866::fromUtf8("НАЛ.\t");
  // Only the last part takes the cut flag; cutting after the amount line would split the document.
  return doctext::line(kCash + doctext::amount(amount_), doctext::kBig, doctext::kLeftDouble) +
         baseBody(cut);
}

std::string CashCtrlDocument::tapeHead() const {
  static const std::string kDocNo = cp866::fromUtf8("\tФД ");
  static const std::string kCashier = cp866::fromUtf8("КАССИР\t");
  // The line feed between the two parts makes two tape lines, because lines() splits there while
  // line() would not.
  return doctext::lines(title() + kDocNo + doctext::number(docNumber()) + "\n" + kCashier +
                            cashier().name,
                        doctext::kSmall, doctext::kLeft);
}

std::string CashCtrlDocument::tapeTotals() const {
  static const std::string kCash = cp866::fromUtf8("НАЛ.\t");
  static const std::string kDate = cp866::fromUtf8("ДАТА\t");
  return doctext::lines(kCash + doctext::amount(amount_) + "\n" + kDate +
                            doctext::dateTime(dateTime()),
                        doctext::kSmall, doctext::kLeft);
}

BaseDocument* CashCtrlDocument::copyTo(BaseDocument* other) const {
  BaseDocument* o = BaseWorkDocument::copyTo(other);
  auto* d = dynamic_cast<CashCtrlDocument*>(o);
  if (d && d->type() == type()) {
    d->amount_ = amount_;
    d->drawerAfter_ = drawerAfter_;
  }
  return o;
}

ResultCode CashCtrlDocument::finish(uint32_t now, const std::string& /*key*/,
                                    const std::string& data, uint16_t& missingTag) {
  ResultCode r = finishBase(now, missingTag);
  if (r != RES_OK) return r;
  if (data.size() != kCloseDataSize) return tagMissing(missingTag, tag::kCashPayment);
  const int64_t a = static_cast<int64_t>(coding::loadU64(data, 0));
  if (a <= 0) return RES_NO_CASH;
  if (isPayout()) {
    // The drawer is an unsigned count; compare without narrowing it.
    if (static_cast<uint64_t>(a) > FrStatus::cashInDrawer()) return RES_NO_CASH;
  } else if (a > kMaxDeposit) {
    return RES_AMOUNT_TOO_LARGE;
  }
  amount_ = Decimal(100, a);
  // The drawer as the store leaves it, for the answer, which is recorded
  // with the document before the status moves.
  const uint64_t drawer = FrStatus::cashInDrawer();
  drawerAfter_ = isDeposit() ? drawer + static_cast<uint64_t>(a) : drawer - static_cast<uint64_t>(a);
  return RES_OK;
}

std::string CashCtrlDocument::closeAnswer() const {
  std::string out = baseCloseAnswer();
  coding::putU16(out, cycleNumber());
  coding::putU64(out, drawerAfter_);
  return out;
}

void CashCtrlDocument::setStoredTag(const Tlv& item) {
  if (item.tag() == tag::kCashPayment) {
    amount_ = Decimal(100, static_cast<int64_t>(item.toVln()));
    return;
  }
  // The shift number that serialize writes also comes back through the base class, along with the
  // common items.
  BaseWorkDocument::setStoredTag(item);
}

std::string CashCtrlDocument::serialize() const {
  // The base image must come first, since it begins with the type byte. Both items after it reuse
  // one Tlv, so each is encoded before the next value is set.
  std::string out = baseImage();
  Tlv t;
  t.setVln(tag::kCashPayment, static_cast<uint64_t>(amount_.value()));
  out += t.encode();
  t.setU16(tag::kCycleNumber, cycleNumber());
  out += t.encode();
  return out;
}

std::string CashCtrlDocument::signData() const {
  // Order, widths and the amount's text form are all part of the fiscal sign: 14 fixed bytes, then
  // for example the 7 characters of 1234.50. Changing any of them makes signs already stored fail
  // to verify. The document number is included, so it must be set before the sign is computed.
  std::string out;
  coding::putU32(out, reg().checkValue());
  coding::putU16(out, cycleNumber());
  coding::putU32(out, docNumber());
  coding::putU32(out, dateTime());
  out += doctext::amount(amount_);
  return out;
}
