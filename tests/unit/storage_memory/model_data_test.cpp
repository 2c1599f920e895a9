#include <gtest/gtest.h>

#include <string>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "core/tlv.h"
#include "printer/print_format.h"
#include "storage/model_data.h"

namespace {

const std::string kKey = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);

ModelData sealedModel(const std::string& digits = "0123456789") {
  ModelData m;
  m.setFactoryNumber(digits);
  m.seal(kKey);
  return m;
}

// A registration that passes isValid, with tax entries 0 and 2 in use.
RegData validReg() {
  RegData r;
  r.setField(11037, "0000000001012345");
  r.setField(11018, "7701234567");
  r.setField(11048, cp866::fromUtf8("ООО Ромашка"));
  r.setField(11187, cp866::fromUtf8("Магазин"));
  r.setField(11009, cp866::fromUtf8("г. Москва"));
  std::string tax(32, '\0');
  coding::storeU16(tax, 0, 0x47D0);
  tax.replace(2, 3, "VAT");
  r.setTaxEntry(0, tax);
  r.setTaxEntry(2, tax);
  r.setRegistrationDate(1700000000);
  r.seal("0123456789", kKey);
  return r;
}

TEST(ModelData, DefaultCarriesCodeAndNameButIsNotValid) {
  ModelData m;
  const std::string b = m.bytes();
  ASSERT_EQ(b.size(), 48u);
  EXPECT_EQ(b.substr(0, 2), std::string("\x13\x82", 2));
  EXPECT_EQ(m.modelName(), cp866::fromUtf8("ЗОРТ-80-Ф"));
  EXPECT_EQ(b.substr(12, m.modelName().size()), m.modelName());
  EXPECT_EQ(m.factoryNumber(), "");
  EXPECT_EQ(m.checkValue(), 0u);
  EXPECT_FALSE(m.isValid());
  EXPECT_EQ(m.modelBytes(), b.substr(0, 44));
}

TEST(ModelData, SealIsCrcOfCodeTextFactoryNumberAndKey) {
  ModelData m = sealedModel();
  EXPECT_EQ(m.checkValue(), crc::crc32(std::string("33299") + "0123456789" + kKey));
  EXPECT_TRUE(m.isValid());
  EXPECT_TRUE(m.verifySeal(kKey));
  std::string other = kKey;
  other[0] ^= 1;
  EXPECT_FALSE(m.verifySeal(other));
  // The check value is stored little-endian at offset 44.
  EXPECT_EQ(coding::loadU32(m.bytes(), 44), m.checkValue());
}

TEST(ModelData, ValidityRules) {
  struct Case {
    const char* what;
    void (*edit)(ModelData&);
    bool valid;
  } cases[] = {
      {"sealed", [](ModelData&) {}, true},
      {"model code 0", [](ModelData& m) { m.setModelCode(0); }, false},
      {"empty name", [](ModelData& m) { m.setModelName(""); }, false},
      {"empty factory number", [](ModelData& m) { m.setFactoryNumber(""); }, false},
      {"letter in factory number", [](ModelData& m) { m.setFactoryNumber("01234A6789"); }, false},
      {"check value 0", [](ModelData& m) { m.setCheckValue(0); }, false},
      {"check value all ones", [](ModelData& m) { m.setCheckValue(0xFFFFFFFF); }, false},
  };
  for (const Case& c : cases) {
    ModelData m = sealedModel();
    c.edit(m);
    EXPECT_EQ(m.isValid(), c.valid) << c.what;
  }
}

TEST(ModelData, ErasedNameReadsEmptyAndFullFieldsHaveNoTerminator) {
  ModelData m = ModelData::fromBytes(std::string(48, '\xFF'));
  m.clearErasedName();
  EXPECT_EQ(m.modelName(), "");
  EXPECT_FALSE(m.isValid());
  EXPECT_EQ(m.factoryNumber(), std::string(10, '\xFF'));  // full field: all ten bytes

  ModelData a = sealedModel(), b = sealedModel();
  EXPECT_TRUE(a.matches(b));
  b.setModelName("X");
  EXPECT_FALSE(a.matches(b));
}

