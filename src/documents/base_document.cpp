/*
 * Keeps the fields shared by documents as its own copies, so later changes to the records passed
 * in do not reach it. The derived classes extend copyTo and isComplete by calling these versions
 * first.
 */
#include "documents/base_document.h"

#include "documents/doc_text.h"

BaseDocument::BaseDocument(DocumentType type, const std::shared_ptr<const ModelData>& model,
                           const std::shared_ptr<const RegData>& reg, const Cashier& cashier)
    : type_(type),
      model_(model ? *model : ModelData()),
      reg_(reg ? *reg : RegData()),
      cashier_(cashier) {}

BaseDocument::~BaseDocument() = default;

bool BaseDocument::isComplete() const {
  // A fiscal sign of 0 counts as not signed, so signing must come before this check.
  return isDocumentType(type_) && fiscalSign_ != 0 && cashier_.isValid();
}

std::string BaseDocument::printHeader() const { return baseHeader(); }

std::string BaseDocument::baseHeader() const {
  static const std::string kCashier = cp866::fromUtf8("КАССИР\t");
  std::string out = reg_.headerText();
  out += doctext::line(title(), doctext::kSmall, doctext::kCentreBold);
  out += doctext::line(kCashier + cashier_.name, doctext::kSmall, doctext::kLeft);
  return out;
}

BaseDocument* BaseDocument::copyTo(BaseDocument* other) const {
  if (!other) return nullptr;
  // The type is fixed at construction and is not copied, so it has to match beforehand.
  if (other->type_ != type_) return other;
  other->model_ = model_;
  other->reg_ = reg_;
  other->cycleNumber_ = cycleNumber_;
  other->dateTime_ = dateTime_;
  other->fiscalSign_ = fiscalSign_;
  other->cashier_ = cashier_;
  return other;
}
