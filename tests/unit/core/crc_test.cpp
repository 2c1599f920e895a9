/*
 * Holds the CRC routines to known check values, then to plain bit-at-a-time loops over 80
 * patterned bytes. The sweeps take start offsets 0 to 7 with each length that still fits, 0
 * included, so errors tied to alignment or to a short tail show up.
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

// Eight bytes a step must agree with the bit-by-bit definition at every
// length and start, also where the tail is shorter than a step.
TEST(Crc, Crc16AgreesWithTheBitwiseDefinitionAtAnyLengthAndStart) {
  auto bitwise = [](uint16_t c, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // Most significant bit first: the byte enters at the top of the register, and the bit
      // shifted out decides whether the polynomial is applied.
      c = static_cast<uint16_t>(c ^ (p[i] << 8));
      for (int k = 0; k < 8; ++k)
        c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    }
    return c;
  };
  uint8_t buf[80];
  // 37 is odd, so the 80 values all differ modulo 256: 11, 48, 85 and so on.
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<uint8_t>(i * 37 + 11);
  for (uint16_t init : {crc::kCrc16Init, uint16_t{0x0000}, uint16_t{0x1D0F}})
    for (size_t start = 0; start < 8; ++start)
      for (size_t n = 0; start + n <= sizeof buf; ++n)
        ASSERT_EQ(crc::crc16Update(init, buf + start, n), bitwise(init, buf + start, n))
            << init << " " << start << " " << n;
}

TEST(Crc, Crc32AgreesWithTheBitwiseDefinitionAtAnyLengthAndStart) {
  auto bitwise = [](const uint8_t* p, size_t n) {
    // The reflected form works from the low bit. With no input the initial and final inversions
    // cancel, giving 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    }
    return c ^ 0xFFFFFFFFu;
  };
  uint8_t buf[80];
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; start + n <= sizeof buf; ++n)
      ASSERT_EQ(crc::crc32(buf + start, n), bitwise(buf + start, n)) << start << " " << n;
}
