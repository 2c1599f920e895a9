/*
 * Pins down how a transaction gets its id and how an id travels in a payload, as four
 * little-endian bytes ahead of the data. The id tests work out the expected CRC themselves: they
 * seed std::rand, take the bytes the transaction is going to draw, then seed again with the same
 * value so that ensureId draws the same ones. The time is part of the CRC too, so an attempt
 * counts only if the clock still shows the same second afterwards.
 */
#include "core/transaction.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/coding.h"
#include "core/crc.h"
#include "support/sim_fixture.h"

TEST(CoreTransaction, SetPayloadNeedsFourIdBytes) {
  CoreTransaction t;
  t.setPayload(std::string("\x01\x02\x03", 3));
  EXPECT_EQ(t, CoreTransaction());

  t.setPayload(std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(t.id(), 0x04030201u);
  EXPECT_TRUE(t.data().empty());

  // The length is passed because the literal holds zero bytes, where a plain C string would end.
  t.setPayload(std::string("\x07\x00\x00\x00\xAA\xBB", 6));
  EXPECT_EQ(t.id(), 7u);
  EXPECT_EQ(t.data(), "\xAA\xBB");
}

TEST(CoreApiResult, DefaultsAndPayload) {
  CoreApiResult r;
  EXPECT_EQ(r.code(), RES_NONE);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.payload(), std::string(4, '\0'));

  CoreApiResult ok(RES_OK, "xy");
  ok.setId(0x11223344);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.payload(), std::string("\x44\x33\x22\x11xy", 6));
}

class EnsureId : public SimFixture {};

TEST_F(EnsureId, KeepsAnIdThatIsSet) {
  CoreTransaction t(0x15, 7, "data");
  EXPECT_EQ(t.ensureId(), 7u);
  EXPECT_EQ(t, CoreTransaction(0x15, 7, "data"));
}

TEST_F(EnsureId, IsTheCrcOfCodeTimeDataAndTwoRandomBytes) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t before = platform::now();
    std::srand(12345);
    std::string s;
    coding::putU8(s, 0x21);
    coding::putU32(s, static_cast<uint32_t>(before));
    s += "abc";
    coding::putU8(s, static_cast<uint8_t>(std::rand() & 0xFF));
    coding::putU8(s, static_cast<uint8_t>(std::rand() & 0xFF));
    const uint32_t expected = crc::crc32(s);

    std::srand(12345);
    CoreTransaction t(0x21, 0, "abc");
    const uint32_t id = t.ensureId();
    if (platform::now() != before) continue;  // the second turned over; try again
    // A CRC of 0 would make ensureId draw again, so the comparison needs a nonzero one.
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(id, expected);
    EXPECT_EQ(t.id(), expected);
    return;
  }
  FAIL() << "clock kept turning over";
}

// Four bytes at pos of s that make the CRC-32 of the whole 0. The CRC is
// affine in the message bits, so the 32 bits are solved for directly.
static bool zeroCrcBytes(std::string s, size_t pos, std::string* out) {
  for (size_t i = 0; i < 4; ++i) s[pos + i] = 0;
  const uint32_t base = crc::crc32(s);
  // Gaussian elimination over bits: basis[p] is a CRC change whose highest set bit is p. A change
  // that reduces to 0 depends on earlier ones and is dropped.
  uint32_t basis[32] = {};  // by pivot bit: effect on the CRC, then the bits that make it
  uint32_t made[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    std::string t = s;
    t[pos + bit / 8] = static_cast<char>(1 << (bit % 8));
    uint32_t v = crc::crc32(t) ^ base;
    uint32_t m = uint32_t{1} << bit;
    for (int p = 31; p >= 0 && v != 0; --p) {
      if (!(v >> p & 1)) continue;
      if (basis[p] == 0) {
        basis[p] = v;
        made[p] = m;
        v = 0;
      } else {
        v ^= basis[p];
        m ^= made[p];
      }
    }
  }
  // The chosen bits must change the CRC by exactly base, since base ^ base is 0.
  uint32_t want = base, bits = 0;
  for (int p = 31; p >= 0; --p) {
    if (!(want >> p & 1)) continue;
    if (basis[p] == 0) return false;
    want ^= basis[p];
    bits ^= made[p];
  }
  // Lowest byte first, matching how the bits were numbered above: bit 10 is bit 2 of byte 1.
  for (size_t i = 0; i < 4; ++i) s[pos + i] = static_cast<char>(bits >> (8 * i));
  *out = s.substr(pos, 4);
  return crc::crc32(s) == 0;
}

TEST_F(EnsureId, IdThatComesOutZeroIsDrawnAgain) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t before = platform::now();
    std::srand(4242);
    uint8_t r[4];
    // r[0] and r[1] feed the first draw, whose CRC is forced to 0; r[2] and r[3] feed the second.
    for (uint8_t& b : r) b = static_cast<uint8_t>(std::rand() & 0xFF);
    std::string s;
    coding::putU8(s, 0x21);
    coding::putU32(s, static_cast<uint32_t>(before));
    const size_t dataAt = s.size();
    s += std::string(4, '\0');
    coding::putU8(s, r[0]);
    coding::putU8(s, r[1]);
    std::string data;
    ASSERT_TRUE(zeroCrcBytes(s, dataAt, &data));
    // The second draw: the same bytes with the next two random ones.
    std::string again = s.substr(0, dataAt) + data;
    coding::putU8(again, r[2]);
    coding::putU8(again, r[3]);
    const uint32_t expected = crc::crc32(again);

    std::srand(4242);
    CoreTransaction t(0x21, 0, data);
    const uint32_t id = t.ensureId();
    if (platform::now() != before) continue;  // the second turned over; try again
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(id, expected);
    return;
  }
  FAIL() << "clock kept turning over";
}
