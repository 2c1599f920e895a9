// Shift, cash, fiscalization and archive-closing documents.
#include <gtest/gtest.h>

#include "core/status.h"
#include "documents/create_document.h"
#include "storage/counters.h"
#include "unit/documents/doc_checks.h"
#include "unit/documents/doc_fixture.h"

namespace {

using doccheck::item;
using doccheck::le;

// Both strings need the explicit length 12: they contain zero bytes, and building from the bare
// literal would stop before the third byte. They differ in a single byte, 0x01 against 0x31.
const std::string kSmall("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x01\x1D\x42\x00", 12);
const std::string kBig("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x31\x1D\x42\x00", 12);

// Fills the gap with spaces so that the text is width bytes long, with the line feed coming on
// top: "42" opposite a five-letter word at width 44 gets 37 spaces. Lengths are bytes, so Cyrillic
// has to pass through cp() first, and both texts together must not exceed width because the
// subtraction is unsigned.
std::string pad(const std::string& left, const std::string& right, size_t width) {
  return left + std::string(width - left.size() - right.size(), ' ') + right + "\n";
}

class OtherDocumentsTest : public DocFixture {
 protected:
  template <typename T>
  std::shared_ptr<T> make(uint8_t type) {
    return std::dynamic_pointer_cast<T>(createDocument(type, model_, reg_, cashier_));
  }

  // Feeds a stored image back into a new document of its type.
  std::shared_ptr<BaseWorkDocument> rebuild(const std::string& image) {
    // A blank cashier goes in, so cashier data in the rebuilt document can only come from the
    // image. The first byte selects the class; decodeFront() then takes items off the front of
    // rest until none can be read, and an empty rest proves that the whole image decoded.
    auto r = createDocument(static_cast<uint8_t>(image[0]), model_, reg_, Cashier());
    std::string rest = image.substr(1);
    Tlv t;
    while (t.decodeFront(rest)) r->setStoredTag(t);
    EXPECT_TRUE(rest.empty());
    return r;
  }

