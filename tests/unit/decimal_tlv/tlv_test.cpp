/*
 * Checks the byte form of tagged items: a two-byte tag and a two-byte length, both little-endian,
 * then the value. Items are encoded, decoded from the front of a buffer or as a whole, and nested
 * by using the encoded list as the value of a container. The typed getters and setters then read
 * and write numbers, times and decimals inside a value. Tag 0 marks an invalid item throughout.
 */
#include "core/tlv.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TlvEncode, TimeItemBytes) {
  // Tag 0x2B04 goes out as 04 2B, and the value 00 E1 F5 05 reads as 0x05F5E100 = 100000000.
  Tlv t(tag::kDateTime, bytes({0x00, 0xE1, 0xF5, 0x05}));
  EXPECT_EQ(t.encode(), bytes({0x04, 0x2B, 0x04, 0x00, 0x00, 0xE1, 0xF5, 0x05}));
  EXPECT_EQ(t.encodedLength(), 8u);
  EXPECT_EQ(t.toTime(), 100000000u);
  // A time may be four or eight bytes long; the seven left after pop_back are refused with 0.
  t.value() += std::string(4, '\0');
  EXPECT_EQ(t.toTime(), 100000000u);
  t.value().pop_back();
  bool ok = true;
  EXPECT_EQ(t.toTime(&ok), 0u);
  EXPECT_FALSE(ok);
}

TEST(TlvEncode, InvalidItemsEncodeToNothing) {
  EXPECT_EQ(Tlv().encode(), "");
  EXPECT_EQ(Tlv(0, "abc").encode(), "");
  Tlv big(7, std::string(65535, 'x'));
  EXPECT_FALSE(big.isValid());
  EXPECT_EQ(big.encode(), "");
  // 65534 bytes is the longest value allowed; with the four header bytes the encoding takes 65538.
  Tlv max(7, std::string(65534, 'x'));
  EXPECT_TRUE(max.isValid());
  EXPECT_EQ(max.encode().size(), 65538u);
  TlvList list;
  // Adding an invalid item leaves the list as it was.
  list.add(big);
  list.add(Tlv());
  EXPECT_TRUE(list.empty());
}

TEST(TlvDecode, FrontTakesOneWholeItem) {
  Tlv t;
  std::string buf = bytes({0x05, 0x00, 0x00, 0x00});
  ASSERT_TRUE(t.decodeFront(buf));
  EXPECT_EQ(t.tag(), 5);
  EXPECT_TRUE(t.value().empty());
  EXPECT_TRUE(buf.empty());

  buf = bytes({0x05, 0x00, 0x03, 0x00, 0x41, 0x42});  // one byte short
  const std::string before = buf;
  // A filled item shows that a failed decode clears it, while the buffer keeps its bytes so that
  // more can be appended.
  t = Tlv(9, "x");
  EXPECT_FALSE(t.decodeFront(buf));
  EXPECT_EQ(buf, before);
  EXPECT_EQ(t.tag(), 0);
  EXPECT_TRUE(t.value().empty());

  buf = bytes({0x05, 0x00, 0x00});
  EXPECT_FALSE(t.decodeFront(buf));
  EXPECT_EQ(buf.size(), 3u);

  // Success takes five bytes off the front and leaves the start of the next item.
  buf = bytes({0x06, 0x00, 0x01, 0x00, 0x41, 0x07, 0x00});
  ASSERT_TRUE(t.decodeFront(buf));
  EXPECT_EQ(t, Tlv(6, "A"));
  EXPECT_EQ(buf, bytes({0x07, 0x00}));
}

TEST(TlvDecode, WholeNeedsExactLength) {
  Tlv t;
  EXPECT_FALSE(t.decodeWhole(bytes({0x05, 0x00, 0x01, 0x00, 0x41, 0x42})));
  // With a complete header but a wrong length the tag is still reported and the value is left
  // empty. A header cut short gives tag 0.
  EXPECT_EQ(t.tag(), 5);
  EXPECT_TRUE(t.value().empty());
  EXPECT_FALSE(t.decodeWhole(bytes({0x05, 0x00, 0x02, 0x00, 0x41})));
  EXPECT_FALSE(t.decodeWhole(bytes({0x05, 0x00, 0x00})));
  EXPECT_EQ(t.tag(), 0);
  ASSERT_TRUE(t.decodeWhole(bytes({0x05, 0x00, 0x02, 0x00, 0x41, 0x42})));
  EXPECT_EQ(t, Tlv(5, "AB"));
}

