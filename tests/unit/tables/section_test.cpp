/*
 * Covers two small table types, sections and tax definitions, in each of their forms: the
 * fixed-size record, the tagged item and, for sections, the table file. The section table is
 * loaded from its file and then answers reads from memory, so a test that edits the file must call
 * load() before the edit shows. Both types tell apart data that can be read from data that is
 * valid, and the refusal tests also check what a failed read leaves in the object.
 */
#include "tables/section.h"

#include <gtest/gtest.h>

#include "support/sim_fixture.h"
#include "support/host_file.h"

namespace {

class SectionTableTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    SectionTable::load();
  }
  std::string file() { return readHostFile(hostPath(SectionTable::kPath)); }
};

Section make(uint8_t n, std::string name) {
  Section s;
  s.number = n;
  s.name = std::move(name);
  return s;
}

// A record is 128 bytes: the number, 126 bytes of name and a closing zero. Longer names are cut on
// writing, and on reading the last byte never becomes part of the name, even when it is not zero.
TEST(SectionRecord, LayoutAndLimits) {
  const std::string r = make(7, std::string(200, 'n')).toRecord();
  ASSERT_EQ(r.size(), Section::kRecordSize);
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(r.substr(1, 126), std::string(126, 'n'));
  EXPECT_EQ(r[127], '\0');
  std::string raw = r;
  raw[127] = 'Z';
  Section s;
  ASSERT_TRUE(s.fromRecord(raw));
  EXPECT_EQ(s.name, std::string(126, 'n'));
  EXPECT_FALSE(s.fromRecord(r.substr(0, 127)));
  raw[0] = 0;
  EXPECT_FALSE(s.fromRecord(raw));
  // A refused record, whether short or numbered 0, leaves the number read earlier.
  EXPECT_EQ(s.number, 7);
}

TEST(SectionTlv, RoundTripAndRefusals) {
  const Section s = make(3, std::string(200, 'b'));
  const Tlv t = s.toTlv();
  EXPECT_EQ(t.tag(), tag::kSection);
  // An item starts with a two-byte tag and a two-byte length, low bytes first: 25 2C is 0x2C25 =
  // 11301, the length is 1, and the value is section 3.
  EXPECT_EQ(t.value().substr(0, 5), std::string("\x25\x2C\x01\x00\x03", 5));
  Section back;
  ASSERT_TRUE(back.fromTlv(t));
  EXPECT_EQ(back.number, 3);
  EXPECT_EQ(back.name, std::string(200, 'b'));  // whole in the receipt

  // No name item for an unnamed section; nothing for one that is not valid.
  EXPECT_EQ(make(4, "").toTlv().value(), std::string("\x25\x2C\x01\x00\x04", 5));
  // An invalid section yields an item with tag 0 that encodes to nothing, so it adds no bytes to
  // whatever it is appended to.
  EXPECT_EQ(make(21, "x").toTlv().tag(), 0);
  EXPECT_EQ(make(21, "x").toTlv().encode(), "");

  Section keep = make(9, "keep");
  EXPECT_FALSE(keep.fromTlv(Tlv(tag::kSectionNumber, "\x01")));
  EXPECT_FALSE(keep.fromTlv(Tlv(tag::kSection, "")));
  EXPECT_EQ(keep.name, "keep");
  Tlv bad;
  TlvList list;
  // 0x15 is 21, one past the last section.
  list.add(Tlv(tag::kSectionNumber, "\x15"));
  bad.setList(tag::kSection, list);
  EXPECT_FALSE(keep.fromTlv(bad));  // read, but number 21
}

TEST_F(SectionTableTest, NewRegister) {
  EXPECT_EQ(file().size(), SectionTable::kFileSize);
  Section s;
  ASSERT_TRUE(SectionTable::read(7, &s));
  // An unnamed slot still carries its own number; the rest of the record is zero.
  std::string expect(Section::kRecordSize, '\0');
  expect[0] = 7;
  EXPECT_EQ(s.toRecord(), expect);
  EXPECT_FALSE(SectionTable::read(0, &s));
  EXPECT_FALSE(SectionTable::read(21, &s));
}

