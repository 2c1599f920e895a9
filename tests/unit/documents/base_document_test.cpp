/*
 * Runs work documents through their life: created by type code, given opening data, finished with
 * a time, and finalized into a stored image and a 64-byte descriptor sealed by a fiscal sign. The
 * order matters, as finalize refuses a document that is incomplete or whose registration fails its
 * check. The expected bytes are assembled here with separate helpers. The remaining tests cover
 * opening data, host and stored items, copying and the printed text. Shift number and drawer cash
 * come from the global FrStatus, which tests set before they open a document.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/status.h"
#include "documents/create_document.h"
#include "unit/documents/doc_checks.h"
#include "unit/documents/doc_fixture.h"

namespace {

using doccheck::item;
using doccheck::le;

class BaseDocumentTest : public DocFixture {
 protected:
  std::shared_ptr<BaseWorkDocument> make(uint8_t type) {
    return createDocument(type, model_, reg_, cashier_);
  }

  // A shift opening in shift 41 with 2500.00 in the drawer, closed at t.
  std::shared_ptr<BaseWorkDocument> openedShift(uint32_t t) {
    // Both values are set before the document sees its opening data; the shift it opens is then
    // number 42.
    FrStatus::setShiftNumber(41);
    FrStatus::setCashInDrawer(250000);
    auto d = make(7);
    EXPECT_EQ(d->applyOpenData(""), RES_OK);
    uint16_t missing = 0;
    EXPECT_EQ(d->finish(t, key_, "", missing), RES_OK);
    return d;
  }
};

TEST_F(BaseDocumentTest, FactoryMakesTheClassOfEachTypeAndNothingElse) {
  EXPECT_EQ(make(0), nullptr);
  EXPECT_EQ(make(8), nullptr);
  EXPECT_EQ(make(255), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<FiscalizationDocument>(make(1)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<CloseCycleDoc>(make(2)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ReceiptDoc>(make(3)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ArchiveCloseDoc>(make(4)), nullptr);
  auto in = std::dynamic_pointer_cast<CashCtrlDocument>(make(5));
  auto out = std::dynamic_pointer_cast<CashCtrlDocument>(make(6));
  ASSERT_TRUE(in && out);
  EXPECT_TRUE(in->isDeposit());
  EXPECT_TRUE(out->isPayout());
  EXPECT_NE(std::dynamic_pointer_cast<CycleOpenDocument>(make(7)), nullptr);
  // Types 5 and 6 share one class, so the type code is what must tell them apart.
  for (uint8_t t = 1; t <= 7; ++t) EXPECT_EQ(make(t)->typeCode(), t);
  // Without shared records the defaults are taken: not storable.
  auto bare = createDocument(7, nullptr, nullptr, cashier_);
  EXPECT_FALSE(bare->isStorable());
  EXPECT_TRUE(make(7)->isStorable());
}

TEST_F(BaseDocumentTest, FinalizeFillsDescriptorAndSealsWithFiscalSign) {
  const uint32_t t = 1700000000;
  auto d = openedShift(t);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  // The last argument is expected back unchanged as eight little-endian bytes at offset 18 of the
  // descriptor.
  ASSERT_TRUE(d->finalize(desc, image, 5, 7, key_, 16777220));
  ASSERT_TRUE(desc);

  // Fiscal sign: CRC-32 of key, factory number and the sealed bytes
  // (registration check value, shift, number, time).
  const std::string sealed =
      le(reg_->checkValue(), 4) + le(42, 2) + le(5, 4) + le(t, 4);
  // Key and factory number go in ahead of the sealed bytes, so the same document under another key
  // or number gets another sign.
  const uint32_t sign = doccheck::crc32(key_ + kSerial + sealed);
  EXPECT_EQ(d->fiscalSign(), sign);
  EXPECT_TRUE(d->verifyFiscalSign(key_, kSerial));

  // The stored image, item by item.
  const std::string expected = std::string(1, '\x07') + item(11040, le(5, 4)) +
                               item(12117, le(7, 4)) + item(11021, "Ivanova") +
                               item(11012, le(t, 4)) + item(11077, le(sign, 4)) +
                               item(11038, le(42, 2)) + item(11136, "\x90\xD0\x03");
  EXPECT_EQ(image, expected);

  const std::string& b = desc->bytes();
  ASSERT_EQ(b.size(), 64u);
  // The first 16 bytes are type (1), number (4), time (4), shift (2), sign (4) and a closing 03.
  EXPECT_EQ(b.substr(0, 16), std::string("\x07", 1) + le(5, 4) + le(t, 4) + le(42, 2) +
                                 le(sign, 4) + "\x03");
  EXPECT_EQ(b.substr(16, 2), le(image.size(), 2));
  EXPECT_EQ(b.substr(18, 8), le(16777220, 8));
  EXPECT_EQ(b.substr(26, 2), le(doccheck::crc16(image), 2));
  EXPECT_EQ(b.substr(28, 4), std::string("\x07\x00\x00\x00", 4));
  // The header checksum at offset 38 covers the 38 bytes before it, with bytes 28 to 31 taken as
  // zero. Those four can therefore change without a new checksum.
  std::string head = b.substr(0, 38);
  head.replace(28, 4, std::string(4, '\0'));
  EXPECT_EQ(b.substr(38, 2), le(doccheck::crc16(head), 2));
  EXPECT_EQ(b.substr(32, 6), std::string(6, '\0'));
  EXPECT_EQ(b.substr(40), std::string(24, '\0'));
  EXPECT_TRUE(d->isComplete());
}

TEST_F(BaseDocumentTest, FinalizeRefusesWhenRegistrationFailsItsCheck) {
  RegData bad = makeReg();
  bad.setCheckValue(bad.checkValue() ^ 1);  // still valid, but not sealed with this key
  auto d = createDocument(7, model_, std::make_shared<RegData>(bad), cashier_);
  d->applyOpenData("");
  uint16_t missing = 0;
  // Finishing does not look at the registration seal; it is finalize that refuses.
  ASSERT_EQ(d->finish(1700000000, key_, "", missing), RES_OK);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  EXPECT_FALSE(d->finalize(desc, image, 5, 7, key_, 16777220));
  EXPECT_EQ(d->fiscalSign(), 0u);
  EXPECT_FALSE(d->isComplete());
  // A refusal here must leave no partial result behind: no sign, no descriptor and no image.
  EXPECT_EQ(desc, nullptr);
  EXPECT_TRUE(image.empty());
}

TEST_F(BaseDocumentTest, FinalizeRefusesAnIncompleteDocument) {
  Cashier nobody;  // not a valid cashier
  auto d = createDocument(7, model_, reg_, nobody);
  // The opening data supplies the name X, since finish would otherwise ask for it; the cashier
  // stays invalid all the same.
  d->applyOpenData(std::string("\x01X", 2));
  uint16_t missing = 0;
  ASSERT_EQ(d->finish(1700000000, key_, "", missing), RES_OK);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  EXPECT_FALSE(d->finalize(desc, image, 5, 7, key_, 0));
  EXPECT_NE(d->fiscalSign(), 0u);  // the sign is computed, completeness refuses
  // Number and reference 0 are incomplete too.
  auto e = openedShift(1700000000);
  EXPECT_FALSE(e->finalize(desc, image, 0, 7, key_, 0));
  EXPECT_FALSE(e->finalize(desc, image, 5, 0, key_, 0));
  // The earlier refusals do not spoil the document: with number and reference both set it can
  // still be finalized.
  EXPECT_TRUE(e->finalize(desc, image, 5, 7, key_, 0));
}

TEST_F(BaseDocumentTest, OpeningDataTakesAnOptionalCashierName) {
  // The first byte gives the length of the name. A length of 3 with two characters is an error and
  // keeps the old name, extra characters after the name are ignored, and length 0 means no name.
  // The literals are split because A and B would otherwise be read as part of the hex escape.
  struct Case {
    std::string data;
    ResultCode result;
    std::string name;
  } cases[] = {
      {std::string("\x03" "AB", 3), RES_NAME_SHORT, "Ivanova"},
      {std::string("\x02" "ABC", 4), RES_OK, "AB"},
      {"", RES_OK, "Ivanova"},
      {std::string(1, '\0'), RES_OK, "Ivanova"},
  };
  FrStatus::setShiftNumber(9);
  for (const Case& c : cases) {
    auto d = make(5);
    EXPECT_EQ(d->applyOpenData(c.data), c.result) << c.data.size();
    EXPECT_EQ(d->cashier().name, c.name) << c.data.size();
    // The shift is taken over even when the name is refused, and a type 5 document uses the
    // current number without raising it.
    EXPECT_EQ(d->cycleNumber(), 9);
  }
}

TEST_F(BaseDocumentTest, HostItemsOtherThanTheCashierNameAreRefused) {
  auto d = make(2);
  std::string answer = "x";
  EXPECT_EQ(d->addTag(Tlv(11021, "Petrov"), answer), RES_OK);
  EXPECT_EQ(d->cashier().name, "Petrov");
  // The preset answer is cleared when an item is accepted.
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(d->addTag(Tlv(11040, le(1, 4)), answer), RES_TAG_REFUSED);
  EXPECT_EQ(d->addTag(Tlv(), answer), RES_TAG_REFUSED);
  // An empty name makes every closing step ask for it.
  for (uint8_t t = 1; t <= 7; ++t) {
    auto e = make(t);
    e->cashier().name.clear();
    uint16_t missing = 0;
    EXPECT_EQ(e->finish(1700000000, key_, std::string(28, '1'), missing), RES_TAG_MISSING);
    EXPECT_EQ(missing, 11021) << int(t);
    // The time is recorded even though finish stops at the missing name.
    EXPECT_EQ(e->dateTime(), 1700000000u);
  }
}

TEST_F(BaseDocumentTest, StoredTimeTakesFourOrEightBytes) {
  auto d = make(7);
  // The first four bytes are the time and the other four are ignored; a length of three reads as
  // 0.
  d->setStoredTag(Tlv(11012, le(0x12345678, 4) + le(0xAABBCCDD, 4)));
  EXPECT_EQ(d->dateTime(), 0x12345678u);
  d->setStoredTag(Tlv(11012, "\x01\x02\x03"));
  EXPECT_EQ(d->dateTime(), 0u);
}

TEST_F(BaseDocumentTest, UnknownStoredItemPrintsOneDiagnosticLine) {
  auto d = make(5);
  testing::internal::CaptureStdout();
  d->setStoredTag(Tlv(11234, "\x0A\xFF"));
  // The line gives the tag and the length in decimal, then the value in upper-case hex.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "setStoredTag UNKNOWN TAG 11234 2 0AFF\n");
}

TEST_F(BaseDocumentTest, CopyOnlyBetweenDocumentsOfOneType) {
  auto in = make(5);
  auto out = make(6);
  in->setDocNumber(4);
  // The bytes 10 27 are 0x2710 = 10000, the amount expected in the clone below.
  in->setStoredTag(Tlv(11031, "\x10\x27"));
  // Types 5 and 6 share a class, yet the copy is skipped: the target comes back untouched, and a
  // null target comes back as null.
  EXPECT_EQ(in->copyTo(out.get()), out.get());
  EXPECT_EQ(out->docNumber(), 0u);
  EXPECT_EQ(std::static_pointer_cast<CashCtrlDocument>(out)->amount().value(), 0);
  EXPECT_EQ(in->copyTo(nullptr), nullptr);

  auto c = std::dynamic_pointer_cast<CashCtrlDocument>(in->cloneWork());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->isDeposit());
  EXPECT_EQ(c->docNumber(), 4u);
  EXPECT_EQ(c->amount().value(), 10000);
  EXPECT_EQ(c->serialize(), in->serialize());
}

TEST_F(BaseDocumentTest, LongCashierNameIsStoredCutAndPrintedWhole) {
  // The name has to be set before make, which hands the fixture's cashier to the document.
  cashier_.name = std::string(300, 'N');
  auto d = make(7);
  const TlvList items = doccheck::items(d->serialize());
  ASSERT_NE(items.find(11021), nullptr);
  EXPECT_EQ(items.find(11021)->value(), std::string(256, 'N'));
  // Printed whole, wrapped over several lines.
  const std::string h = d->printHeader();
  // Counting the letters ignores where the line breaks fall.
  EXPECT_EQ(std::count(h.begin(), h.end(), 'N'), 300);
}

TEST_F(BaseDocumentTest, BodyPrintsDateNumberModelAndTenDigitSign) {
  auto d = make(6);
  d->setDocNumber(17);
  d->setDateTime(1700000000);
  d->setFiscalSign(1234);
  // The qualified call bypasses any override, so just the base part of the body is printed.
  const std::string body = d->BaseWorkDocument::printBody(true);
  const std::string sign = cp("ФП 0000001234");
  // Big centred bold double line, 22 columns: four spaces of centring.
  EXPECT_NE(body.find(std::string("\x1B\x21\x39\x1D\x42\x00", 6) + "    " + sign + "\n"),
            std::string::npos);
  // Lines are 44 columns wide: 4 for the label and 19 for the time leave 21 spaces between them.
  EXPECT_NE(body.find(cp("ДАТА") + std::string(44 - 4 - 19, ' ') + localTime(1700000000) + "\n"),
            std::string::npos);
  const std::string model = model_->modelName() + " " + kSerial;
  // Byte counts serve as column counts here, which relies on cp giving one byte per character.
  const std::string doc = cp("ФД 17");
  EXPECT_NE(body.find(doc + std::string(44 - doc.size() - model.size(), ' ') + model + "\n"),
            std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 6), std::string("\x1B\x33\xFF\x0A\x1B\x69"));
  EXPECT_EQ(body.find(reg_->identityText(false)), 0u);
}

TEST_F(BaseDocumentTest, HeaderIsRegistrationTitleAndCashier) {
  auto d = make(4);
  const std::string h = d->printHeader();
  EXPECT_EQ(h.find(reg_->headerText()), 0u);
  const std::string title = cp("Отчет о закрытии архива");
  // Centring rounds down: a title of 23 characters leaves 21 columns, so 10 spaces go in front.
  EXPECT_NE(h.find(std::string((44 - title.size()) / 2, ' ') + title + "\n"), std::string::npos);
  EXPECT_NE(h.find(cp("КАССИР") + std::string(44 - 6 - 7, ' ') + "Ivanova\n"), std::string::npos);
}

}  // namespace
