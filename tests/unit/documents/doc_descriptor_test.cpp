/*
 * Pins the 64-byte layout of a document descriptor by writing its fields through the setters,
 * checking the raw bytes and reading them back through fromBytes() and the getters. The other
 * tests cover images of the wrong length, the bytes that the header check value covers, and the
 * fields that decide whether a descriptor is blank.
 */
#include "storage/doc_descriptor.h"

#include <gtest/gtest.h>

#include "core/crc.h"

namespace {

TEST(DocDescriptor, FieldsLandAtTheirOffsetsLittleEndian) {
  // The values are built from the offsets they should occupy: 0x04030201 as the document number
  // must give 1, 2, 3, 4 at bytes 1 to 4. A swapped, shifted or overlapping field therefore breaks
  // the comparison of byte and index.
  DocDescriptor d;
  d.setTypeCode(3);
  d.setDocNumber(0x04030201);
  d.setDateTime(0x08070605);
  d.setCycleNumber(0x0A09);
  d.setFiscalSign(0x0E0D0C0B);
  d.setCashierNumber(0x0F);
  d.setDataLength(0x1110);
  d.setDataOffset(0x1918171615141312ULL);
  d.setDataCrc(0x1B1A);
  d.setRegistrationRef(0x1F1E1D1C);
  d.setHeaderCrc(0x2726);
  const std::string& b = d.bytes();
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(b[0], 3);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t>(b[i]), i) << "byte " << i;
  for (int i = 32; i < 38; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
  EXPECT_EQ(static_cast<uint8_t>(b[38]), 0x26);
  EXPECT_EQ(static_cast<uint8_t>(b[39]), 0x27);
  for (int i = 40; i < 64; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

  DocDescriptor r;
  ASSERT_TRUE(r.fromBytes(b));
  EXPECT_EQ(r.type(), DocumentType::Receipt);
  EXPECT_EQ(r.docNumber(), 0x04030201u);
  EXPECT_EQ(r.dateTime(), 0x08070605u);
  EXPECT_EQ(r.cycleNumber(), 0x0A09);
  EXPECT_EQ(r.fiscalSign(), 0x0E0D0C0Bu);
  EXPECT_EQ(r.cashierNumber(), 0x0F);
  EXPECT_EQ(r.dataLength(), 0x1110);
  EXPECT_EQ(r.dataOffset(), 0x1918171615141312ULL);
  EXPECT_EQ(r.dataCrc(), 0x1B1A);
  EXPECT_EQ(r.registrationRef(), 0x1F1E1D1Cu);
  EXPECT_EQ(r.headerCrc(), 0x2726);
}

TEST(DocDescriptor, WrongLengthImageIsRefused) {
  DocDescriptor d;
  d.setDocNumber(5);
  EXPECT_FALSE(d.fromBytes(std::string(63, '\1')));
  EXPECT_FALSE(d.fromBytes(std::string(65, '\1')));
  // A refused image must leave the earlier values as they were.
  EXPECT_EQ(d.docNumber(), 5u);
}

TEST(DocDescriptor, HeaderCrcCoversBytesZeroToThirtySeven) {
  DocDescriptor d;
  d.setTypeCode(7);
  d.setDocNumber(42);
  EXPECT_EQ(d.computeHeaderCrc(), crc::crc16(d.bytes().data(), 38));
  // Bytes from 38 on do not enter it.
  const uint16_t before = d.computeHeaderCrc();
  d.setHeaderCrc(0xBEEF);
  EXPECT_EQ(d.computeHeaderCrc(), before);
}

TEST(DocDescriptor, BlankMeansNoDocumentYet) {
  DocDescriptor d;
  EXPECT_TRUE(d.isBlank());
  d.setTypeCode(1);  // type and fiscal sign do not count
  d.setFiscalSign(9);
  EXPECT_TRUE(d.isBlank());
  d.setDataOffset(16777220);
  EXPECT_FALSE(d.isBlank());
}

}  // namespace