TEST_F(SectionTableTest, SaveAndReload) {
  ASSERT_TRUE(SectionTable::save(make(2, "Bakery")));
  EXPECT_FALSE(SectionTable::save(make(21, "x")));
  // Damage the number byte and byte 127 of slot 2: the slot decides.
  std::string f = file();
  // Slots are numbered from 1, so slot 2 begins one record into the file and this byte is its
  // number.
  f[Section::kRecordSize] = 9;
  writeHostFile(hostPath(SectionTable::kPath), f);
  SectionTable::load();
  Section s;
  ASSERT_TRUE(SectionTable::read(2, &s));
  EXPECT_EQ(s.number, 2);
  EXPECT_EQ(s.name, "Bakery");
  // The damaged byte says 9, yet slot 9 stays unnamed: the name was not filed under the stored
  // number.
  ASSERT_TRUE(SectionTable::read(9, &s));
  EXPECT_EQ(s.name, "");
}

TEST_F(SectionTableTest, FailedWriteKeepsTable) {
  ASSERT_TRUE(SectionTable::save(make(2, "Bakery")));
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  installSim(opts);
  // The table in memory must change only once the write has succeeded, or reads would return a
  // name the file does not hold.
  EXPECT_FALSE(SectionTable::save(make(2, "Dairy")));
  Section s;
  ASSERT_TRUE(SectionTable::read(2, &s));
  EXPECT_EQ(s.name, "Bakery");
}

TEST_F(SectionTableTest, ShortFileLoadsMissingSlotsUnnamed) {
  ASSERT_TRUE(SectionTable::save(make(1, "Fish")));
  ASSERT_TRUE(SectionTable::save(make(2, "Bakery")));
  // Keeps slot 1 only; the cut falls exactly on a record boundary.
  writeHostFile(hostPath(SectionTable::kPath), file().substr(0, Section::kRecordSize));
  SectionTable::load();
  Section s;
  ASSERT_TRUE(SectionTable::read(1, &s));
  EXPECT_EQ(s.name, "Fish");
  ASSERT_TRUE(SectionTable::read(2, &s));
  EXPECT_EQ(s.number, 2);
  EXPECT_EQ(s.name, "");
}

TEST(TaxDefinitionRules, CodeWords) {
  struct Case {
    uint16_t word;
    const char* name;
    int kind;
    int64_t rate;
    bool defined, valid, taxFree;
  };
  // Defined means a kind other than 3 and a rate below 10000, so 99.99 % is the highest. Valid
  // also needs a name, and tax free looks at the rate alone, which is why 0xC000 is tax free
  // without being defined.
  const Case cases[] = {
      {0x47D0, "VAT", 1, 2000, true, true, false},
      {0x87D0, "VAT", 2, 2000, true, true, false},
      {0x0000, "None", 0, 0, true, true, true},
      {0x47D0, "", 1, 2000, true, false, false},
      {0x4000, "Zero", 1, 0, true, true, true},
      {0xC000, "X", 3, 0, false, false, true},
      {0x4000 | 10000, "X", 1, 10000, false, false, false},
      {0x4000 | 9999, "X", 1, 9999, true, true, false},
  };
  for (const auto& c : cases) {
    const TaxDefinition t(c.word, c.name);
    EXPECT_EQ(t.kind(), c.kind) << std::hex << c.word;
    EXPECT_EQ(t.rate().value(), c.rate);
    EXPECT_EQ(t.rate().scale(), 100u);
    EXPECT_EQ(t.isDefined(), c.defined) << std::hex << c.word;
    EXPECT_EQ(t.isValid(), c.valid) << std::hex << c.word;
    EXPECT_EQ(t.isTaxFree(), c.taxFree) << std::hex << c.word;
    // The label is the name only while the definition is valid; otherwise it is empty.
    EXPECT_EQ(t.label(), c.valid ? c.name : "");
  }
  EXPECT_TRUE(TaxDefinition().isDefined());
  EXPECT_FALSE(TaxDefinition().isValid());
}

TEST(TaxDefinitionRecord, NameFieldAndRegistrationCopy) {
  std::string rec(32, '\0');
  // The word is stored low byte first, so D0 47 reads as 0x47D0; the 30-byte name field follows
  // and needs no closing zero.
  rec[0] = '\xD0';
  rec[1] = '\x47';
  rec.replace(2, 30, std::string(30, 'n'));
  TaxDefinition t;
  ASSERT_TRUE(t.fromRecord(rec));
  EXPECT_EQ(t.word(), 0x47D0);
  EXPECT_EQ(t.name(), std::string(30, 'n'));  // last byte set: all 30 bytes
  EXPECT_EQ(t.toRecord(), rec);
  EXPECT_FALSE(t.fromRecord(rec.substr(1)));

  struct Reg {
    std::string entry;
    std::string taxEntry(int) const { return entry; }
  } reg{rec};
  const TaxDefinition copy = TaxDefinition::fromRegistration(reg, 0);
  EXPECT_EQ(copy.name(), std::string(29, 'n'));  // byte 31 cleared
  EXPECT_EQ(copy.word(), 0x47D0);
  const TaxDefinition none = TaxDefinition::fromRegistration(reg, 5);
  EXPECT_EQ(none.toRecord(), std::string(32, '\0'));
}

