/*
 * Checks the byte order of the fixed-width integer helpers and how the reader treats data that is
 * too short.
 */
#include "core/coding.h"

#include <gtest/gtest.h>

TEST(Coding, PutIsLittleEndian) {
  coding::Bytes b;
  coding::putU16(b, 0x1234);
  coding::putU32(b, 0xA1B2C3D4u);
  coding::putU64(b, 0x0102030405060708ull);
  // The values take 2 + 4 + 8 = 14 bytes, hence the load offsets 0, 2 and 6.
  EXPECT_EQ(b, std::string("\x34\x12\xD4\xC3\xB2\xA1\x08\x07\x06\x05\x04\x03\x02\x01", 14));
  EXPECT_EQ(coding::loadU16(b, 0), 0x1234);
  EXPECT_EQ(coding::loadU32(b, 2), 0xA1B2C3D4u);
  EXPECT_EQ(coding::loadU64(b, 6), 0x0102030405060708ull);
}

TEST(Coding, ReaderRefusesShortReadsWithoutMoving) {
  const coding::Bytes b("\x01\x02\x03", 3);
  coding::Reader r(b);
  uint32_t v32 = 7;
  EXPECT_FALSE(r.getU32(&v32));
  EXPECT_EQ(v32, 7u);
  EXPECT_EQ(r.position(), 0u);
  uint16_t v16 = 0;
  ASSERT_TRUE(r.getU16(&v16));
  EXPECT_EQ(v16, 0x0201);
  // Calling rest() also consumes what it returns, so nothing remains afterwards.
  EXPECT_EQ(r.rest(), "\x03");
  EXPECT_EQ(r.remaining(), 0u);
}
