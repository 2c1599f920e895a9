// Record layouts as the host reads and writes them, and the item texts.
#include <gtest/gtest.h>

#include "records.h"
#include "support/bytes.h"

using namespace frhost;

namespace {
}  // namespace

TEST(HostRecords, StatusAnswerSplitsFactoryNumberAndFields) {
  // Fields are stored low byte first: 2A 00 is shift 42, 00 E1 F5 05 is 100000000 and 10 27 00 00
  // is 10000. The record has 21 bytes, so the answer with its ten-digit number has 31.
  Bytes rec = bytes({0x19, 0x00, 0x01, 0x32, 0x2A, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0xE1, 0xF5, 0x05,
                   0x03, 0x00, 0x03, 0x10, 0x27, 0x00, 0x00});
  StatusAnswer s;
  ASSERT_TRUE(decodeStatusAnswer("0123456789" + rec, &s));
  EXPECT_EQ(s.factoryNumber, "0123456789");
  EXPECT_EQ(s.status.flags, 0x0019);
  EXPECT_EQ(s.status.registrationCount, 1);
  EXPECT_EQ(s.status.shiftNumber, 42);
  EXPECT_EQ(s.status.lastDocNumber, 5u);
  EXPECT_EQ(s.status.lastDocTime, 100000000u);
  EXPECT_EQ(s.status.shiftReceipts, 3);
  EXPECT_EQ(s.status.openDocumentKind, 3);
  EXPECT_EQ(s.status.freeRecords, 10000u);
  // Neither 20 bytes nor 32 will do: a missing or surplus byte would shift the split between
  // number and record.
  EXPECT_FALSE(decodeStatusAnswer(rec.substr(1), &s));
  EXPECT_FALSE(decodeStatusAnswer("01234567890" + rec, &s));
}

TEST(HostRecords, CountersBlocksAtTheirOffsets) {
  Bytes rec(kCycleCountersSize, '\0');
  coding::storeU16(rec, 0, 7);
  coding::storeU32(rec, 22, 4);
  coding::storeU64(rec, 26, 123456);
  // Operation blocks are 93 bytes long and start at 34. Sale is block 0 and sale returns block 2,
  // so the latter begins at 34 + 186 = 220.
  size_t sale = 34, ret = 34 + 2 * 93;
  coding::storeU32(rec, sale + 1, 3);
  coding::storeU64(rec, sale + 5, 10000);
  coding::storeU64(rec, sale + 13, 8000);
  coding::storeU64(rec, sale + 21, 2000);
  // Tax sums start 53 bytes into a block, 8 bytes each. The fifth is at 53 + 32 = 85 and fills the
  // block's last 8 bytes.
  coding::storeU64(rec, ret + 53 + 8 * 4, 99);  // tax 5 of the sale returns
  Counters c;
  ASSERT_TRUE(decodeCycleCounters(rec, &c));
  EXPECT_EQ(c.shifts, 7);
  EXPECT_EQ(c.receipts, 4u);
  EXPECT_EQ(c.cashInDrawer, 123456u);
  EXPECT_EQ(c.op[0].count, 3u);
  EXPECT_EQ(c.op[0].total, 10000u);
  EXPECT_EQ(c.op[0].cash, 8000u);
  EXPECT_EQ(c.op[0].electronic, 2000u);
  EXPECT_EQ(c.op[2].tax[4], 99u);
  EXPECT_FALSE(decodeCycleCounters(rec.substr(1), &c));

  Bytes gross(kGrossTotalsSize, '\0');
  // In this record the second block starts at 79, and its count again sits one byte in.
  coding::storeU32(gross, 79 + 1, 2);  // purchases block
  ASSERT_TRUE(decodeGrossTotals(gross, &c));
  EXPECT_EQ(c.op[1].count, 2u);
  // The same c held the cycle counters before, yet after decoding gross totals it must not claim a
  // drawer sum.
  EXPECT_FALSE(c.hasDrawer);
}

