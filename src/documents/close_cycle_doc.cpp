/*
 * Closes the current shift: finish takes the shift number from FrStatus, and the document then
 * prints, answers, stores and signs with it. The shift's counters arrive separately through
 * attachCounters, or through setStoredTag on a rebuild, and go into the stored image when present.
 * To be stored they must therefore be attached before serialize runs.
 */
#include "documents/close_cycle_doc.h"

#include "core/coding.h"
#include "core/status.h"
#include "documents/doc_text.h"

CloseCycleDoc::CloseCycleDoc(const std::shared_ptr<const ModelData>& model,
                             const std::shared_ptr<const RegData>& reg, const Cashier& cashier)
    : BaseWorkDocument(DocumentType::CloseCycle, model, reg, cashier) {}

CloseCycleDoc::~CloseCycleDoc() = default;

std::shared_ptr<BaseDocument> CloseCycleDoc::clone() const {
  auto c = std::make_shared<CloseCycleDoc>(nullptr, nullptr, cashier());
  copyTo(c.get());
  return c;
}

std::string CloseCycleDoc::title() const {
  static const std::string kTitle = cp866::fromUtf8("Z-Отчет");
  return kTitle;
}

std::string CloseCycleDoc::printHeader() const {
  static const std::string kShift = cp866::fromUtf8("\nСМЕНА\t");
  return baseHeader() +
         doctext::line(kShift + doctext::number(cycleNumber()), doctext::kSmall, doctext::kLeft);
}

// A closing's copy carries no counters.
BaseDocument* CloseCycleDoc::copyTo(BaseDocument* other) const {
  return BaseWorkDocument::copyTo(other);
}

ResultCode CloseCycleDoc::finish(uint32_t now, const std::string& /*key*/,
                                 const std::string& /*data*/, uint16_t& missingTag) {
  // The shift being closed is the current one, so the number is taken without the + 1 that an
  // opening uses.
  setCycleNumber(FrStatus::shiftNumber());
  return finishBase(now, missingTag);
}

std::string CloseCycleDoc::closeAnswer() const {
  std::string out = baseCloseAnswer();
  // Two bytes after the 12 common ones, 14 in all.
  coding::putU16(out, cycleNumber());
  return out;
}

void CloseCycleDoc::attachCounters(const CycleCounters& c) {
  // The document keeps its own copy, so later changes to the caller's counters do not reach it; a
  // second call replaces the first set.
  counters_ = std::make_unique<CycleCounters>(c);
}

void CloseCycleDoc::setStoredTag(const Tlv& item) {
  if (item.tag() == tag::kCycleCounters) {
    counters_ = std::make_unique<CycleCounters>();
    // Cleared before filling, so a counter the item does not set reads as zero.
    counters_->clear();
    tlvToCounters(item, counters_.get());
    return;
  }
  BaseWorkDocument::setStoredTag(item);
}

std::string CloseCycleDoc::serialize() const {
  std::string out = baseImage();
  Tlv t;
  t.setU16(tag::kCycleNumber, cycleNumber());
  out += t.encode();
  // With no counters attached the item is left out entirely rather than written as zeros.
  if (counters_) out += countersToTlv(true, *counters_).encode();
  return out;
}

std::string CloseCycleDoc::signData() const {
  // Here the document number precedes the shift number, the reverse of the cash and shift opening
  // documents; keep each class's order or its stored signs stop matching. Counters are not among
  // these bytes, so attaching them leaves the sign unchanged.
  std::string out;
  coding::putU32(out, reg().checkValue());
  coding::putU32(out, docNumber());
  coding::putU16(out, cycleNumber());
  coding::putU32(out, dateTime());
  return out;
}