TEST(TaxDefinitionTlv, RoundTrip) {
  const TaxDefinition t(0x87D0, "VAT");
  const Tlv item = t.toTlv(1, Decimal(100, 1500));
  // The index is carried by the tag, 13105 + 1; indexes 0 to 4 therefore use 13105 to 13109.
  EXPECT_EQ(item.tag(), 13106);
  bool ok = false;
  const TlvList list = item.toList(&ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].tag(), tag::kTaxKind);
  EXPECT_EQ(list[0].toU8(), 2);
  EXPECT_EQ(list[1].toU16(), 2000);
  EXPECT_EQ(list[2].value(), "VAT");
  EXPECT_EQ(list[3].toVln(), 1500u);

  TaxDefinition back;
  int index = -1;
  Decimal sum;
  // The tax sum is returned separately, since a definition has no place for it.
  ASSERT_TRUE(back.fromTlv(item, &index, &sum));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(back.word(), 0x87D0);
  EXPECT_EQ(back.name(), "VAT");
  EXPECT_EQ(sum.value(), 1500);
  // The form without a sum refuses an item that carries one.
  EXPECT_FALSE(back.fromTlv(item, &index));
  ASSERT_TRUE(back.fromTlv(t.toTlv(4), &index));
  EXPECT_EQ(index, 4);
  // An empty name is still written.
  EXPECT_EQ(TaxDefinition(0x0000, "").toTlv(0).toList().size(), 3u);
  // An index past 4 has no tag, and both forms answer with an empty item of tag 0.
  EXPECT_EQ(t.toTlv(5).tag(), 0);
  EXPECT_EQ(t.toTlv(5, Decimal(100, 1)).tag(), 0);
}

TEST(TaxDefinitionTlv, ReadRules) {
  auto item = [](uint16_t tg, std::initializer_list<Tlv> items) {
    TlvList list;
    for (const Tlv& t : items) list.add(t);
    Tlv out;
    out.setList(tg, list);
    return out;
  };
  Tlv kind2, rate1000, rateHigh;
  kind2.setU8(tag::kTaxKind, 2);
  rate1000.setU16(tag::kTaxRate, 1000);
  rateHigh.setU16(tag::kTaxRate, 0xFFFF);

  TaxDefinition t;
  int index = -1;
  // A name of 31 characters exceeds the 30-byte field and is dropped, not cut. The read still
  // succeeds, but the definition is left without a name and so is not valid.
  ASSERT_TRUE(t.fromTlv(item(13106, {kind2, rate1000, Tlv(tag::kTaxName, std::string(31, 'x'))}),
                        &index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(t.kind(), 2);
  EXPECT_EQ(t.rate().value(), 1000);
  EXPECT_EQ(t.name(), "");
  EXPECT_FALSE(t.isValid());

  // Kind and rate bits are set independently, starting from 0xC000.
  ASSERT_TRUE(t.fromTlv(item(13105, {rateHigh}), &index));
  // With no kind item the two top bits stay set, and the rate fills only the low 14: 0xC000 |
  // 0x3FFF = 0xFFFF.
  EXPECT_EQ(t.word(), 0xFFFF);
  ASSERT_TRUE(t.fromTlv(item(13105, {Tlv(tag::kTaxName, "A")}), &index));
  EXPECT_EQ(t.word(), 0xC000);

  const TaxDefinition before(0x47D0, "keep");
  // In turn: a tag below the range, one above it, an empty list, a list with a foreign item, and
  // bytes that do not parse as a list. Each must leave the target as it was, including the foreign
  // item case, where a good kind comes first.
  for (const Tlv& bad : {item(13104, {kind2}), item(13110, {kind2}), item(13107, {}),
                         item(13107, {kind2, Tlv(11301, "\x01")}), Tlv(13107, "\x01\x02\x03")}) {
    TaxDefinition u = before;
    EXPECT_FALSE(u.fromTlv(bad, &index)) << bad.tag();
    EXPECT_EQ(u.word(), 0x47D0);
    EXPECT_EQ(u.name(), "keep");
  }
}

}  // namespace