TEST(HostRecords, TableEntriesRoundTripInTheirLayouts) {
  CashierRecord c{5, 0x0013, 1234, "\x88\xA2\xA0\xAD\xAE\xA2\xA0"};
  Bytes b = encodeCashier(c);
  ASSERT_EQ(b.size(), kCashierRecordSize);
  // Number 5, rights 0x0013, then the password in four bytes: 1234 is 0x04D2, stored as D2 04 00
  // 00.
  EXPECT_EQ(b.substr(0, 7), bytes({5, 0x13, 0x00, 0xD2, 0x04, 0, 0}));
  // The name starts at offset 7, so 255 bytes of it end at 261 and 262 is left for the closing
  // zero.
  EXPECT_EQ(b[262], '\0');
  CashierRecord back;
  ASSERT_TRUE(decodeCashier(b, &back));
  EXPECT_EQ(back.name, c.name);
  EXPECT_EQ(back.password, 1234u);
  // A 300-byte name is cut to 255 and byte 262 stays zero.
  c.name = std::string(300, 'A');
  b = encodeCashier(c);
  EXPECT_EQ(b[262], '\0');
  ASSERT_TRUE(decodeCashier(b, &back));
  EXPECT_EQ(back.name.size(), 255u);

  DiscountRecord d{3, 1, 1250, "X"};
  b = encodeDiscount(d);
  ASSERT_EQ(b.size(), kDiscountRecordSize);
  // The value 1250 is 0x04E2, stored from offset 5 as E2 04.
  EXPECT_EQ(b.substr(0, 13), bytes({3, 1, 0, 0, 0, 0xE2, 0x04, 0, 0, 0, 0, 0, 0}));
  DiscountRecord dBack;
  ASSERT_TRUE(decodeDiscount(b, &dBack));
  EXPECT_TRUE(discountUsable(dBack));
  // The kind is signed: 1 and -1 are both usable, 2 is not.
  dBack.kind = -1;
  EXPECT_TRUE(discountUsable(dBack));
  dBack.kind = 2;
  EXPECT_FALSE(discountUsable(dBack));

  SectionRecord s{7, ""};
  b = encodeSection(s);
  // The record keeps its full 128 bytes even with an empty name.
  EXPECT_EQ(b, Bytes(1, '\x07') + Bytes(127, '\0'));
}

TEST(HostRecords, RightsByNameOrNumber) {
  uint16_t r = 0;
  ASSERT_TRUE(parseRights("sale,reports,returns", &r));
  // The names are combined into one mask, here bits 0, 1 and 4.
  EXPECT_EQ(r, 0x0013);
  ASSERT_TRUE(parseRights("all", &r));
  // "all" stands for the ten low bits, not for the whole 16-bit range.
  EXPECT_EQ(r, 0x03FF);
  ASSERT_TRUE(parseRights("0x13", &r));
  EXPECT_EQ(r, 0x0013);
  // One unknown name refuses the entire list, and an empty text is no way to write "no rights".
  EXPECT_FALSE(parseRights("sale,fly", &r));
  EXPECT_FALSE(parseRights("", &r));
  EXPECT_EQ(rightsText(0x0013), "sale,reports,returns");
  // Not every mask is shown by names: bits 6 and 9 together come back as a hex number, a form
  // parseRights also reads.
  EXPECT_EQ(rightsText(0x0240), "0x0240");
  EXPECT_EQ(rightsText(0), "none");
}

