/*
 * Implements the archive closing document on top of the common work document, adding two optional
 * counter records. The records come either from the attach methods or, when a stored image is read
 * back, from setStoredTag; serialize appends those that are present to the common fields. The
 * signature bytes include the document number and the time, so finish and the numbering must come
 * before signing.
 */
#include "documents/archive_close_doc.h"

#include "core/coding.h"
#include "core/cp866.h"
#include "core/status.h"

ArchiveCloseDoc::ArchiveCloseDoc(const std::shared_ptr<const ModelData>& model,
                                 const std::shared_ptr<const RegData>& reg,
                                 const Cashier& cashier)
    : BaseWorkDocument(DocumentType::ArchiveClose, model, reg, cashier) {}

ArchiveCloseDoc::~ArchiveCloseDoc() = default;

std::shared_ptr<BaseDocument> ArchiveCloseDoc::clone() const {
  // Null records make the constructor take defaults, which copyTo then overwrites with this
  // document's own.
  auto c = std::make_shared<ArchiveCloseDoc>(nullptr, nullptr, cashier());
  copyTo(c.get());
  return c;
}

std::string ArchiveCloseDoc::title() const {
  static const std::string kTitle = cp866::fromUtf8("Отчет о закрытии архива");
  return kTitle;
}

// Attached records are not copied.
BaseDocument* ArchiveCloseDoc::copyTo(BaseDocument* other) const {
  return BaseWorkDocument::copyTo(other);
}

ResultCode ArchiveCloseDoc::finish(uint32_t now, const std::string& /*key*/,
                                   const std::string& /*data*/, uint16_t& missingTag) {
  setCycleNumber(FrStatus::shiftNumber());
  return finishBase(now, missingTag);
}

void ArchiveCloseDoc::attachCounters(const CycleCounters& c) {
  // The document owns its copy, so later changes to c do not reach it.
  counters_ = std::make_unique<CycleCounters>(c);
}

void ArchiveCloseDoc::attachGrossTotals(const GrossTotals& g) {
  grossTotals_ = std::make_unique<GrossTotals>(g);
}

void ArchiveCloseDoc::setStoredTag(const Tlv& item) {
  if (item.tag() == tag::kTotalCounters) {
    // A new record replaces one attached earlier instead of adding to it.
    counters_ = std::make_unique<CycleCounters>();
    counters_->clear();
    tlvToCounters(item, counters_.get());
    return;
  }
  if (item.tag() == tag::kGrossTotals) {
    grossTotals_ = std::make_unique<GrossTotals>();
    grossTotals_->clear();
    tlvToCounters(item, grossTotals_.get());
    return;
  }
  BaseWorkDocument::setStoredTag(item);
}

std::string ArchiveCloseDoc::serialize() const {
  std::string out = baseImage();
  Tlv t;
  t.setU16(tag::kCycleNumber, cycleNumber());
  out += t.encode();
  // A record that was never attached leaves no item in the image, not an item of zeros.
  if (counters_) out += countersToTlv(false, *counters_).encode();
  if (grossTotals_) out += countersToTlv(*grossTotals_).encode();
  return out;
}

std::string ArchiveCloseDoc::signData() const {
  // Three 4-byte values, 12 bytes in all; changing their order or width would make signs already
  // stored fail verification.
  std::string out;
  coding::putU32(out, reg().checkValue());
  coding::putU32(out, docNumber());
  coding::putU32(out, dateTime());
  return out;
}
