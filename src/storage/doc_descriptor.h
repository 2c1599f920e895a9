// The 64-byte index entry of one stored document, shared by the document
// (which fills it when finalized) and the archive (which keeps it in its
// index and in the special slots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/document_type.h"

class DocDescriptor {
 public:
  // Layout, little-endian, no gaps.
  static constexpr size_t kTypeOffset = 0;          // 1
  static constexpr size_t kNumberOffset = 1;        // 4
  static constexpr size_t kDateTimeOffset = 5;      // 4
  static constexpr size_t kCycleOffset = 9;         // 2
  static constexpr size_t kFiscalSignOffset = 11;   // 4
  static constexpr size_t kCashierOffset = 15;      // 1
  static constexpr size_t kLengthOffset = 16;       // 2
  static constexpr size_t kDataOffsetOffset = 18;   // 8
  static constexpr size_t kDataCrcOffset = 26;      // 2
  static constexpr size_t kRegRefOffset = 28;       // 4, then 6 zero bytes
  static constexpr size_t kHeaderCrcOffset = 38;    // 2, CRC of bytes 0..37
  static constexpr size_t kSize = 64;               // 24 zero bytes follow
  static_assert(kHeaderCrcOffset + 2 + 24 == kSize, "descriptor is 64 bytes");

  // All 64 bytes zero.
  DocDescriptor();
  // Takes a 64-byte image (as read from an index slot); false and no change
  // for any other length.
  bool fromBytes(const std::string& bytes);
  const std::string& bytes() const { return bytes_; }

  DocumentType type() const { return static_cast<DocumentType>(typeCode()); }
  uint8_t typeCode() const;
  uint32_t docNumber() const;
  uint32_t dateTime() const;
  uint16_t cycleNumber() const;
  uint32_t fiscalSign() const;
  uint8_t cashierNumber() const;
  uint16_t dataLength() const;
  uint64_t dataOffset() const;
  uint16_t dataCrc() const;
  uint32_t registrationRef() const;
  uint16_t headerCrc() const;

  void setTypeCode(uint8_t t);
  void setDocNumber(uint32_t n);
  void setDateTime(uint32_t t);
  void setCycleNumber(uint16_t n);
  void setFiscalSign(uint32_t s);
  void setCashierNumber(uint8_t n);
  // The archive rewrites the length of a receipt after finalizing; the CRCs
  // are not recomputed.
  void setDataLength(uint16_t n);
  void setDataOffset(uint64_t o);
  void setDataCrc(uint16_t c);
  void setRegistrationRef(uint32_t r);
  void setHeaderCrc(uint16_t c);

  // CRC-16 of bytes 0..37 as they are now.
  uint16_t computeHeaderCrc() const;
  // True when number, shift, length and offset are all zero (the
  // last-document slot of an archive without documents).
  bool isBlank() const;

 private:
  std::string bytes_;
};