TEST(TlvList, ReadsNestedItems) {
  const std::string two = Tlv(1, "a").encode() + Tlv(2, "bc").encode();
  struct Case {
    std::string value;
    size_t count;
    bool ok;
  };
  // Items read before a bad tail are kept, but ok is true only if at least one item was read and
  // nothing is left over.
  const Case cases[] = {
      {two, 2, true},
      {two + bytes({0x03, 0x00}), 2, false},  // trailing bytes
      {two + bytes({0x03, 0x00, 0x05, 0x00, 0x41}), 2, false},  // cut item
      {bytes({0x00, 0x00, 0x01, 0x00, 0x41}), 0, false},  // only an item with tag 0
      {"", 0, false},
      {bytes({0x00, 0x00, 0x00, 0x00}) + Tlv(3, "x").encode(), 1, true},  // tag 0 skipped
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected result proves that toList sets the flag itself.
    bool ok = !c.ok;
    TlvList list = Tlv(tag::kOperation, c.value).toList(&ok);
    EXPECT_EQ(list.size(), c.count);
    EXPECT_EQ(ok, c.ok);
  }
  TlvList list = Tlv(tag::kOperation, two).toList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], Tlv(2, "bc"));
  ASSERT_NE(list.find(2), nullptr);
  EXPECT_EQ(list.find(2)->value(), "bc");
  EXPECT_EQ(list.find(3), nullptr);

  // An invalid container reads as nothing.
  bool ok = true;
  EXPECT_TRUE(Tlv(0, two).toList(&ok).empty());
  EXPECT_FALSE(ok);
}

TEST(TlvList, SetListRoundTrip) {
  TlvList in;
  in.add(Tlv(tag::kSectionNumber, bytes({3})));
  in.add(Tlv(tag::kSectionName, "Bread"));
  Tlv t;
  t.setList(tag::kSection, in);
  EXPECT_EQ(t.tag(), tag::kSection);
  EXPECT_EQ(t.value(), in.encode());
  bool ok = false;
  TlvList out = t.toList(&ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].toU8(), 3);
  EXPECT_EQ(out[1].toString(), "Bread");
}

TEST(TlvValues, FixedWidthGetters) {
  Tlv t(1, bytes({0x34, 0x12}));
  bool ok = false;
  EXPECT_EQ(t.toU16(&ok), 0x1234);
  EXPECT_TRUE(ok);
  // A getter wants its exact width: two bytes are no U8 and three are no U32, and both read as 0.
  EXPECT_EQ(t.toU8(&ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(t.toU32(), 0u);
  EXPECT_EQ(Tlv(1, bytes({1, 2, 3})).toU32(), 0u);
  t.setU32(2, 0xA1B2C3D4);
  EXPECT_EQ(t.tag(), 2);
  EXPECT_EQ(t.value(), bytes({0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(t.toU32(), 0xA1B2C3D4u);
  t.setU8(0xFE);
  EXPECT_EQ(t.toU8(), 0xFE);
  t.setU16(3, 0xBEEF);
  EXPECT_EQ(t.value(), bytes({0xEF, 0xBE}));
}

TEST(TlvValues, Vln) {
  struct Case {
    uint64_t v;
    std::string bytes;
  };
  // Little-endian with the high zero bytes dropped, but at least one byte: 1000 = 0x03E8 becomes
  // E8 03, and 2^32 needs five bytes.
  const Case cases[] = {
      {0, bytes({0x00})},
      {1000, bytes({0xE8, 0x03})},
      {4294967296ull, bytes({0, 0, 0, 0, 1})},
      {0xFFFFFFFFFFFFFFFFull, std::string(8, '\xFF')},
  };
  for (const auto& c : cases) {
    Tlv t;
    t.setVln(tag::kPrice, c.v);
    EXPECT_EQ(t.value(), c.bytes);
    EXPECT_EQ(t.toVln(), c.v);
  }
  EXPECT_EQ(Tlv(1, bytes({1, 0, 0, 0, 0, 0, 0, 0, 9})).toVln(), 1u);  // first 8 bytes only
  EXPECT_EQ(Tlv(1, "").toVln(), 0u);
}

TEST(TlvValues, Fvln) {
  Tlv t;
  // The first byte is the number of decimal digits and the rest is the value as a VLN: 1.500 is
  // 03, then 1500 = 0x05DC as DC 05.
  t.setFvln(tag::kQuantity, Decimal(1000, 1500));
  EXPECT_EQ(t.value(), bytes({0x03, 0xDC, 0x05}));
  t.setFvln(Decimal(1, 2));
  EXPECT_EQ(t.value(), bytes({0x00, 0x02}));
  t.setFvln(Decimal(100, 0));
  EXPECT_EQ(t.value(), bytes({0x02, 0x00}));

  Decimal d = Tlv(1, bytes({0x03, 0xDC, 0x05})).toFvln();
  EXPECT_EQ(d.scale(), 1000u);
  EXPECT_EQ(d.value(), 1500);
  d = Tlv(1, bytes({0x09, 0x01})).toFvln();
  EXPECT_EQ(d.scale(), 1000000000u);
  // With no bytes at all the result is a plain 0 at scale 1, not an empty value.
  d = Tlv(1, "").toFvln();
  EXPECT_EQ(d.scale(), 1u);
  EXPECT_EQ(d.value(), 0);
  // A digit count whose power of ten has no 32 bits reads as empty.
  for (int digits : {10, 11, 19, 255}) {
    EXPECT_TRUE(Tlv(1, bytes({digits, 0x01})).toFvln().isEmpty()) << digits;
  }
}

}  // namespace
