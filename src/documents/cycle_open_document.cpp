/*
 * Opens the next shift. applyOpenData sets the coming shift's number and takes a snapshot of the
 * drawer, finish sets the number again at closing, and the header, stored image and signature use
 * the results. On a rebuild the drawer amount comes from its stored item instead of FrStatus.
 */
#include "documents/cycle_open_document.h"

#include "core/coding.h"
#include "core/status.h"
#include "documents/doc_text.h"

CycleOpenDocument::CycleOpenDocument(const std::shared_ptr<const ModelData>& model,
                                     const std::shared_ptr<const RegData>& reg,
                                     const Cashier& cashier)
    : BaseWorkDocument(DocumentType::CycleOpen, model, reg, cashier) {}

CycleOpenDocument::~CycleOpenDocument() = default;

std::shared_ptr<BaseDocument> CycleOpenDocument::clone() const {
  auto c = std::make_shared<CycleOpenDocument>(nullptr, nullptr, cashier());
  copyTo(c.get());
  return c;
}

std::string CycleOpenDocument::title() const {
  static const std::string kTitle = cp866::fromUtf8("Открытие смены");
  return kTitle;
}

std::string CycleOpenDocument::printHeader() const {
  static const std::string kShift = cp866::fromUtf8("\nСМЕНА\t");
  static const std::string kCash = cp866::fromUtf8("НАЛ. В КАССЕ\t");
  // lines() is needed here because the shift and the cash go on separate lines; line() would keep
  // the line feed inside one.
  return baseHeader() + doctext::lines(kShift + doctext::number(cycleNumber()) + "\n" + kCash +
                                           doctext::amount(cashInDrawer_),
                                       doctext::kSmall, doctext::kLeft);
}

BaseDocument* CycleOpenDocument::copyTo(BaseDocument* other) const {
  BaseDocument* o = BaseWorkDocument::copyTo(other);
  auto* d = dynamic_cast<CycleOpenDocument*>(o);
  // The drawer amount is copied only into another shift opening; any other target keeps just what
  // the base class copied.
  if (d && d->type() == type()) d->cashInDrawer_ = cashInDrawer_;
  return o;
}

ResultCode CycleOpenDocument::applyOpenData(const std::string& data) {
  // The base result is held back and returned at the end, so the number and the drawer amount are
  // set even when the base class reports an error.
  ResultCode r = BaseWorkDocument::applyOpenData(data);
  // The shift is not open yet, so its number is one above the current: after shift 41 this gives
  // 42.
  setCycleNumber(static_cast<uint16_t>(FrStatus::shiftNumber() + 1));
  // A snapshot in kopecks: later cash movements do not alter what this document prints or stores.
  cashInDrawer_ = Decimal(100, static_cast<int64_t>(FrStatus::cashInDrawer()));
  return r;
}

ResultCode CycleOpenDocument::finish(uint32_t now, const std::string& /*key*/,
                                     const std::string& /*data*/, uint16_t& missingTag) {
  // The number is derived afresh in case the shift number moved since the document was opened. The
  // drawer amount is not, and stays as it was at opening.
  setCycleNumber(static_cast<uint16_t>(FrStatus::shiftNumber() + 1));
  return finishBase(now, missingTag);
}

std::string CycleOpenDocument::closeAnswer() const {
  std::string out = baseCloseAnswer();
  coding::putU16(out, cycleNumber());
  return out;
}

void CycleOpenDocument::setStoredTag(const Tlv& item) {
  if (item.tag() == tag::kCashInDrawer) {
    // Reverses the cast in serialize, giving back the same kopeck count at scale 100.
    cashInDrawer_ = Decimal(100, static_cast<int64_t>(item.toVln()));
    return;
  }
  BaseWorkDocument::setStoredTag(item);
}

std::string CycleOpenDocument::serialize() const {
  // The type byte and common items lead, then the shift number, then the cash; the single Tlv is
  // encoded before it is refilled.
  std::string out = baseImage();
  Tlv t;
  t.setU16(tag::kCycleNumber, cycleNumber());
  out += t.encode();
  t.setVln(tag::kCashInDrawer, static_cast<uint64_t>(cashInDrawer_.value()));
  out += t.encode();
  return out;
}

std::string CycleOpenDocument::signData() const {
  // 14 bytes in fixed order: check value 4, shift number 2, document number 4, time 4. The sign
  // depends on this layout, so it has to stay as it is for stored documents to verify.
  std::string out;
  coding::putU32(out, reg().checkValue());
  coding::putU16(out, cycleNumber());
  coding::putU32(out, docNumber());
  coding::putU32(out, dateTime());
  return out;
}