  // The drawer sum exceeds 4294967296 so that a round trip through a 32-bit field would change it
  // and fail the comparisons with a second call of this function.
  static CycleCounters someCounters() {
    CycleCounters c;
    c.setShiftNumber(42);
    c.setDepositCount(2);
    c.setDepositSum(15000);
    c.setCashInDrawer(5000000000ULL);  // above 2^32 kopecks
    OperationCounters b = c.block(0);
    b.setCount(3);
    b.setTotal(10000);
    b.setCash(10000);
    b.setTaxSum(5, 77);
    c.setBlock(0, b);
    return c;
  }
};

TEST_F(OtherDocumentsTest, ShiftOpeningTakesNextShiftAndDrawer) {
  FrStatus::setShiftNumber(41);
  FrStatus::setCashInDrawer(250000);
  auto d = make<CycleOpenDocument>(7);
  // The first byte is the length of the name behind it. The literal is split because A is a hex
  // digit and would otherwise be taken into the \x03 escape; the later \x05 with one letter
  // promises five and is refused.
  ASSERT_EQ(d->applyOpenData(std::string("\x03" "Ann", 4)), RES_OK);
  EXPECT_EQ(d->cycleNumber(), 42);
  EXPECT_EQ(d->cashInDrawer().value(), 250000);
  EXPECT_EQ(d->cashier().name, "Ann");
  // A short name still gives the new shift number.
  auto s = make<CycleOpenDocument>(7);
  EXPECT_EQ(s->applyOpenData("\x05" "A"), RES_NAME_SHORT);
  EXPECT_EQ(s->cycleNumber(), 42);

  // Only the tail is compared: 12 bytes of kSmall, a line feed, and two 44-wide lines with their
  // line feeds, 45 bytes each, 103 in all.
  const std::string h = d->printHeader();
  EXPECT_EQ(h.substr(h.size() - 12 - 1 - 45 - 45),
            kSmall + "\n" + pad(cp("СМЕНА"), "42", 44) + pad(cp("НАЛ. В КАССЕ"), "2500.00", 44));
  EXPECT_EQ(h.find(d->baseHeader()), 0u);

  ASSERT_EQ(finish(*d, "ignored"), RES_OK);
  d->setDocNumber(5);
  d->setFiscalSign(9);
  EXPECT_EQ(d->closeAnswer(), le(5, 4) + le(9, 4) + le(1700000000, 4) + le(42, 2));
  // The shift number precedes the document number here; shift closing signs them in the opposite
  // order. A change of order changes the signed bytes and with them the sign.
  EXPECT_EQ(d->signData(), le(reg_->checkValue(), 4) + le(42, 2) + le(5, 4) + le(1700000000, 4));
  EXPECT_EQ(d->stateAnswer(), "\x07");

  auto r = std::dynamic_pointer_cast<CycleOpenDocument>(rebuild(d->serialize()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cashInDrawer().value(), 250000);
  EXPECT_EQ(r->serialize(), d->serialize());
  auto c = std::dynamic_pointer_cast<CycleOpenDocument>(d->clone());
  EXPECT_EQ(c->cashInDrawer().value(), 250000);
}

TEST_F(OtherDocumentsTest, ShiftClosingCarriesCountersWhenAttached) {
  FrStatus::setShiftNumber(42);
  auto d = make<CloseCycleDoc>(2);
  ASSERT_EQ(d->applyOpenData(""), RES_OK);
  FrStatus::setShiftNumber(42);
  ASSERT_EQ(finish(*d, "x"), RES_OK);
  EXPECT_EQ(d->cycleNumber(), 42);
  d->setDocNumber(5);
  const std::string answer = d->closeAnswer();
  ASSERT_EQ(answer.size(), 14u);
  EXPECT_EQ(answer.substr(0, 4), le(5, 4));
  // Number, sign and time fill bytes 0 to 11, so the shift number starts at 12: 42 is 0x2A, low
  // byte first.
  EXPECT_EQ(answer.substr(12), std::string("\x2A\x00", 2));
  EXPECT_EQ(d->signData(), le(reg_->checkValue(), 4) + le(5, 4) + le(42, 2) + le(1700000000, 4));
  // The line feed stays inside the one line and counts toward its length.
  EXPECT_EQ(d->printHeader(), d->baseHeader() + kSmall + "\n" + cp("СМЕНА") +
                                  std::string(44 - 9 + 1, ' ') + "42\n");

  // Without counters: no 11194 item, and none after rebuilding.
  auto bare = std::dynamic_pointer_cast<CloseCycleDoc>(rebuild(d->serialize()));
  EXPECT_EQ(bare->counters(), nullptr);
  EXPECT_EQ(doccheck::items(d->serialize()).find(11194), nullptr);

  d->attachCounters(someCounters());
  const std::string image = d->serialize();
  ASSERT_NE(doccheck::items(image).find(11194), nullptr);
  auto r = std::dynamic_pointer_cast<CloseCycleDoc>(rebuild(image));
  ASSERT_NE(r->counters(), nullptr);
  EXPECT_EQ(*r->counters(), someCounters());
  EXPECT_EQ(r->serialize(), image);
  // Counters are not cloned, so a copy that needs them has to get them attached again.
  EXPECT_EQ(std::dynamic_pointer_cast<CloseCycleDoc>(d->clone())->counters(), nullptr);
}

// Type 5 puts cash in, type 6 takes it out. The sum has to be exactly 8 bytes, or tag 11031 is
// reported missing. Zero and -5 give RES_NO_CASH; read as unsigned, -5 would be a huge sum and hit
// the upper limit instead. That limit, 100000000000 kopecks, holds for deposits, while a payout is
// bounded by the drawer: 5000 out of 5000 passes, 5001 does not.
TEST_F(OtherDocumentsTest, CashDocumentClosingRules) {
  struct Case {
    uint8_t type;
    std::string data;
    uint64_t drawer;
    ResultCode result;
    uint16_t missing;
  } cases[] = {
      {5, le(10000, 8), 5000, RES_OK, 0},
      {5, le(4, 4), 5000, RES_TAG_MISSING, 11031},
      {5, le(0, 8), 5000, RES_NO_CASH, 0},
      {5, le(static_cast<uint64_t>(-5), 8), 5000, RES_NO_CASH, 0},
      {5, le(100000000000ULL, 8), 0, RES_OK, 0},
      {5, le(100000000001ULL, 8), 0, RES_AMOUNT_TOO_LARGE, 0},
      {6, le(5000, 8), 5000, RES_OK, 0},
      {6, le(5001, 8), 5000, RES_NO_CASH, 0},
      {6, le(100000000001ULL, 8), 100000000000ULL, RES_NO_CASH, 0},
      {6, le(100000000001ULL, 8), 100000000001ULL, RES_OK, 0},
      {6, le(1, 9), 5000, RES_TAG_MISSING, 11031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.data.size() << " " << c.drawer);
    FrStatus::setCashInDrawer(c.drawer);
    auto d = make<CashCtrlDocument>(c.type);
    uint16_t missing = 0;
    EXPECT_EQ(finish(*d, c.data, &missing), c.result);
    EXPECT_EQ(missing, c.missing);
    // A refused closing must leave the amount at zero, so it is read after failures too.
    EXPECT_EQ(d->amount().value() > 0, c.result == RES_OK);
  }
}

TEST_F(OtherDocumentsTest, DepositAnswerPrintsAndStoredForm) {
  FrStatus::setShiftNumber(42);
  FrStatus::setCashInDrawer(5000);
  auto d = make<CashCtrlDocument>(5);
  ASSERT_EQ(d->applyOpenData(""), RES_OK);
  ASSERT_EQ(finish(*d, std::string("\x10\x27\x00\x00\x00\x00\x00\x00", 8)), RES_OK);
  d->setDocNumber(8);
  FrStatus::setCashInDrawer(15000);  // as the worker leaves it after storing
  // Number, sign and time take 12 bytes and the shift 2, so the drawer begins at 14: 5000 + 10000
  // = 15000, or 0x3A98.
  EXPECT_EQ(d->closeAnswer().size(), 22u);
  EXPECT_EQ(d->closeAnswer().substr(14), std::string("\x98\x3A\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(d->printBody(true).find(kBig + pad(cp("НАЛ."), "100.00", 22)), 0u);
  EXPECT_EQ(d->printHeader(), d->baseHeader() + kSmall + "\n" + cp("СМЕНА") +
                                  std::string(36, ' ') + "42\n");
  EXPECT_EQ(d->title(), cp("Внесение"));
  EXPECT_EQ(make<CashCtrlDocument>(6)->title(), cp("Выплата"));
  EXPECT_EQ(d->tapeHead(), kSmall + pad(cp("Внесение"), cp("ФД 8"), 44) +
                               pad(cp("КАССИР"), "Ivanova", 44));
  EXPECT_EQ(d->tapeTotals(), kSmall + pad(cp("НАЛ."), "100.00", 44) +
                                 pad(cp("ДАТА"), localTime(1700000000), 44));
  // The sum enters the signed data as the text 100.00, not as a binary number, so its formatting
  // affects the sign.
  EXPECT_EQ(d->signData(),
            le(reg_->checkValue(), 4) + le(42, 2) + le(8, 4) + le(1700000000, 4) + "100.00");

  const std::string image = d->serialize();
  // The amount arrived in 8 bytes but is stored without its high zero bytes: two item heads of 4
  // bytes plus two 2-byte values give the 12 compared here.
  EXPECT_EQ(image.substr(image.size() - 12), item(11031, "\x10\x27") + item(11038, le(42, 2)));
  auto r = std::dynamic_pointer_cast<CashCtrlDocument>(rebuild(image));
  EXPECT_EQ(r->amount().value(), 10000);
  EXPECT_EQ(r->serialize(), image);

  auto small = make<CashCtrlDocument>(5);
  ASSERT_EQ(finish(*small, le(500, 8)), RES_OK);
  const std::string sealed = small->signData();
  EXPECT_EQ(sealed.substr(sealed.size() - 4), "5.00");
}

class FiscalizationTest : public OtherDocumentsTest {
 protected:
  // A fiscalization with every host item but the closing data.
  std::shared_ptr<FiscalizationDocument> filled() {
    auto d = make<FiscalizationDocument>(1);
    EXPECT_FALSE(d->reg().isValid());  // never the current registration
    std::string answer;
    EXPECT_EQ(d->addTag(Tlv(11048, "OOO Vasilek"), answer), RES_OK);
    EXPECT_EQ(d->addTag(Tlv(11187, "Tver"), answer), RES_OK);
    EXPECT_EQ(d->addTag(Tlv(11009, "Mira 2"), answer), RES_OK);
    EXPECT_EQ(d->addTag(TaxDefinition(0x87D0, "NDS 20").toTlv(2), answer), RES_OK);
    return d;
  }
  static std::string closing(const std::string& inn, const std::string& regno) {
    // Zero-filled 28 bytes: 12 for inn, then 16 for regno. Replacing as many bytes as are inserted
    // keeps the length at 28, provided the texts fit their fields; a short text leaves zeros
    // behind it.
    std::string b(28, '\0');
    b.replace(0, inn.size(), inn);
    b.replace(12, regno.size(), regno);
    return b;
  }
};

TEST_F(FiscalizationTest, HostItemsAndTheirRefusals) {
  auto d = make<FiscalizationDocument>(1);
  std::string answer;
  EXPECT_EQ(d->addTag(Tlv(11048, std::string(256, 'n')), answer), RES_VALUE_REFUSED);
  EXPECT_EQ(d->addTag(Tlv(11048, ""), answer), RES_VALUE_REFUSED);
  EXPECT_EQ(d->addTag(Tlv(11048, std::string(255, 'n')), answer), RES_OK);
  EXPECT_EQ(d->reg().userName(), std::string(255, 'n'));
  EXPECT_EQ(d->addTag(TaxDefinition(0x87D0, "").toTlv(0), answer), RES_VALUE_REFUSED);
  EXPECT_EQ(d->addTag(Tlv(13105, "\x01\x02"), answer), RES_VALUE_REFUSED);
  EXPECT_FALSE(d->reg().taxEntrySet(0));
  // This tag comes with the closing data: addTag() refuses it, although setStoredTag() takes it
  // when a stored document is rebuilt.
  EXPECT_EQ(d->addTag(Tlv(11018, "7701234567"), answer), RES_TAG_REFUSED);
  EXPECT_EQ(d->addTag(Tlv(11021, "Boss"), answer), RES_OK);
  EXPECT_EQ(d->cashier().name, "Boss");
  EXPECT_EQ(d->printHeader(), "");
}

TEST_F(FiscalizationTest, ClosingChecksFieldsInOrder) {
  struct Case {
    std::string data;
    uint16_t missing;
  } cases[] = {
      {std::string(27, '1'), 11018},  // other lengths change nothing
      {closing("770123456", "0000000001"), 11018},  // nine digits
      {closing("7701234567", "000000001"), 11037},
      {closing("77012345X7", "0000000001"), 11018},
  };
  for (const Case& c : cases) {
    auto d = filled();
    uint16_t missing = 0;
    EXPECT_EQ(finish(*d, c.data, &missing), RES_TAG_MISSING) << c.data;
    EXPECT_EQ(missing, c.missing) << c.data;
  }
  auto noTax = make<FiscalizationDocument>(1);
  std::string answer;
  // The same document is closed twice: the first refusal names 11009, and once that is supplied
  // the next gap, 13105 for the absent tax entry, is named. A refused closing therefore leaves the
  // document open to more items.
  noTax->addTag(Tlv(11048, "a"), answer);
  noTax->addTag(Tlv(11187, "b"), answer);
  uint16_t missing = 0;
  EXPECT_EQ(finish(*noTax, closing("7701234567", "0000000001"), &missing), RES_TAG_MISSING);
  EXPECT_EQ(missing, 11009);
  noTax->addTag(Tlv(11009, "c"), answer);
  EXPECT_EQ(finish(*noTax, closing("7701234567", "0000000001"), &missing), RES_TAG_MISSING);
  EXPECT_EQ(missing, 13105);
}

TEST_F(FiscalizationTest, ClosingSealsAndSignsWithItsOwnRegistration) {
  auto d = filled();
  ASSERT_EQ(finish(*d, closing("770123456789", "0000000001234567")), RES_OK);
  EXPECT_TRUE(d->reg().isValid());
  EXPECT_TRUE(d->reg().verifySeal(kSerial, key_));
  EXPECT_EQ(d->reg().registrationDate(), 1700000000u);
  d->reg().setFiscalStorageNumber(0xA1B2C3D4);  // as the worker sets it

  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  d->setCycleNumber(3);
  ASSERT_TRUE(d->finalize(desc, image, 1, 1, key_, 16777220));
  // CRC-32 over the key, the serial number and the signed data. Those use the check value of the
  // document's own registration instead of reg_, and the shift number 3 takes four bytes where the
  // shift documents use two. The document number 1 is not included.
  EXPECT_EQ(d->fiscalSign(), doccheck::crc32(key_ + kSerial + le(d->reg().checkValue(), 4) +
                                             le(3, 4) + le(1700000000, 4)));
  // The stored image carries the registration items after the base ones.
  EXPECT_EQ(image, d->BaseWorkDocument::serialize() + d->reg().tagList());
  EXPECT_EQ(doccheck::items(image).find(11158), nullptr);

  // Rebuilt: full 12- and 16-digit fields come back whole.
  auto r = std::dynamic_pointer_cast<FiscalizationDocument>(rebuild(image));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reg().inn(), d->reg().inn());
  EXPECT_EQ(r->reg().registrationNumber(), d->reg().registrationNumber());
  EXPECT_EQ(r->reg().fiscalStorageNumber(), 0xA1B2C3D4u);
  EXPECT_EQ(r->reg().registrationDate(), 1700000000u);
  EXPECT_EQ(r->reg().taxEntry(2), d->reg().taxEntry(2));
  EXPECT_EQ(r->serialize(), image);
  // Sealed again (as for a copy) it matches the stored one.
  r->reg().seal(kSerial, key_);
  EXPECT_TRUE(r->reg().matches(d->reg()));

  // A later fiscalization carries the since-registration counters.
  d->attachCounters(someCounters());
  const std::string later = d->serialize();
  ASSERT_NE(doccheck::items(later).find(11158), nullptr);
  auto lr = std::dynamic_pointer_cast<FiscalizationDocument>(rebuild(later));
  ASSERT_NE(lr->counters(), nullptr);
  EXPECT_EQ(*lr->counters(), someCounters());
}

TEST_F(FiscalizationTest, StoredFieldLongerThanItsFieldIsCut) {
  auto d = make<FiscalizationDocument>(1);
  d->setStoredTag(Tlv(11018, std::string(40, '7')));
  d->setStoredTag(Tlv(11037, std::string(17, '1')));
  // The getters return the field with one zero byte after it, so 40 sevens are cut to 12 and come
  // back as 13 bytes, and 17 ones as 16 plus the zero.
  EXPECT_EQ(d->reg().inn(), std::string(12, '7') + std::string(1, '\0'));
  EXPECT_EQ(d->reg().registrationNumber(), std::string(16, '1') + std::string(1, '\0'));
  d->setStoredTag(Tlv(11048, "x"));
  EXPECT_EQ(d->reg().userName(), "x");
  d->setStoredTag(Tlv(13106, "\x01"));  // unreadable: skipped silently
  EXPECT_FALSE(d->reg().taxEntrySet(1));
}

TEST_F(FiscalizationTest, PreviewWithoutKeyKeepsSignZero) {
  auto open = filled();
  auto p = std::dynamic_pointer_cast<FiscalizationDocument>(open->clone());
  ASSERT_TRUE(p);
  ASSERT_EQ(finish(*p, closing("7701234567", "0000000001")), RES_OK);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  // finalize() reports failure here, yet the number 42 is already set, which lets a preview print
  // it together with a sign of ten zeros.
  EXPECT_FALSE(p->finalize(desc, image, 42, 42, "", 0));
  EXPECT_EQ(p->fiscalSign(), 0u);
  EXPECT_EQ(p->docNumber(), 42u);
  EXPECT_NE(p->baseBody(true).find(cp("ФП 0000000000")), std::string::npos);
  EXPECT_NE(p->baseBody(true).find(cp("ФД 42")), std::string::npos);
  EXPECT_FALSE(open->reg().isValid());  // the open document is untouched
  EXPECT_EQ(open->docNumber(), 0u);
}

TEST_F(OtherDocumentsTest, ArchiveClosingRestoresBothRecords) {
  FrStatus::setShiftNumber(17);
  auto d = make<ArchiveCloseDoc>(4);
  ASSERT_EQ(finish(*d, ""), RES_OK);
  EXPECT_EQ(d->cycleNumber(), 17);
  d->setDocNumber(99);
  // The shift number is left out of the signed data here, unlike in the shift and cash documents.
  EXPECT_EQ(d->signData(), le(reg_->checkValue(), 4) + le(99, 4) + le(1700000000, 4));
  EXPECT_EQ(d->closeAnswer().size(), 12u);
  GrossTotals g;
  g.setShiftNumber(17);
  g.setReceiptCount(1234);
  d->attachCounters(someCounters());
  d->attachGrossTotals(g);
  const std::string image = d->serialize();
  auto r = std::dynamic_pointer_cast<ArchiveCloseDoc>(rebuild(image));
  ASSERT_TRUE(r->counters() && r->grossTotals());
  EXPECT_EQ(*r->counters(), someCounters());
  EXPECT_EQ(*r->grossTotals(), g);
  EXPECT_EQ(r->serialize(), image);
  EXPECT_EQ(r->cycleNumber(), 17);
  // As with shift closing, a clone starts without the attached records.
  auto c = std::dynamic_pointer_cast<ArchiveCloseDoc>(d->clone());
  EXPECT_TRUE(c->counters() == nullptr && c->grossTotals() == nullptr);
}

}  // namespace
