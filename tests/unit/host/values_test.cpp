// Value forms of the host tool: money, quantities, VLN/FVLN, hex and time.
#include <gtest/gtest.h>

#include <climits>

#include "values.h"

using namespace frhost;

TEST(HostMoney, ParsesKopecksAndRefusesEverythingElse) {
  // The limit is exact: 92233720368547758.07 is INT64_MAX kopecks, and one kopeck more is refused
  // instead of wrapping round. A point needs digits on both sides, and there may be at most two
  // after it.
  struct Case {
    const char* text;
    bool ok;
    int64_t kopecks;
  } cases[] = {
      {"45.00", true, 4500},  {"45", true, 4500},   {"45.5", true, 4550},  {"0.01", true, 1},
      {"0", true, 0},         {"92233720368547758.07", true, INT64_MAX},
      {"92233720368547758.08", false, 0},           {"45.001", false, 0},  {"-1.00", false, 0},
      {"45,00", false, 0},    {"", false, 0},       {".5", false, 0},      {"5.", false, 0},
      {"1e3", false, 0},      {" 45", false, 0},    {"45.0x", false, 0},   {"4.5.0", false, 0},
  };
  for (const Case& c : cases) {
    // When a text is refused, only the return value is checked, not what is left in k.
    int64_t k = -7;
    EXPECT_EQ(parseMoney(c.text, &k), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(k, c.kopecks) << c.text;
    }
  }
}

TEST(HostMoney, FormatsWithTwoDecimalsAndSign) {
  EXPECT_EQ(formatMoney(4500), "45.00");
  EXPECT_EQ(formatMoney(5), "0.05");
  EXPECT_EQ(formatMoney(-150), "-1.50");
  // INT64_MIN has no positive counterpart in int64_t, so simply negating it to print the digits
  // would overflow.
  EXPECT_EQ(formatMoney(INT64_MIN), "-92233720368547758.08");
  EXPECT_EQ(formatUnsignedMoney(UINT64_MAX), "184467440737095516.15");
}

TEST(HostQuantity, ParsesToDigitsAndMantissaAndFormatsBack) {
  // The value is the mantissa divided by ten to the power of digits. "1.500" keeps 3 digits and
  // 1500 when parsed; its trailing zeros go when it is formatted.
  struct Case {
    const char* text;
    uint8_t digits;
    uint64_t mantissa;
    const char* shown;
  } cases[] = {
      {"2", 0, 2, "2"}, {"1.5", 1, 15, "1.5"}, {"1.500", 3, 1500, "1.5"}, {"0.125", 3, 125, "0.125"},
      {"2.000", 3, 2000, "2"}, {"0.000000001", 9, 1, "0.000000001"},
  };
  for (const Case& c : cases) {
    Quantity q;
    ASSERT_TRUE(parseQuantity(c.text, &q)) << c.text;
    EXPECT_EQ(q.digits, c.digits) << c.text;
    EXPECT_EQ(q.mantissa, c.mantissa) << c.text;
    EXPECT_EQ(formatQuantity(q), c.shown) << c.text;
  }
  Quantity q;
  // Ten decimals are one too many, as nine still pass above. The last text is 2^63, refused
  // although the mantissa's type could hold it.
  for (const char* bad : {"0.0000000001", "-1", "1,5", "", "x", "9223372036854775808"})
    EXPECT_FALSE(parseQuantity(bad, &q)) << bad;
}

TEST(HostTlv, VlnAndFvlnHaveTheRegistersBytes) {
  // Zero still takes one byte. The length is given explicitly because a literal would otherwise
  // end at its first zero byte.
  EXPECT_EQ(vln(0), std::string("\x00", 1));
  // Low byte first and no padding: 1000 is 0x03E8, so E8 03.
  EXPECT_EQ(vln(1000), "\xE8\x03");
  // The 33rd bit needs a fifth byte.
  EXPECT_EQ(vln(1ull << 32), std::string("\x00\x00\x00\x00\x01", 5));
  // The digit count comes first, then the mantissa as a VLN: 1500 is 0x05DC, so 03 DC 05.
  EXPECT_EQ(fvln(Quantity{3, 1500}), "\x03\xDC\x05");
  EXPECT_EQ(fvln(Quantity{0, 2}), std::string("\x00\x02", 2));
  EXPECT_EQ(readVln("\xE8\x03"), 1000u);
  // Nine bytes are more than 64 bits hold; the result has room for eight of them.
  EXPECT_EQ(readVln(std::string(9, '\x01')), 0x0101010101010101ull);
  Quantity q;
  EXPECT_TRUE(readFvln("\x03\xDC\x05", &q));
  EXPECT_EQ(formatQuantity(q), "1.5");
  EXPECT_FALSE(readFvln("\x0A\x01", &q));  // a scale that 32 bits cannot hold
}

