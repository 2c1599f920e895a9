/*
 * Drives receipts from opening with a type byte, through operations encoded as the host sends
 * them, to closing with a cash and a card sum and finalizing into stored items. Op builds one
 * encoded operation from defaults that a test overrides where needed, payment() builds the 16
 * closing bytes, and withTotal() joins an opening with one operation. Drawer, shift and receipt
 * numbers come from the shared FrStatus, which the fixture resets before each test, while sections
 * and discounts come from tables loaded there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/status.h"
#include "documents/create_document.h"
#include "tables/discount.h"
#include "tables/fr_settings.h"
#include "tables/section.h"
#include "unit/documents/doc_checks.h"
#include "unit/documents/doc_fixture.h"

namespace {

using doccheck::le;

// One operation item as the host sends it.
struct Op {
  std::string name = "Hleb";
  uint64_t price = 4500;        // kopecks
  // Decimal takes the scale first and the count second: 2000 thousandths, so the default operation
  // costs 4500 x 2 = 9000 kopecks.
  Decimal quantity{1000, 2000};  // 2.000
  int tax = 1;                  // -1: no tax item
  int section = -1;             // -1: no section item
  int discount = -1;            // -1: no discount item
  std::string code;
  TlvList extra;

  Tlv item() const {
    TlvList l;
    Tlv t;
    if (!code.empty()) l.add(Tlv(11163, code));
    l.add(Tlv(11030, name));
    t.setVln(11079, price);
    l.add(t);
    t.setFvln(11023, quantity);
    l.add(t);
    if (tax >= 0) {
      t.setU8(11199, static_cast<uint8_t>(tax));
      l.add(t);
    }
    if (section >= 0) {
      t.setU8(11301, static_cast<uint8_t>(section));
      l.add(t);
    }
    if (discount >= 0) {
      t.setU8(11303, static_cast<uint8_t>(discount));
      l.add(t);
    }
    for (const Tlv& e : extra) l.add(e);
    Tlv out;
    out.setList(11059, l);
    return out;
  }
};

// A negative sum goes out as its two's complement, so the receipt has to read the eight bytes as
// signed.
std::string payment(int64_t cash, int64_t card) {
  return le(static_cast<uint64_t>(cash), 8) + le(static_cast<uint64_t>(card), 8);
}

class ReceiptTest : public ReceiptFixture {
 protected:
  ResultCode add(ReceiptDoc& d, const Op& op) {
    std::string answer;
    return d.addTag(op.item(), answer);
  }

  // A receipt of the type with one operation costing total kopecks.
  std::shared_ptr<ReceiptDoc> withTotal(uint8_t type, uint64_t total) {
    auto d = open(type);
    Op op;
    op.price = total;
    op.quantity = Decimal(1, 1);
    EXPECT_EQ(add(*d, op), RES_OK);
    return d;
  }
};

TEST_F(ReceiptTest, OpeningSetsTypeShiftAndNumberAndChecksRights) {
  auto d = open(2);
  EXPECT_EQ(d->operationType(), 2);
  EXPECT_EQ(d->cycleNumber(), 42);
  EXPECT_EQ(d->receiptNumber(), 12);
  EXPECT_EQ(d->usedBytes(), d->BaseWorkDocument::serialize().size());

  struct Case {
    uint16_t rights;
    std::string data;
    ResultCode result;
  } cases[] = {
      {0x01, "", RES_BAD_OPERATION_TYPE},
      {0x01, "\x0F", RES_BAD_OPERATION_TYPE},
      {0x01, std::string(1, '\0'), RES_OK},
      {0x01, "\x01", RES_OK},
      {0x01, "\x02", RES_NO_RIGHT},
      {0x10, "\x03", RES_OK},
      {0x10, std::string(1, '\0'), RES_NO_RIGHT},
      {0x11, "\x04", RES_BAD_OPERATION_TYPE},  // only the four counted types open
      {0x11, "\x0E", RES_BAD_OPERATION_TYPE},
      {0x01, "\x02\x05" "AB", RES_NO_RIGHT},  // the right wins over a short name
      {0x01, "\x01\x05" "AB", RES_NAME_SHORT},
  };
  // Right bit 0x01 admits types 0 and 1 but not 2, and 0x10 admits 3 but not 0. The documents are
  // created directly because open() expects success and uses the fixture's cashier.
  for (const Case& c : cases) {
    Cashier k = cashier_;
    k.rights = c.rights;
    auto r = createDocument(3, model_, reg_, k);
    EXPECT_EQ(r->applyOpenData(c.data), c.result) << c.rights << " " << c.data.size();
  }
}

// Types 0 and 3 bring money in and may give change, types 1 and 2 pay out and may not. Change
// comes from cash: 10000 cash plus 4000 card for 10000 gives 4000 back and keeps 6000. With both
// sums zero the whole total counts as cash. The row with the largest int64 plus 1 has to be
// refused and not wrap to a negative sum, and -1 as an expected value marks fields that are not
// compared.
TEST_F(ReceiptTest, PaymentRules) {
  struct Case {
    uint8_t type;
    uint64_t total;
    int64_t cash, card;
    ResultCode result;
    int64_t keptCash, change;
  } cases[] = {
      {0, 10000, 15000, 0, RES_OK, 10000, 5000},       // change from cash
      {0, 10000, 0, 0, RES_OK, 10000, 0},              // nothing given: all cash
      {0, 10000, 10000, 4000, RES_OK, 6000, 4000},     // change out of the cash part
      {0, 10000, 0, 10000, RES_OK, 0, 0},              // all card
      {0, 10000, 5000, 0, RES_PAYMENT_SHORT, -1, -1},
      {0, 10000, 0, 12000, RES_AMOUNT_OUT_OF_RANGE, -1, -1},  // card above the total
      {3, 10000, 20000, 0, RES_OK, 10000, 10000},      // purchase return brings money in
      {1, 10000, 0, 0, RES_NO_CASH, -1, -1},           // drawer 500.00 < ... see below
      {1, 40000, 40000, 0, RES_OK, 40000, 0},
      {1, 10000, 6000, 5000, RES_AMOUNT_OUT_OF_RANGE, -1, -1},  // no change on out types
      {2, 60000, 60000, 0, RES_NO_CASH, -1, -1},       // more cash than the drawer holds
      {2, 60000, 10000, 50000, RES_OK, 10000, 0},
      {0, 10000, -1, 20000, RES_AMOUNT_OUT_OF_RANGE, -1, -1},  // negative cash
      {0, 10000, 20000, -1, RES_AMOUNT_OUT_OF_RANGE, -1, -1},  // negative card
      {0, 10000, -1, 10000, RES_AMOUNT_OUT_OF_RANGE, -1, -1},  // not merely short
      {0, 10000, -1, 1, RES_AMOUNT_OUT_OF_RANGE, -1, -1},      // never "nothing given"
      {1, 10000, -1, 1, RES_AMOUNT_OUT_OF_RANGE, -1, -1},
      {0, 10000, std::numeric_limits<int64_t>::max(), 1, RES_AMOUNT_OUT_OF_RANGE, -1, -1},
      {0, 100000000000ULL, 0, 0, RES_OK, 100000000000LL, 0},
      {0, 100000000001ULL, 0, 0, RES_AMOUNT_OUT_OF_RANGE, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.total << " " << c.cash << " "
                                    << c.card);
    // Drawer 500.00, except where a purchase should find it short.
    FrStatus::setCashInDrawer(c.type == 1 && c.total == 10000 && c.cash == 0 ? 9999 : 50000);
    auto d = withTotal(c.type, c.total);
    EXPECT_EQ(finish(*d, payment(c.cash, c.card)), c.result);
    if (c.result != RES_OK) continue;
    EXPECT_EQ(d->cash().value(), c.keptCash);
    EXPECT_EQ(d->change().value(), c.change);
    EXPECT_EQ(d->cashless().value(), c.card);
    EXPECT_EQ(d->dateTime(), 1700000000u);
  }
}

TEST_F(ReceiptTest, RefusedClosingLeavesTheReceiptOpenForAnother) {
  auto d = withTotal(0, 10000);
  // 5000 against 10000 is short. The second attempt must work from its own sums, giving 15000 -
  // 10000 = 5000 change, with nothing kept from the first.
  EXPECT_EQ(finish(*d, payment(5000, 0)), RES_PAYMENT_SHORT);
  EXPECT_EQ(finish(*d, payment(15000, 0)), RES_OK);
  EXPECT_EQ(d->cash().value(), 10000);
  EXPECT_EQ(d->change().value(), 5000);
  d->setDocNumber(0x01020304);
  d->setFiscalSign(0x0A0B0C0D);
  EXPECT_EQ(d->closeAnswer(), le(0x01020304, 4) + le(0x0A0B0C0D, 4) + le(1700000000, 4) +
                                  le(42, 2) + le(12, 2) + le(10000, 8) + le(5000, 8));
}

TEST_F(ReceiptTest, MissingClosingItemsAreNamedInOrder) {
  struct Case {
    size_t size;
    uint16_t tag;
  } cases[] = {{0, 11031}, {7, 11031}, {8, 11081}, {15, 11081}, {17, 11081}, {32, 11081}};
  // Only 16 bytes are complete: below 8 the cash sum is missing, and from 8 on the other lengths
  // report the card sum. One receipt serves all sizes because a refused closing leaves it open.
  auto d = withTotal(0, 100);
  for (const Case& c : cases) {
    uint16_t missing = 0;
    EXPECT_EQ(finish(*d, std::string(c.size, '\0'), &missing), RES_TAG_MISSING) << c.size;
    EXPECT_EQ(missing, c.tag) << c.size;
  }
  uint16_t missing = 0;
  auto empty = open(0);
  EXPECT_EQ(finish(*empty, payment(0, 0), &missing), RES_TAG_MISSING);
  EXPECT_EQ(missing, 11059);
  // The cashier's name is checked before the payment: the data is empty as well, yet 11021 is
  // named and not 11031.
  d->cashier().name.clear();
  EXPECT_EQ(finish(*d, "", &missing), RES_TAG_MISSING);
  EXPECT_EQ(missing, 11021);
  // A receipt whose type was never set cannot close.
  auto unset = std::dynamic_pointer_cast<ReceiptDoc>(createDocument(3, model_, reg_, cashier_));
  std::string answer;
  ASSERT_EQ(unset->addTag(Op().item(), answer), RES_OK);
  EXPECT_EQ(finish(*unset, payment(0, 0)), RES_BAD_OPERATION_TYPE);
}

TEST_F(ReceiptTest, OperationRefusalsLeaveTheReceiptAsItWas) {
  DiscountTable::save(Discount{5, 0, 0, ""});  // not valid: value 0
  auto d = withTotal(0, 100);
  const std::string before = d->serialize();
  struct Case {
    const char* what;
    Tlv item;
    ResultCode result;
  };
  Op tax6, tax3, sec21, disc5, unknown, zeroQty, noName;
  tax6.tax = 6;
  tax3.tax = 3;  // not defined in the registration
  sec21.section = 21;
  disc5.discount = 5;
  unknown.extra.add(Tlv(11111, "\x0A\xFF"));
  zeroQty.quantity = Decimal(1000, 0);
  noName.name.clear();
  Op notax;
  notax.tax = -1;
  Case cases[] = {
      {"not an operation", Tlv(11030, "x"), RES_TAG_REFUSED},
      {"empty operation", Tlv(11059, ""), RES_AUTH_FORMAT},
      {"tax 6", tax6.item(), RES_BAD_TAX},
      {"tax 3", tax3.item(), RES_BAD_TAX},
      {"section 21", sec21.item(), RES_BAD_SECTION},
      {"discount 5", disc5.item(), RES_BAD_DISCOUNT},
      {"unknown tag", unknown.item(), RES_BAD_DATA},
      {"quantity 0", zeroQty.item(), RES_OPERATION_INCOMPLETE},
      {"no name", noName.item(), RES_OPERATION_INCOMPLETE},
      {"no tax", notax.item(), RES_OPERATION_INCOMPLETE},
  };
  for (const Case& c : cases) {
    // A stale answer must be cleared even when the item is refused. Output is captured because an
    // unknown tag is reported on stdout with its value in hex.
    std::string answer = "old";
    testing::internal::CaptureStdout();
    EXPECT_EQ(d->addTag(c.item, answer), c.result) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.result == RES_BAD_DATA) {
      EXPECT_EQ(out, "UNKNOWN TAG 11111 0AFF\n");
    }
    EXPECT_TRUE(answer.empty()) << c.what;
    EXPECT_EQ(d->operations().size(), 1u) << c.what;
    EXPECT_EQ(d->serialize(), before) << c.what;
  }
}

TEST_F(ReceiptTest, OperationWithoutSectionGoesToSectionOne) {
  auto d = open(0);
  Op a, b;
  b.section = 0;  // 0 means 1 as well
  ASSERT_EQ(add(*d, a), RES_OK);
  ASSERT_EQ(add(*d, b), RES_OK);
  Op c;
  c.section = 7;
  ASSERT_EQ(add(*d, c), RES_OK);
  ASSERT_EQ(d->sections().size(), 2u);
  // Addresses are compared, so an operation must point at the entry the receipt holds, and adding
  // section 7 must not move section 1.
  EXPECT_EQ(d->operations()[0].section(), &d->sections().at(1));
  EXPECT_EQ(d->operations()[1].section(), &d->sections().at(1));
  EXPECT_EQ(d->operations()[2].section(), &d->sections().at(7));
  // Each operation is 4500 x 2 = 9000: two go to section 1, one to section 7.
  EXPECT_EQ(d->sectionSums().at(1).value(), 18000);
  EXPECT_EQ(d->sectionSums().at(7).value(), 9000);
  EXPECT_EQ(d->total().value(), 27000);
}

TEST_F(ReceiptTest, SumsThatWouldOverflowRefuseTheOperation) {
  auto d = open(0);
  Op big;
  // 4e18 x 2 = 8e18 still fits a signed 64-bit sum, whose limit is about 9.22e18; a second one
  // would make 16e18.
  big.price = 4000000000000000000ULL;  // 4e16 roubles
  big.quantity = Decimal(1, 2);
  ASSERT_EQ(add(*d, big), RES_OK);
  EXPECT_EQ(add(*d, big), RES_OPERATION_INCOMPLETE);  // the total would not fit
  EXPECT_EQ(d->operations().size(), 1u);
  EXPECT_EQ(d->total().value(), 8000000000000000000LL);
  Op huge;  // price times quantity does not fit
  // 2^62 x 4 is 2^64, which wraps to zero in 64 bits, so a check on the wrapped result alone would
  // miss it.
  huge.price = 1ULL << 62;
  huge.quantity = Decimal(1, 4);
  EXPECT_EQ(add(*d, huge), RES_OPERATION_INCOMPLETE);
  Op wrapped;  // a price of 2^63 or more reads negative
  wrapped.price = 1ULL << 63;
  wrapped.quantity = Decimal(1, 1);
  EXPECT_EQ(add(*d, wrapped), RES_OPERATION_INCOMPLETE);
  // A percentage discount whose sum does not fit.
  ASSERT_TRUE(DiscountTable::save(Discount{6, 1, 1000000, ""}));  // 10000 %
  Op pct;
  // 1e17 x 100 = 1e19 exceeds the limit, while the price itself and the total with it, 8.1e18,
  // still fit; the discount alone causes the refusal.
  pct.price = 100000000000000000ULL;
  pct.quantity = Decimal(1, 1);
  pct.discount = 6;
  EXPECT_EQ(add(*d, pct), RES_OPERATION_INCOMPLETE);
  EXPECT_EQ(d->operations().size(), 1u);
  EXPECT_EQ(d->total().value(), 8000000000000000000LL);
}

TEST_F(ReceiptTest, SizeGuardCountsTheStoredOperation) {
  // Small operations whose stored form is much longer than the host's item.
  auto d = open(0);
  Op op;
  op.name = "A";
  op.price = 1;
  op.quantity = Decimal(1, 1);
  size_t accepted = 0;
  ResultCode r = RES_OK;
  while ((r = add(*d, op)) == RES_OK) ++accepted;
  EXPECT_EQ(r, RES_DATA_TOO_LONG);
  const std::string stored = d->operations().front().toTlv();
  // A guard that counted the host's bytes would let the stored form outgrow the limit.
  EXPECT_GT(stored.size(), op.item().encodedLength());
  EXPECT_LE(d->usedBytes(), ReceiptDoc::kOperationRoom);
  // All operations are alike, so the size of the first stands for the refused one: what was
  // accepted fits the room, one more would not.
  EXPECT_GT(d->usedBytes() + stored.size(), ReceiptDoc::kOperationRoom);

  // Everything the archive writes for it fits the receipt's limit.
  ASSERT_EQ(finish(*d, payment(0, 0)), RES_OK);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  ASSERT_TRUE(d->finalize(desc, image, 9, 1, key_, 0));
  // Taxes and sections are written apart from the image, and operations follow one at a time until
  // an empty item ends the walk.
  size_t total = image.size() + d->taxItems().size() + d->sectionItems().size();
  for (std::string it = d->firstOperationItem(); !it.empty(); it = d->nextOperationItem()) {
    total += it.size();
  }
  // The sum must match one stored item for each accepted operation, so none is skipped or repeated
  // in the walk.
  EXPECT_EQ(total, image.size() + d->taxItems().size() + d->sectionItems().size() +
                       accepted * stored.size());
  EXPECT_LE(total, ReceiptDoc::kMaxSize);
}

TEST_F(ReceiptTest, SizeGuardRefusesALargeItemAtTheLimit) {
  auto d = open(0);
  Op op;
  op.name = std::string(120, 'N');
  op.code = std::string(120, 'C');
  while (d->usedBytes() < 24000) ASSERT_EQ(add(*d, op), RES_OK);
  // 600 bytes of value: refused before it is even read.
  Tlv big(11059, std::string(600, 'x'));
  std::string answer;
  EXPECT_EQ(d->addTag(big, answer), RES_DATA_TOO_LONG);
  // The refusal test gets RES_TAG_REFUSED for a short item with this tag; here the length answer
  // shows that size is checked before the tag.
  Tlv other(11030, std::string(600, 'x'));
  EXPECT_EQ(d->addTag(other, answer), RES_DATA_TOO_LONG);
}

TEST_F(ReceiptTest, StateAnswerGivesTypeNumberCountAndTotal) {
  FrStatus::setShiftReceipts(11);
  auto d = open(2);
  Op op;
  op.price = 10000;
  op.quantity = Decimal(1, 1);
  ASSERT_EQ(add(*d, op), RES_OK);
  ASSERT_EQ(add(*d, op), RES_OK);
  op.price = 5000;
  ASSERT_EQ(add(*d, op), RES_OK);
  // Document type 3, operation type 2, receipt 11 + 1 = 12 and count 3 are followed by the total
  // in 8 bytes: 10000 + 10000 + 5000 = 25000, or 0x61A8.
  EXPECT_EQ(d->stateAnswer(), std::string("\x03\x02\x0C\x00\x03\x00\xA8\x61\x00\x00\x00\x00\x00\x00", 14));
}

}  // namespace
