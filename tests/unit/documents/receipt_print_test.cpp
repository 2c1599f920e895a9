// Printed forms and stored image of the receipt.
#include <gtest/gtest.h>

#include "core/status.h"
#include "documents/create_document.h"
#include "tables/discount.h"
#include "tables/fr_settings.h"
#include "tables/section.h"
#include "unit/documents/doc_checks.h"
#include "unit/documents/doc_fixture.h"

namespace {

using doccheck::le;

// The explicit length of 12 is needed because the bytes hold zeros: built from the literal alone,
// the string would end after two bytes. In ESC/POS terms it sets left alignment, line spacing 1,
// the small font and reverse off.
const std::string kSmall("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x01\x1D\x42\x00", 12);
// Differs from kSmall only in the mode byte: 0x31 is 0x01 small font + 0x10 double height + 0x20
// double width. Characters twice as wide halve the line, so texts after kBig are padded to 22
// columns and texts after kSmall to 44.
const std::string kBig("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x31\x1D\x42\x00", 12);

// Counts bytes as columns, so both texts must already be in the single-byte code page. Together
// they may not exceed width, or the unsigned subtraction wraps around to a huge space count.
std::string pad(const std::string& left, const std::string& right, size_t width) {
  return left + std::string(width - left.size() - right.size(), ' ') + right + "\n";
}

// Builds the nested item a host would send: name, price in hundredths, quantity and tax number,
// then the optional extras, all inside one 11059 list. The quantity carries its scale first:
// Decimal(1000, 2000) is 2000 / 1000 = 2.
Tlv operation(const std::string& name, uint64_t price, const Decimal& qty, uint8_t tax,
              const TlvList& more = TlvList()) {
  TlvList l;
  Tlv t;
  l.add(Tlv(11030, name));
  t.setVln(11079, price);
  l.add(t);
  t.setFvln(11023, qty);
  l.add(t);
  t.setU8(11199, tax);
  l.add(t);
  for (const Tlv& m : more) l.add(m);
  Tlv out;
  out.setList(11059, l);
  return out;
}

Tlv u8(uint16_t tag, uint8_t v) {
  Tlv t;
  t.setU8(tag, v);
  return t;
}

class ReceiptPrintTest : public ReceiptFixture {
 protected:
  // Returns the answer of addTag, which for an operation is its printed lines. A refusal is
  // recorded but does not stop the test, so the returned text may then be empty.
  std::string add(ReceiptDoc& d, const Tlv& op) {
    std::string answer;
    EXPECT_EQ(d.addTag(op, answer), RES_OK);
    return answer;
  }

  // The closing data is the cash amount and then the card amount, 8 bytes each, low byte first.
  // finish must come before finalize. The time 1700000000 and document number 15 given here
  // reappear in the expected tape lines. A failed ASSERT leaves only this helper, and the calling
  // test goes on.
  void closeAndStore(ReceiptDoc& d, int64_t cash, int64_t card) {
    uint16_t missing = 0;
    ASSERT_EQ(d.finish(1700000000, key_, le(cash, 8) + le(card, 8), missing), RES_OK);
    std::shared_ptr<DocDescriptor> desc;
    std::string image;
    ASSERT_TRUE(d.finalize(desc, image, 15, 1, key_, 16777220));
  }

