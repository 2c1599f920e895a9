// Document type codes: the first byte of a stored image, byte 0 of its
// descriptor and the open-document kind of the status record.
#pragma once

#include <cstdint>

enum class DocumentType : uint8_t {
  None = 0,
  Fiscalization = 1,
  CloseCycle = 2,
  Receipt = 3,
  ArchiveClose = 4,
  CashIn = 5,
  CashOut = 6,
  CycleOpen = 7,
};

// Codes 1 to 7 name a document; 0 and everything above 7 name none.
inline bool isDocumentType(uint8_t code) { return code >= 1 && code <= 7; }
inline bool isDocumentType(DocumentType t) { return isDocumentType(static_cast<uint8_t>(t)); }
inline uint8_t typeCode(DocumentType t) { return static_cast<uint8_t>(t); }