TEST(HostTlv, ItemAndListReading) {
  // The date item of the TLV examples: tag 11012, value 00 E1 F5 05.
  EXPECT_EQ(tlvItem(11012, std::string("\x00\xE1\xF5\x05", 4)),
            std::string("\x04\x2B\x04\x00\x00\xE1\xF5\x05", 8));
  // Too long a value gives an empty string instead of an item with a wrong length.
  EXPECT_TRUE(tlvItem(1, std::string(65535, 'x')).empty());
  std::vector<TlvItem> items;
  // An item with an empty value is valid and still counts in the list.
  EXPECT_TRUE(parseTlvList(tlvItem(5, "AB") + tlvItem(6, ""), &items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].tag, 5);
  EXPECT_EQ(items[0].value, "AB");
  EXPECT_EQ(items[1].tag, 6);
  items.clear();
  // The item announces 3 bytes of value but 2 follow, so the list is refused.
  EXPECT_FALSE(parseTlvList(std::string("\x05\x00\x03\x00\x41\x42", 6), &items));
}

TEST(HostHex, ParsesPairsWithSeparatorsOnly) {
  Bytes b;
  EXPECT_TRUE(parseHex("0a 1B:ff-00", &b));
  EXPECT_EQ(b, std::string("\x0A\x1B\xFF\x00", 4));
  EXPECT_TRUE(parseHex("", &b));
  EXPECT_TRUE(b.empty());
  // Separators may stand between pairs but not inside one, so "0 a" fails, as does an odd number
  // of digits.
  for (const char* bad : {"0", "0g", "0 a", "123"}) EXPECT_FALSE(parseHex(bad, &b)) << bad;
  EXPECT_EQ(toHex(std::string("\x0A\xFF", 2)), "0A FF");
  EXPECT_EQ(toHex(std::string("\x0A\xFF", 2), ""), "0AFF");
}

TEST(HostTime, LocalTimeRoundTripsAndRefusesImpossibleDates) {
  uint32_t t = 0;
  ASSERT_TRUE(parseLocalTime("2026-12-18 17:50:00", &t));
  // The number in t depends on the machine's time zone, so the test compares the text after a
  // round trip.
  EXPECT_EQ(formatLocalTime(t), "2026-12-18 17:50:00");
  ASSERT_TRUE(parseLocalTime("2026-12-18", &t));
  // A date without a time means midnight.
  EXPECT_EQ(formatLocalTime(t), "2026-12-18 00:00:00");
  // 31 February is refused, where mktime alone would roll it over into March. A time must have its
  // seconds, and nothing may follow it.
  for (const char* bad : {"2026-02-31", "2026-12-18 24:00:00", "1969-12-31 23:59:59", "2026-12-18 17:50",
                          "2026-12-18 17:50:00x", "18.12.2026", "2026-13-01"})
    EXPECT_FALSE(parseLocalTime(bad, &t)) << bad;
}

TEST(HostText, Cp866RoundTripOrRefusal) {
  std::string wire;
  ASSERT_TRUE(utf8ToWire("Хлеб 1", &wire));
  // Each Cyrillic letter becomes one CP866 byte, while the space and the digit keep their ASCII
  // codes.
  EXPECT_EQ(wire, "\x95\xAB\xA5\xA1 1");
  EXPECT_EQ(wireToUtf8(wire), "Хлеб 1");
  // Characters outside the code page make the conversion fail; they are not replaced by a
  // substitute.
  EXPECT_FALSE(utf8ToWire("日本", &wire));
}

TEST(HostNumbers, UnsignedWithinTheirLimit) {
  // The limit itself is allowed, and it applies to hex as well: 0x14 is 20 and passes a limit of
  // 20, 0x15 is 21 and does not. A bare "0x" has no digits and is refused.
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t v;
  } cases[] = {
      {"5", 5, true, 5},        {"6", 5, false, 0},     {"0x14", 20, true, 20}, {"0x15", 20, false, 0},
      {"0xF", 5, false, 0},     {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu, false, 0},            {"", 9, false, 0},      {"0x", 9, false, 0},
      {"-1", 9, false, 0},      {"1 ", 9, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(parseUnsigned(c.text, c.max, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
}
