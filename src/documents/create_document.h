// The document factory, and one include for every document class.
#pragma once

#include <cstdint>
#include <memory>

#include "documents/archive_close_doc.h"
#include "documents/base_work_document.h"
#include "documents/cash_ctrl_document.h"
#include "documents/close_cycle_doc.h"
#include "documents/cycle_open_document.h"
#include "documents/fiscalization_document.h"
#include "documents/receipt_doc.h"

// A new empty document of the given type code (1 to 7) with copies of the
// data records (defaults where none is given) and of the cashier; none for
// any other code. Type 5 is a deposit, type 6 a payout.
std::shared_ptr<BaseWorkDocument> createDocument(uint8_t type,
                                                 const std::shared_ptr<const ModelData>& model,
                                                 const std::shared_ptr<const RegData>& reg,
                                                 const Cashier& cashier);
inline std::shared_ptr<BaseWorkDocument> createDocument(
    DocumentType type, const std::shared_ptr<const ModelData>& model,
    const std::shared_ptr<const RegData>& reg, const Cashier& cashier) {
  return createDocument(static_cast<uint8_t>(type), model, reg, cashier);
}
