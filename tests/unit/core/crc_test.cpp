/*
 * Checks the 16-bit and 32-bit checksums against known values, for a whole text, one fed in two
 * pieces and empty input.
 */
#include "core/crc.h"

#include <gtest/gtest.h>

TEST(Crc, PublishedCheckValues) {
  EXPECT_EQ(crc::crc16("123456789"), 0x29B1);
  EXPECT_EQ(crc::crc32("123456789"), 0xCBF43926u);
}

TEST(Crc, Crc16ContinuesAcrossPieces) {
  const uint16_t part = crc::crc16Update(crc::kCrc16Init, "1234", 4);
  EXPECT_EQ(crc::crc16Update(part, "56789", 5), 0x29B1);
}

TEST(Crc, EmptyInput) {
  EXPECT_EQ(crc::crc16(""), 0xFFFF);
  EXPECT_EQ(crc::crc32(""), 0u);
}