  // The document the archive rebuilds from everything it stored.
  std::shared_ptr<ReceiptDoc> rebuild(ReceiptDoc& d) {
    // Tax and section items go in ahead of the operations that refer to them.
    std::string data = d.serialize() + d.taxItems() + d.sectionItems();
    // The document keeps the read position between these calls: firstOperationItem restarts it,
    // and an empty string marks the end.
    for (std::string it = d.firstOperationItem(); !it.empty(); it = d.nextOperationItem()) {
      data += it;
    }
    auto r = std::dynamic_pointer_cast<ReceiptDoc>(createDocument(3, model_, reg_, Cashier()));
    // These values are set directly on the new document, which was created with an empty cashier,
    // and do not come from the item stream.
    r->cashier().number = d.cashier().number;
    r->setDocNumber(d.docNumber());
    r->setCycleNumber(d.cycleNumber());
    r->setRegistrationRef(d.registrationRef());
    r->setDateTime(d.dateTime());
    r->setFiscalSign(d.fiscalSign());
    // The first byte of serialize() is not part of an item, so decoding starts at the second.
    std::string rest = data.substr(1);
    Tlv t;
    // The loop does not look at a result of setStoredTag, so text on standard output is the sign
    // of a tag that was not taken.
    testing::internal::CaptureStdout();
    while (t.decodeFront(rest)) r->setStoredTag(t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no tag goes unread
    // decodeFront ends the loop at the first item it cannot read, so leftover bytes would mean a
    // damaged or truncated stream.
    EXPECT_TRUE(rest.empty());
    return r;
  }
};

TEST_F(ReceiptPrintTest, OperationLinesOfTheBreadExamples) {
  auto d = open(0);
  const std::string free = add(*d, operation(cp("Хлеб"), 4500, Decimal(1000, 2000), 1));
  // The cost text is 18 characters with its leading space, and 26 + 18 fills the 44 columns.
  EXPECT_EQ(free, kSmall + cp("Хлеб") + "\n" + std::string(26, ' ') + " 45.00 x 2 = 90.00\n" +
                      "BEZ NDS\n");
  const std::string taxed = add(*d, operation(cp("Хлеб"), 4500, Decimal(1000, 2000), 2));
  // The tax is contained in the price, not added to it: 90.00 x 20 / 120 = 15.00. That is why the
  // total below is just 90.00 + 90.00.
  EXPECT_EQ(taxed, kSmall + cp("Хлеб") + "\n" + std::string(26, ' ') + " 45.00 x 2 = 90.00\n" +
                       pad("NDS 20%", "15.00", 44));
  EXPECT_EQ(d->taxSums().at(1).value(), 9000);  // a tax-free sum is the amount itself
  EXPECT_EQ(d->taxSums().at(2).value(), 1500);
  EXPECT_EQ(d->total().value(), 18000);
}

TEST_F(ReceiptPrintTest, DiscountsChangeTheAmount) {
  // The second field selects how the value is read: 1 makes 1000 a percentage, 0 makes 500 an
  // amount.
  ASSERT_TRUE(DiscountTable::save(Discount{3, 1, 1000, ""}));  // 10.00 %
  ASSERT_TRUE(DiscountTable::save(Discount{4, 0, 500, ""}));   // 5.00
  auto d = open(0);
  TlvList pct;
  pct.add(u8(11303, 3));
  const std::string lines = add(*d, operation(cp("Хлеб"), 4500, Decimal(1000, 2000), 1, pct));
  // 10 % of 90.00 is 9.00, leaving 81.00, and both figures share one 44-column line.
  EXPECT_NE(lines.find(pad(cp("СКИДКА 10.00% 9.00"), "C " + cp("УЧЕТОМ СКИДКИ 81.00"), 44)),
            std::string::npos)
      << cp866::toUtf8(lines);
  TlvList fixed;
  fixed.add(u8(11303, 4));
  add(*d, operation("B", 1000, Decimal(1, 1), 1, fixed));
  TlvList direct;
  Tlv t;
  // Here the amount travels in the operation itself, with no table record behind it: 10.00 - 2.50
  // = 7.50.
  t.setVln(11304, 250);
  direct.add(t);
  add(*d, operation("C", 1000, Decimal(1, 1), 1, direct));
  EXPECT_EQ(d->total().value(), 8100 + 500 + 750);
  // Three operations were discounted, but only the two table discounts are kept as records; the
  // direct amount adds none.
  EXPECT_EQ(d->discounts().size(), 2u);
}

TEST_F(ReceiptPrintTest, CostRoundsByTheRegisterSetting) {
  // Price times quantity is rounded once to whole hundredths. 25 x 0.5 = 12.5 gives 12 with
  // setting 1 and 13 with setting 0, while 35 x 0.5 = 17.5 gives 18 because 17 is odd. The rows
  // with large scales multiply to 10^10 and 10^11, beyond 32 bits, before the scale is divided
  // out.
  struct Case {
    uint8_t setting;
    uint64_t price;
    Decimal qty;
    int64_t total;
  } cases[] = {
      {1, 25, Decimal(10, 5), 12},         // 0.125: half to even
      {0, 25, Decimal(10, 5), 13},         // half up
      {1, 35, Decimal(10, 5), 18},         // 0.175: 17 is odd
      {0, 100, Decimal(100000000, 100000000), 100},  // 1.00 x 1.00000000
      {1, 100, Decimal(1000000000, 1000000000), 100},
      {0, 333, Decimal(1000, 3333), 1110},  // 11.09889
  };
  for (const Case& c : cases) {
    // The setting is in place before the receipt opens and the operation is added.
    setRounding(c.setting);
    auto d = open(0);
    add(*d, operation("X", c.price, c.qty, 1));
    EXPECT_EQ(d->total().value(), c.total) << int(c.setting) << " " << c.price;
    // The total stays in hundredths whatever scale the quantity had.
    EXPECT_EQ(d->total().scale(), 100u);
  }
}

TEST_F(ReceiptPrintTest, HeaderLinesOfASale) {
  auto d = open(0);
  const std::string h = d->printHeader();
  const std::string title = cp("ФИСКАЛЬНЫЙ КАССОВЫЙ ЧЕК НА ТОВАРЫ (УСЛУГИ)");
  // Mode byte 0x09 is the small font (0x01) plus bold (0x08).
  std::string titleFmt("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x09\x1D\x42\x00", 12);
  // Titles are centred with spaces while the printer stays left aligned: 42 characters in 44
  // columns get (44 - 42) / 2 = 1 space.
  EXPECT_EQ(h, reg_->headerText() + titleFmt + std::string((44 - title.size()) / 2, ' ') + title +
                   "\n" + kSmall + pad(cp("КАССИР"), "Ivanova", 44) + kSmall +
                   pad(cp("ПРОДАЖА ЧЕК 12"), cp("СМЕНА 42"), 44));
}

TEST_F(ReceiptPrintTest, UnnamedStoredTypeHasEmptyTitleAndHeadLine) {
  // Such receipts no longer open, but one read back from storage still prints.
  auto d = open(0);
  // Setting the stored tag directly gets past the checks made when a receipt is opened.
  d->setStoredTag(u8(11054, 7));
  const std::string h = d->printHeader();
  std::string titleFmt("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x09\x1D\x42\x00", 12);
  // An empty title is still centred: (44 - 0) / 2 = 22 spaces and nothing after them.
  EXPECT_NE(h.find(titleFmt + std::string(22, ' ') + "\n"), std::string::npos);
  // The blank between the type name and the receipt word remains when the name is empty.
  EXPECT_NE(h.find(kSmall + pad(cp(" ЧЕК 12"), cp("СМЕНА 42"), 44)), std::string::npos);
  EXPECT_EQ(d->title(), "");
  EXPECT_EQ(open(1)->title(), cp("ФИСКАЛЬНЫЙ КАССОВЫЙ ЧЕК ВЫДАЧИ СРЕДСТВ"));
}

TEST_F(ReceiptPrintTest, TotalsWithChangeAndTheirCopy) {
  auto d = open(0);
  add(*d, operation("X", 10000, Decimal(1, 1), 1));
  closeAndStore(*d, 15000, 0);
  const std::string body = d->printBody(true);
  // 150.00 handed over for 100.00 gives 50.00 change. Each switch between large and small text
  // needs its own format prefix.
  const std::string expected = kBig + pad(cp("ИТОГО"), "100.00", 22) + kSmall +
                               pad(cp("НАЛИЧНЫМИ"), "150.00", 44) + kBig +
                               pad(cp("СДАЧА"), "50.00", 22) + kSmall +
                               pad("BEZ NDS", "100.00", 44) + "\n" + d->baseBody(true);
  EXPECT_EQ(body, expected);
  EXPECT_EQ(kBig + pad(cp("ИТОГО"), "100.00", 22), kBig + cp("ИТОГО") + std::string(11, ' ') + "100.00\n");

  auto copy = rebuild(*d);
  // The stored cash is what stayed in the drawer, 150.00 - 50.00 = 100.00. The rebuilt receipt
  // therefore prints 100.00 as cash and has no change line.
  EXPECT_EQ(copy->printBody(true), kBig + pad(cp("ИТОГО"), "100.00", 22) + kSmall +
                                       pad(cp("НАЛИЧНЫМИ"), "100.00", 44) + kSmall +
                                       pad("BEZ NDS", "100.00", 44) + "\n" + d->baseBody(true));
}

TEST_F(ReceiptPrintTest, CardOnlyReceiptPrintsNoCashLineButTheTapeDoes) {
  auto d = open(0);
  add(*d, operation("X", 5000, Decimal(1, 1), 2));
  add(*d, operation("Y", 7000, Decimal(1, 1), 2));
  closeAndStore(*d, 0, 12000);
  const std::string body = d->printBody(true);
  // The word for cashless ends in the word for cash, so a bare search would match the card line.
  // The format prefix ties the match to the start of a line.
  EXPECT_EQ(body.find(kSmall + cp("НАЛИЧНЫМИ")), std::string::npos);
  EXPECT_NE(body.find(kSmall + pad(cp("БЕЗНАЛИЧНЫМИ"), "120.00", 44)), std::string::npos);
  // All operations on tax 2: one tax line, 8.33 + 11.67 included.
  EXPECT_NE(body.find(kSmall + pad("NDS 20%", "20.00", 44)), std::string::npos);
  EXPECT_EQ(body.find("BEZ NDS"), std::string::npos);

  // The tape puts one format prefix before the whole block, where the receipt repeats it, and
  // shows the document number in place of the shift.
  EXPECT_EQ(d->tapeHead(), kSmall + pad(cp("КАССИР"), "Ivanova", 44) +
                               pad(cp("ПРОДАЖА ЧЕК 12"), cp("ФД 15"), 44));
  // Unlike the receipt body, the tape prints a payment line even when its amount is zero.
  EXPECT_EQ(d->tapeTotals(), kSmall + pad(cp("ИТОГО"), "120.00", 44) +
                                 pad(cp("НАЛИЧНЫМИ"), "0.00", 44) +
                                 pad(cp("БЕЗНАЛИЧНЫМИ"), "120.00", 44) +
                                 pad("NDS 20%", "20.00", 44) +
                                 pad(cp("ДАТА"), localTime(1700000000), 44));
}

TEST_F(ReceiptPrintTest, StoredDataRebuildsTheSameReceipt) {
  ASSERT_TRUE(DiscountTable::save(Discount{3, 1, 1000, ""}));
  Section named;
  named.number = 5;
  named.name = "Bakery";
  ASSERT_TRUE(SectionTable::save(named));
  auto d = open(3);
  // One operation carries section, discount and several text items, the other carries none, so
  // both shapes go through storage.
  TlvList a;
  a.add(u8(11301, 5));
  a.add(u8(11303, 3));
  a.add(Tlv(11163, "4601234"));
  a.add(Tlv(12108, "kg"));
  a.add(Tlv(12000, "extra"));
  add(*d, operation("Bread", 4500, Decimal(1000, 1500), 2, a));
  add(*d, operation("Milk", 8990, Decimal(1, 3), 1));
  closeAndStore(*d, 50000, 100);

  auto r = rebuild(*d);
  EXPECT_EQ(r->serialize(), d->serialize());
  EXPECT_EQ(r->taxItems(), d->taxItems());
  EXPECT_EQ(r->sectionItems(), d->sectionItems());
  ASSERT_EQ(r->operations().size(), 2u);
  // Each document has its own read position, so the two can be stepped side by side. The calls
  // must keep this order: first, next, then the empty end.
  EXPECT_EQ(r->firstOperationItem(), d->firstOperationItem());
  EXPECT_EQ(r->nextOperationItem(), d->nextOperationItem());
  EXPECT_EQ(r->nextOperationItem(), "");
  EXPECT_EQ(r->operationType(), 3);
  EXPECT_EQ(r->receiptNumber(), 12);
  EXPECT_EQ(r->cash().value(), d->cash().value());
  EXPECT_EQ(r->cashless().value(), 100);
  EXPECT_EQ(r->taxSums().at(2).value(), d->taxSums().at(2).value());
  EXPECT_EQ(r->sections().at(5).name, "Bakery");
  // Addresses are compared, not contents: a rebuilt operation must point into the section and tax
  // records of its own receipt.
  EXPECT_EQ(r->operations()[0].section(), &r->sections().at(5));
  EXPECT_EQ(r->operations()[0].tax(), &r->taxes().at(2));
  EXPECT_EQ(r->operations()[0].amount(), d->operations()[0].amount());
  // The sign seals the image without it: the rebuilt receipt verifies.
  EXPECT_TRUE(r->verifyFiscalSign(key_, kSerial));
}

TEST_F(ReceiptPrintTest, StoredSignSealsImageAndRegistrationCheck) {
  auto d = open(0);
  add(*d, operation("X", 100, Decimal(1, 1), 1));
  uint16_t missing = 0;
  ASSERT_EQ(d->finish(1700000000, key_, std::string(16, '\0'), missing), RES_OK);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  ASSERT_TRUE(d->finalize(desc, image, 15, 1, key_, 0));
  // The image with its fiscal sign item still 0, then the check value.
  std::string unsigned_image = image;
  // Searching for the complete item, header and value together, avoids hitting the same four bytes
  // elsewhere in the image.
  const size_t at = unsigned_image.find(doccheck::item(11077, le(d->fiscalSign(), 4)));
  ASSERT_NE(at, std::string::npos);
  // Skips the 4-byte item header, tag and length, and clears only the 4-byte value.
  unsigned_image.replace(at + 4, 4, std::string(4, '\0'));
  // The checksum runs over key, serial number, image and the registration's check value, in that
  // order. Changing the order or a width changes the sign.
  EXPECT_EQ(d->fiscalSign(),
            doccheck::crc32(key_ + kSerial + unsigned_image + le(reg_->checkValue(), 4)));
  // Computing it again gives the same sign.
  const uint32_t first = d->fiscalSign();
  // The document already carries a sign now, and that earlier value must not enter the new
  // calculation.
  ASSERT_TRUE(d->finalize(desc, image, 15, 1, key_, 0));
  EXPECT_EQ(d->fiscalSign(), first);
}

TEST_F(ReceiptPrintTest, CopyRefersToItsOwnRecords) {
  ASSERT_TRUE(DiscountTable::save(Discount{3, 0, 100, ""}));
  auto d = open(0);
  TlvList a;
  a.add(u8(11301, 4));
  a.add(u8(11303, 3));
  add(*d, operation("X", 1000, Decimal(1, 2), 2, a));
  auto c = std::dynamic_pointer_cast<ReceiptDoc>(d->clone());
  ASSERT_TRUE(c);
  const ReceiptOperation& op = c->operations()[0];
  // A plain member-by-member copy would leave these pointers aimed at the source's records, so the
  // clone has to re-link them to its own.
  EXPECT_EQ(op.section(), &c->sections().at(4));
  EXPECT_EQ(op.tax(), &c->taxes().at(2));
  EXPECT_EQ(op.discount(), &c->discounts().at(3));
  // Taken before the source is destroyed, to compare with afterwards. op belongs to the clone and
  // stays valid.
  const std::string lines = d->operations()[0].printLines();
  const std::string items = d->taxItems() + d->firstOperationItem();
  d.reset();  // the copy outlives its source
  EXPECT_EQ(op.printLines(), lines);
  EXPECT_EQ(c->taxItems() + c->firstOperationItem(), items);
  // 10.00 x 2 less the fixed discount of 1.00.
  EXPECT_EQ(c->total().value(), 1900);
  EXPECT_EQ(c->usedBytes() > 0, true);
}

}  // namespace