TEST(RegData, DefaultHasOnlyTheUnsetTaxWords) {
  const std::string b = RegData().bytes();
  ASSERT_EQ(b.size(), 968u);
  for (size_t i = 0; i < b.size(); ++i) {
    const size_t entry = (i - 796) % 32;
    const bool word = i >= 796 && i < 956 && entry < 2;
    const char expected = word ? (entry == 1 ? '\xC0' : '\0') : '\0';
    ASSERT_EQ(b[i], expected) << "byte " << i;
  }
  EXPECT_FALSE(RegData().isValid());
}

TEST(RegData, FullFieldTextCarriesOneZeroCharacter) {
  RegData r;
  r.setField(11018, "123456789012");
  Tlv inn = r.tagItem(11018);
  EXPECT_EQ(inn.tag(), 11018);
  EXPECT_EQ(inn.value(), std::string("123456789012\0", 13));

  r.setField(11018, "1234567890");
  EXPECT_EQ(r.tagItem(11018).value(), "1234567890");

  r.setField(11037, "1234567890123456");
  EXPECT_EQ(r.registrationNumber().size(), 17u);
}

// A stored item of a full field is one byte longer than the field; a card
// can carry anything. Each is cut to the field and the rest zero-filled.
TEST(RegData, SetFieldCopiesUpToTheFieldSizeAndZeroFills) {
  RegData r;
  ASSERT_TRUE(r.setField(11037, std::string("1234567890123456\0", 17)));
  EXPECT_EQ(r.bytes().substr(0, 16), "1234567890123456");
  EXPECT_EQ(r.bytes()[16], '\0');  // the INN that follows is untouched

  r.setField(11037, "12");
  EXPECT_EQ(r.bytes().substr(0, 16), std::string("12") + std::string(14, '\0'));

  r.setField(11048, std::string(1000, 'N'));
  EXPECT_EQ(r.bytes().substr(28, 256), std::string(256, 'N'));
  EXPECT_EQ(r.bytes()[284], '\0');  // place of settlement untouched

  EXPECT_FALSE(r.setField(11041, "x"));
  EXPECT_EQ(r.bytes(), [] {
    RegData e;
    e.setField(11037, "12");
    e.setField(11048, std::string(256, 'N'));
    return e.bytes();
  }());
}

TEST(RegData, NumberFieldsWellFormed) {
  struct Case {
    std::string inn;
    bool ok;
  } cases[] = {
      {"1234567890", true},
      {"123456789012", true},
      {"123456789", false},
      {"12345678901A", false},
      {std::string("1234567890\0" "1", 12), true},
  };
  for (const Case& c : cases) {
    RegData r;
    r.setField(11018, c.inn);
    EXPECT_EQ(r.innWellFormed(), c.ok) << c.inn;
  }
}

TEST(RegData, SealValidityAndMatching) {
  RegData r = validReg();
  EXPECT_TRUE(r.isValid());
  EXPECT_EQ(r.checkValue(),
            crc::crc32(std::string("0000000001012345\0", 17) + "7701234567" + "0123456789" + kKey));
  EXPECT_TRUE(r.verifySeal("0123456789", kKey));
  EXPECT_FALSE(r.verifySeal("0123456788", kKey));

  RegData late = r;
  late.setRegistrationDate(0x80000000u);  // negative as a signed number
  EXPECT_FALSE(late.isValid());
  EXPECT_FALSE(late.verifySeal("0123456789", kKey));

  RegData other = r;
  other.setTaxEntry(1, std::string(32, '\x01'));
  other.setFiscalStorageNumber(77);
  EXPECT_TRUE(r.matches(other));  // taxes and storage number are not compared
  other.setField(11009, "elsewhere");
  EXPECT_FALSE(r.matches(other));
}