TEST(HostRecords, CloseAnswersBySize) {
  // Shift closing: document 5 in shift 42.
  Bytes b = bytes({5, 0, 0, 0, 1, 2, 3, 4, 0, 0xE1, 0xF5, 0x05, 0x2A, 0x00});
  // The decoder is given no kind, so the size alone tells the forms apart: 14 bytes for a shift
  // closing, 22 with a drawer sum, 32 for a receipt.
  CloseAnswer a;
  ASSERT_TRUE(decodeCloseAnswer(b, &a));
  EXPECT_EQ(a.docNumber, 5u);
  EXPECT_EQ(a.fiscalSign, 0x04030201u);
  EXPECT_TRUE(a.hasShift);
  EXPECT_EQ(a.shiftNumber, 42);
  // A deposit ending with 150.00 in the drawer.
  ASSERT_TRUE(decodeCloseAnswer(b + bytes({0x98, 0x3A, 0, 0, 0, 0, 0, 0}), &a));
  // 98 3A is 0x3A98, or 15000 kopecks.
  EXPECT_EQ(a.cashInDrawer, 15000u);
  // A receipt: number 3, total 100.00, change 50.00.
  Bytes r = b + bytes({3, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0x88, 0x13, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(decodeCloseAnswer(r, &a));
  EXPECT_TRUE(a.isReceipt);
  EXPECT_EQ(a.receiptNumber, 3);
  // The total 10 27 is 0x2710 = 10000, and the change 88 13 is 0x1388 = 5000.
  EXPECT_EQ(a.total, 10000);
  EXPECT_EQ(a.change, 5000);
  // One byte less than the shortest form is refused.
  EXPECT_FALSE(decodeCloseAnswer(b.substr(0, 13), &a));
}

TEST(HostRecords, ReceiptStateOfTheExample) {
  DocumentState s;
  // After two single bytes come the receipt number 0C 00 = 12, the operation count 03 00 = 3 and
  // an 8-byte total, A8 61 = 0x61A8 = 25000.
  ASSERT_TRUE(decodeDocumentState(bytes({0x03, 0x02, 0x0C, 0x00, 0x03, 0x00, 0xA8, 0x61, 0, 0, 0, 0, 0, 0}), &s));
  EXPECT_EQ(s.operationType, 2);
  EXPECT_EQ(s.receiptNumber, 12);
  EXPECT_EQ(s.operations, 3);
  EXPECT_EQ(s.total, 25000);
}

TEST(HostRecords, TaxEntryToItemAndBack) {
  TaxEntry t;
  std::string error;
  // The text reads number:kind:rate:name. The rate is held in hundredths of a percent, so 20.00
  // becomes 2000, or D0 07 in the item.
  ASSERT_TRUE(parseTaxEntry("2:included:20.00:VAT 20%", &t, &error)) << error;
  Bytes item = taxItem(t);
  // 13106 holding kind 1, rate 2000 and the name.
  Bytes inner = tlvItem(13102, "\x01") + tlvItem(13103, "\xD0\x07") + tlvItem(13104, "VAT 20%");
  EXPECT_EQ(item, tlvItem(13106, inner));
  std::vector<TlvItem> items;
  ASSERT_TRUE(parseTlvList(item, &items));
  TaxEntry back;
  ASSERT_TRUE(decodeTaxItem(items[0], &back));
  // The inner items hold no tax number, so it can come only from the outer tag: 13106 is tax 2.
  EXPECT_EQ(back.number, 2);
  EXPECT_EQ(back.kind, 1);
  EXPECT_EQ(back.rate, 2000);
  EXPECT_EQ(back.name, "VAT 20%");
  // Refused in turn: a number out of range, an unknown kind, a rate of 100.00, an empty name, a
  // missing name and a name of 31 characters.
  for (const char* bad : {"6:none:0:X", "1:half:0:X", "1:none:100.00:X", "1:none:0:", "1:none:0",
                          "1:none:0:0123456789012345678901234567890"})
    EXPECT_FALSE(parseTaxEntry(bad, &t, &error)) << bad;
}

TEST(HostRecords, ReceiptItemTextToOperationItem) {
  ReceiptItemText it;
  std::string error;
  // Commas separate the fields, so the one inside the name is escaped with a backslash, which is
  // itself doubled in the C++ literal.
  ASSERT_TRUE(parseReceiptItem("name=Хлеб\\, белый,price=45.00,qty=1.5,tax=1,section=2,discount=3,unit=шт", &it, &error))
      << error;
  // The price 45.00 is 4500 = 0x1194, stored as 94 11. The quantity 1.5 is one decimal digit and
  // the mantissa 15, so 01 0F. Texts are in CP866.
  Bytes inner = tlvItem(11030, "\x95\xAB\xA5\xA1, \xA1\xA5\xAB\xEB\xA9") + tlvItem(11079, "\x94\x11") +
                tlvItem(11023, "\x01\x0F") + tlvItem(11199, "\x01") + tlvItem(11301, "\x02") +
                tlvItem(11303, "\x03") + tlvItem(12108, "\xE8\xE2");
  // Compared byte for byte, so the order of the inner items counts as well as their values.
  EXPECT_EQ(receiptItem(it), tlvItem(11059, inner));

  // Pairs a faulty text with a fragment its error must contain, so a refusal for the wrong reason
  // also fails the test.
  struct Bad {
    const char* def;
    const char* says;
  } bad[] = {
      {"name=A,price=1.001,qty=1,tax=1", "price"},
      {"name=A,price=1,qty=0,tax=1", "quantity"},
      {"name=A,price=1,qty=1,tax=6", "tax"},
      {"name=A,price=1,qty=1,tax=1,section=21", "section"},
      {"name=A,price=1,qty=1,tax=1,colour=red", "unknown item field"},
      {"name=A,price=1,qty=1", "needs"},
      {"name=A,price=1,qty=1,tax=1,discount=1,discount-sum=1.00", "not both"},
      {"name=A,price=1,qty=1,tax=1,unit=0123456789abcdef", "unit"},
      {"name=A,price,qty=1,tax=1", "key=value"},
  };
  for (const Bad& b : bad) {
    // Cleared so that the message of the previous case cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(parseReceiptItem(b.def, &it, &error)) << b.def;
    EXPECT_NE(error.find(b.says), std::string::npos) << b.def << ": " << error;
  }
}
