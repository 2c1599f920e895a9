/*
 * Maps a type code to a new document of the matching class, passing on the data records and the
 * cashier; a code outside the list gives a null pointer, which the caller must test for.
 */
#include "documents/create_document.h"

std::shared_ptr<BaseWorkDocument> createDocument(uint8_t type,
                                                 const std::shared_ptr<const ModelData>& model,
                                                 const std::shared_ptr<const RegData>& reg,
                                                 const Cashier& cashier) {
  switch (static_cast<DocumentType>(type)) {
    case DocumentType::Fiscalization:
      // The registration record is passed for uniformity; this class ignores it and starts with a
      // default one.
      return std::make_shared<FiscalizationDocument>(model, reg, cashier);
    case DocumentType::CloseCycle:
      return std::make_shared<CloseCycleDoc>(model, reg, cashier);
    case DocumentType::Receipt:
      return std::make_shared<ReceiptDoc>(model, reg, cashier);
    case DocumentType::ArchiveClose:
      return std::make_shared<ArchiveCloseDoc>(model, reg, cashier);
    case DocumentType::CashIn:
      // The flag is the direction: true makes a deposit, false in the next case a payout.
      return std::make_shared<CashCtrlDocument>(true, model, reg, cashier);
    case DocumentType::CashOut:
      return std::make_shared<CashCtrlDocument>(false, model, reg, cashier);
    case DocumentType::CycleOpen:
      return std::make_shared<CycleOpenDocument>(model, reg, cashier);
    default:
      return nullptr;
  }
}