TEST(RegData, TagItemForms) {
  RegData r = validReg();
  r.setFiscalStorageNumber(0x01020304);
  EXPECT_EQ(r.tagItem(11041).encode(), std::string("\x21\x2B\x04\x00\x04\x03\x02\x01", 8));
  EXPECT_EQ(r.tagItem(11012).toU32(), 1700000000u);
  EXPECT_EQ(r.tagItem(11048).value(), cp866::fromUtf8("ООО Ромашка"));

  Tlv tax = r.tagItem(13105);
  EXPECT_EQ(tax.tag(), 13105);
  bool ok = false;
  TlvList inner = tax.toList(&ok);
  EXPECT_TRUE(ok);
  ASSERT_NE(inner.find(13104), nullptr);
  EXPECT_EQ(inner.find(13104)->value(), "VAT");

  bool known = true;
  EXPECT_EQ(r.tagItem(11040, &known).encode(), "");
  EXPECT_FALSE(known);
  r.tagItem(11009, &known);
  EXPECT_TRUE(known);
}

TEST(RegData, TagListHoldsFieldsThenTaxesInUse) {
  RegData r = validReg();
  bool ok = false;
  TlvList items = TlvList::decode(r.tagList(), &ok);
  ASSERT_TRUE(ok);
  std::vector<uint16_t> tags;
  for (const Tlv& t : items) tags.push_back(t.tag());
  EXPECT_EQ(tags, (std::vector<uint16_t>{11037, 11018, 11048, 11187, 11009, 11041, 13105, 13107}));

  // A set entry without a name is not in use.
  std::string unnamed(32, '\0');
  coding::storeU16(unnamed, 0, 0x47D0);
  r.setTaxEntry(1, unnamed);
  EXPECT_TRUE(r.taxEntrySet(1));
  EXPECT_FALSE(r.taxEntryInUse(1));
  EXPECT_EQ(TlvList::decode(r.tagList()).size(), 8u);
}

TEST(RegData, PrintedFormsOnlyWhenValid) {
  RegData invalid;
  EXPECT_EQ(invalid.headerText(), "");
  EXPECT_EQ(invalid.identityText(true), "");

  RegData r = validReg();
  r.setField(11018, "123456789012");  // full field: no zero byte on paper
  r.seal("0123456789", kKey);
  PrintFormat centred;
  centred.setFont(1);
  centred.setFlags(PrintFormat::kAlignCenter);
  PrintBlock header;
  header.setFormat(centred);
  header.addText(cp866::fromUtf8("ООО Ромашка"));
  header.addText(cp866::fromUtf8("Магазин"));
  header.addText(cp866::fromUtf8("г. Москва"));
  EXPECT_EQ(r.headerText(), header.render(false));

  const std::string id = r.identityText(true);
  EXPECT_EQ(id.find(std::string("123456789012\0", 13)), std::string::npos);
  EXPECT_NE(id.find(cp866::fromUtf8("ИНН")), std::string::npos);
  EXPECT_NE(id.find("123456789012\n"), std::string::npos);
  EXPECT_EQ(id.substr(id.size() - feedAndCutBytes().size()), feedAndCutBytes());
  EXPECT_NE(r.identityText(false).substr(r.identityText(false).size() - 6), feedAndCutBytes());
}

TEST(DeviceData, PublishReplacesWholeRecords) {
  resetDeviceData();
  std::shared_ptr<const ModelData> before = currentModelData();
  EXPECT_FALSE(before->isValid());
  EXPECT_EQ(deviceKey(), "");

  publishModelData(sealedModel());
  EXPECT_TRUE(currentModelData()->isValid());
  EXPECT_FALSE(before->isValid());  // an old reference keeps its record

  publishRegData(validReg());
  EXPECT_TRUE(currentRegData()->isValid());
  publishDeviceKey(kKey);
  EXPECT_EQ(deviceKey(), kKey);
  resetDeviceData();
  EXPECT_FALSE(currentRegData()->isValid());
}

}  // namespace
