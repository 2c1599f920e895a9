/*
 * Keeps a document descriptor as one fixed-size string of bytes and decodes or encodes single
 * fields at their offsets. No field is cached, so loaded bytes show up in the getters at once.
 * Setters leave the header checksum alone: it has to be computed and set after the last change to
 * the bytes it covers.
 */
#include "storage/doc_descriptor.h"

#include "core/coding.h"
#include "core/crc.h"

// Zero bytes make a new descriptor blank in the sense of isBlank().
DocDescriptor::DocDescriptor() : bytes_(kSize, '\0') {}

// Only the exact length is taken; otherwise the old bytes stay. No checksum is compared here, so
// true says nothing about the content.
bool DocDescriptor::fromBytes(const std::string& bytes) {
  if (bytes.size() != kSize) return false;
  bytes_ = bytes;
  return true;
}

uint8_t DocDescriptor::typeCode() const { return coding::loadU8(bytes_, kTypeOffset); }
uint32_t DocDescriptor::docNumber() const { return coding::loadU32(bytes_, kNumberOffset); }
uint32_t DocDescriptor::dateTime() const { return coding::loadU32(bytes_, kDateTimeOffset); }
uint16_t DocDescriptor::cycleNumber() const { return coding::loadU16(bytes_, kCycleOffset); }
uint32_t DocDescriptor::fiscalSign() const { return coding::loadU32(bytes_, kFiscalSignOffset); }
uint8_t DocDescriptor::cashierNumber() const { return coding::loadU8(bytes_, kCashierOffset); }
uint16_t DocDescriptor::dataLength() const { return coding::loadU16(bytes_, kLengthOffset); }
uint64_t DocDescriptor::dataOffset() const { return coding::loadU64(bytes_, kDataOffsetOffset); }
uint16_t DocDescriptor::dataCrc() const { return coding::loadU16(bytes_, kDataCrcOffset); }
uint32_t DocDescriptor::registrationRef() const { return coding::loadU32(bytes_, kRegRefOffset); }
uint16_t DocDescriptor::headerCrc() const { return coding::loadU16(bytes_, kHeaderCrcOffset); }

void DocDescriptor::setTypeCode(uint8_t t) { bytes_[kTypeOffset] = static_cast<char>(t); }
void DocDescriptor::setDocNumber(uint32_t n) { coding::storeU32(bytes_, kNumberOffset, n); }
void DocDescriptor::setDateTime(uint32_t t) { coding::storeU32(bytes_, kDateTimeOffset, t); }
void DocDescriptor::setCycleNumber(uint16_t n) { coding::storeU16(bytes_, kCycleOffset, n); }
void DocDescriptor::setFiscalSign(uint32_t s) { coding::storeU32(bytes_, kFiscalSignOffset, s); }
void DocDescriptor::setCashierNumber(uint8_t n) { bytes_[kCashierOffset] = static_cast<char>(n); }
void DocDescriptor::setDataLength(uint16_t n) { coding::storeU16(bytes_, kLengthOffset, n); }
void DocDescriptor::setDataOffset(uint64_t o) { coding::storeU64(bytes_, kDataOffsetOffset, o); }
void DocDescriptor::setDataCrc(uint16_t c) { coding::storeU16(bytes_, kDataCrcOffset, c); }
void DocDescriptor::setRegistrationRef(uint32_t r) { coding::storeU32(bytes_, kRegRefOffset, r); }
void DocDescriptor::setHeaderCrc(uint16_t c) { coding::storeU16(bytes_, kHeaderCrcOffset, c); }

uint16_t DocDescriptor::computeHeaderCrc() const {
  // The length equals the offset of the checksum field, so the sum covers just the bytes in front
  // of it and storing the result does not change the next one.
  return crc::crc16(bytes_.data(), kHeaderCrcOffset);
}

bool DocDescriptor::isBlank() const {
  // Type, date and checksums are not looked at, so a descriptor with just a type code set still
  // counts as blank.
  return docNumber() == 0 && cycleNumber() == 0 && dataLength() == 0 && dataOffset() == 0;
}
