/*
 * Checks the counter records on their own, without an archive: their byte layout, their conversion
 * to TLV containers and back, and the rules by which receipts, cash operations, shift openings and
 * sums change them. The records are fixed-size byte strings with typed accessors, so the tests
 * look both at fields and at raw offsets. Conversion tests encode a record and decode it into a
 * cleared one, or build containers by hand to reach input the encoder does not produce. The update
 * tests apply one rule at a time to records with known values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tlv.h"
#include "storage/counters.h"

namespace {

// Keeps the order of the list, so comparing the result checks the sequence of the items as well as
// their presence.
std::vector<uint16_t> tagsOf(const TlvList& l) {
  std::vector<uint16_t> t;
  for (const Tlv& i : l) t.push_back(i.tag());
  return t;
}

// A record with every encoded field non-zero and distinct.
CycleCounters filledCounters() {
  CycleCounters c;
  c.setShiftNumber(12);
  c.setDepositCount(3);
  c.setPayoutCount(4);
  c.setDepositSum(500000);
  // This sum and the drawer below need more than 32 bits, so a conversion that cuts them fails the
  // round trip.
  c.setPayoutSum(0x123456789ull);
  c.setReceiptCount(77);
  c.setCashInDrawer(5000000000ull);
  for (int t = 0; t < 4; ++t) {
    // A block is taken out as a value, changed and put back with setBlock(); without that last
    // step the record would keep its old block.
    OperationCounters b = c.block(t);
    b.setCount(static_cast<uint32_t>(10 + t));
    b.setTotal(100000u + static_cast<uint64_t>(t));
    b.setCash(60000u + static_cast<uint64_t>(t));
    b.setElectronic(40000);
    for (int k = 1; k <= 5; ++k) b.setTaxSum(k, static_cast<uint64_t>(1000 * k + t));
    c.setBlock(t, b);
  }
  return c;
}

TEST(CounterRecords, LayoutOffsets) {
  CycleCounters c;
  // The sizes follow from the parts: 34 header bytes + 4 * 93 = 406, 26 + 4 * 53 = 238, and 20
  // sections * 8 = 160.
  EXPECT_EQ(c.bytes().size(), 406u);
  EXPECT_EQ(GrossTotals().bytes().size(), 238u);
  EXPECT_EQ(SectionTotals().bytes().size(), 160u);
  // Index bytes of a new record.
  const std::string b = c.bytes();
  EXPECT_EQ(b[34], 0);
  EXPECT_EQ(b[127], 1);
  EXPECT_EQ(b[220], 2);
  EXPECT_EQ(b[313], 3);
  const std::string g = GrossTotals().bytes();
  EXPECT_EQ(g[79], 1);
  EXPECT_EQ(g[132], 2);
  EXPECT_EQ(g[185], 3);

  c.setCashInDrawer(0x0102030405060708ull);
  // The drawer fills the last eight header bytes, 26 to 33, lowest byte first, directly before
  // block 0 at 34.
  EXPECT_EQ(c.bytes().substr(26, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  OperationCounters blk = c.block(0);
  blk.setTaxSum(5, 0xAB);
  c.setBlock(0, blk);
  // The fifth tax sum is the last field of a block: 85 + 8 = 93, the block size.
  EXPECT_EQ(static_cast<uint8_t>(c.bytes()[34 + 85]), 0xAB);
}

// An empty record still yields all seven header items and four blocks. Inside a block the sums are
// left out when zero, but the count is written.
TEST(CountersToTlv, ZeroBlocksCarryOnlyTheirCount) {
  bool ok = false;
  Tlv t = countersToTlv(true, CycleCounters(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.tag(), 11194);
  TlvList items = t.toList();
  EXPECT_EQ(tagsOf(items),
            (std::vector<uint16_t>{11038, 12001, 12003, 12002, 12004, 11118, 11136, 11129, 11131, 11130, 11132}));
  EXPECT_EQ(items[0].value(), std::string(2, '\0'));
  EXPECT_EQ(items[3].value(), std::string(1, '\0'));  // VLN of 0 is one byte
  EXPECT_EQ(items[5].value(), std::string(4, '\0'));
  for (size_t i = 7; i < 11; ++i) {
    // The block's single item in bytes: tag 0x2B6E = 11118, length 4, then a 32-bit count of 0,
    // all little-endian.
    EXPECT_EQ(items[i].value(), std::string("\x6E\x2B\x04\x00\x00\x00\x00\x00", 8)) << i;
  }
  // The first argument picks the container tag, 11194 for true and 11158 for false.
  EXPECT_EQ(countersToTlv(false, CycleCounters()).tag(), 11158);

  Tlv g = countersToTlv(GrossTotals());
  EXPECT_EQ(g.tag(), 11157);
  // The same items as above without 11136, since the gross totals have no drawer.
  EXPECT_EQ(tagsOf(g.toList()),
            (std::vector<uint16_t>{11038, 12001, 12003, 12002, 12004, 11118, 11129, 11131, 11130, 11132}));
}

TEST(CountersToTlv, BlockEncodesOnlyNonZeroSums) {
  CycleCounters c;
  OperationCounters b = c.block(2);
  b.setCount(3);
  b.setTotal(10000);
  b.setCash(10000);
  b.setTaxSum(5, 1666);
  b.setU64(counter_layout::kReserved, 999);  // reserved sums are never encoded
  c.setBlock(2, b);
  TlvList items = countersToTlv(true, c).toList();
  // Block tags do not follow the block index in numeric order: block 2 is 11130, and 11131 comes
  // before it in the container.
  const Tlv* blk = items.find(11130);
  ASSERT_NE(blk, nullptr);
  TlvList inner = blk->toList();
  // The zero electronic sum and tax sums 1 to 4 are missing. Tag 11136, the drawer in the header,
  // stands for the block's cash here.
  EXPECT_EQ(tagsOf(inner), (std::vector<uint16_t>{11118, 11201, 11136, 13114}));
  // 10000 is 0x2710; a VLN drops the leading zero bytes, which leaves 10 27 with the low byte
  // first.
  EXPECT_EQ(inner[1].value(), std::string("\x10\x27", 2));
  EXPECT_EQ(inner[3].toVln(), 1666u);
}

TEST(TlvToCounters, RoundTripsBothRecords) {
  const CycleCounters c = filledCounters();
  CycleCounters back;
  back.clear();
  ASSERT_TRUE(tlvToCounters(countersToTlv(false, c), &back));
  EXPECT_EQ(back, c);

  GrossTotals g;
  // Fills the gross totals from the cycle record, so the second round trip also runs on non-zero
  // fields.
  addInto(g, c);
  GrossTotals gback;
  gback.clear();
  ASSERT_TRUE(tlvToCounters(countersToTlv(g), &gback));
  EXPECT_EQ(gback, g);
}

// The tax sum precedes the count and the block precedes the shift number, the reverse of what the
// encoder writes, so decoding must go by tag and not by position.
TEST(TlvToCounters, ItemOrderDoesNotMatterAndTaxSumLandsAtOffset85) {
  Tlv tax;
  tax.setVln(13114, 4242);
  Tlv count;
  count.setU32(11118, 1);
  TlvList blockItems;
  blockItems.add(tax);
  blockItems.add(count);
  Tlv block;
  block.setList(11132, blockItems);
  Tlv shift;
  shift.setU16(11038, 9);
  TlvList top;
  top.add(block);
  top.add(shift);
  Tlv container;
  container.setList(11194, top);

  CycleCounters c;
  c.clear();
  ASSERT_TRUE(tlvToCounters(container, &c));
  EXPECT_EQ(c.shiftNumber(), 9);
  EXPECT_EQ(c.block(3).taxSum(5), 4242u);
  // Reads the same sum by raw offset: 313 + 85 = 398, the last eight bytes of the 406-byte record.
  EXPECT_EQ(c.u64(CycleCounters::blockOffset(3) + 85), 4242u);
  EXPECT_EQ(c.block(3).count(), 1u);
  EXPECT_EQ(c.bytes()[313], 3);
}

// An item of the wrong length does not fail the container: fixed-width numbers read as 0, a too
// long VLN is cut to its first eight bytes, and the result is still true.
TEST(TlvToCounters, MalformedNumbersReadAsZero) {
  Tlv shift(11038, std::string("\x05", 1));         // u16 of one byte
  Tlv receipts(11118, std::string("\x01\x02", 2));  // u32 of two bytes
  Tlv cash(11136, std::string(9, '\x01'));          // VLN of nine bytes: first eight
  TlvList top;
  top.add(shift);
  top.add(receipts);
  top.add(cash);
  Tlv container;
  container.setList(11158, top);
  CycleCounters c = filledCounters();
  c.clear();
  ASSERT_TRUE(tlvToCounters(container, &c));
  EXPECT_EQ(c.shiftNumber(), 0);
  EXPECT_EQ(c.receiptCount(), 0u);
  EXPECT_EQ(c.cashInDrawer(), 0x0101010101010101ull);
}

TEST(TlvToCounters, UnknownTagsAreReportedAndSkipped) {
  Tlv odd(11200, "x");
  Tlv shift;
  shift.setU16(11038, 5);
  Tlv drawer;
  drawer.setVln(11136, 100);

  // One case for each of the four places that decode items: header or block, cycle or gross
  // record. Each place prints its own number in the message.
  struct Case {
    const char* what;
    bool gross;
    bool inBlock;
    const char* expected;
  } cases[] = {
      {"CycleCounters header", false, false, "tlvToCounters 81 UNKNOWN TAG 11200"},
      {"OperationCounters block", false, true, "tlvToCounters 291 UNKNOWN TAG 11200"},
      {"GrossTotals header", true, false, "tlvToCounters 105 UNKNOWN TAG 11200"},
      {"OperationTotals block", true, true, "tlvToCounters 351 UNKNOWN TAG 11200"},
  };
  for (const Case& k : cases) {
    TlvList blockItems;
    // The unknown item goes before a valid one, so a decoder that stopped at it would miss the
    // count of 2 and fail the checks below.
    if (k.inBlock) blockItems.add(odd);
    blockItems.add(Tlv(11118, std::string("\x02\x00\x00\x00", 4)));
    Tlv block;
    block.setList(11129, blockItems);
    TlvList top;
    top.add(shift);
    if (!k.inBlock) top.add(odd);
    top.add(block);
    Tlv container;
    container.setList(k.gross ? 11157 : 11194, top);

    testing::internal::CaptureStdout();
    if (k.gross) {
      GrossTotals g;
      g.clear();
      EXPECT_TRUE(tlvToCounters(container, &g));
      EXPECT_EQ(g.shiftNumber(), 5) << k.what;
      EXPECT_EQ(g.block(0).count(), 2u) << k.what;
    } else {
      CycleCounters c;
      c.clear();
      EXPECT_TRUE(tlvToCounters(container, &c));
      EXPECT_EQ(c.shiftNumber(), 5) << k.what;
      EXPECT_EQ(c.block(0).count(), 2u) << k.what;
    }
    // The comparison is exact: one message and no line break after it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.expected) << k.what;
  }

  // The drawer is no field of the gross totals.
  TlvList top;
  top.add(drawer);
  Tlv container;
  container.setList(11157, top);
  GrossTotals g;
  // The same tag is accepted in a cycle header, so the decoder for gross totals must have its own
  // set of known tags.
  testing::internal::CaptureStdout();
  tlvToCounters(container, &g);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlvToCounters 105 UNKNOWN TAG 11136");
}

TEST(TlvToCounters, NullRecordsAndWrongBlockTags) {
  Tlv container;
  container.setList(11194, TlvList());
  // The cast selects the overload; a bare nullptr would fit several record types.
  EXPECT_FALSE(tlvToCounters(container, static_cast<CycleCounters*>(nullptr)));
  EXPECT_FALSE(tlvToCounters(container, static_cast<GrossTotals*>(nullptr)));

  // The content is a valid count item, but the tag is that of a whole container and not of a
  // block. The call must refuse it before writing, so the count of 7 stays.
  Tlv wrong(11194, Tlv(11118, std::string(4, '\x01')).encode());
  OperationCounters b;
  b.setCount(7);
  EXPECT_FALSE(tlvToCounters(wrong, &b));
  EXPECT_EQ(b.count(), 7u);
  OperationTotals t;
  EXPECT_FALSE(tlvToCounters(wrong, &t));
  EXPECT_FALSE(tlvToCounters(Tlv(11129, ""), static_cast<OperationCounters*>(nullptr)));
}

// ---- update rules ----

struct ReceiptCase {
  const char* what;
  // 0 to 3 is also the index of the block that is booked; a higher value has no block.
  int type;
  uint64_t drawerBefore;
  uint64_t cash;
  uint64_t drawerAfter;
};

// Types 0 and 3 bring cash in, 1 and 2 take it out. The drawer stops at zero: 5000 - 9000 gives 0
// and not a wrapped unsigned value, though the block still books the full 9000.
TEST(ApplyReceipt, DrawerMovesByTypeAndNeverGoesBelowZero) {
  const ReceiptCase cases[] = {
      {"sale 800.00 (1000.00 given, 200.00 change)", 0, 0, 80000, 80000},
      {"purchase within the drawer", 1, 100000, 30000, 70000},
      {"sale return above the drawer", 2, 5000, 9000, 0},
      {"purchase return", 3, 5000, 9000, 14000},
      {"unknown type only counts", 7, 5000, 9000, 5000},
  };
  for (const ReceiptCase& k : cases) {
    CycleCounters c;
    c.setCashInDrawer(k.drawerBefore);
    ReceiptAmounts r;
    r.type = k.type;
    r.total = k.cash + 500;
    r.cash = k.cash;
    r.electronic = 500;
    // The list starts at index 0 and taxSum() at 1, so 10 is read back as sum 1 and 7 as sum 5.
    r.taxSums = {10, 0, 0, 0, 7};
    applyReceipt(c, r);
    EXPECT_EQ(c.cashInDrawer(), k.drawerAfter) << k.what;
    EXPECT_EQ(c.receiptCount(), 1u) << k.what;
    // A type above 3 has no block to read, so the case ends once all four are seen to be unused.
    if (k.type > 3) {
      for (int t = 0; t < 4; ++t) EXPECT_EQ(c.block(t).count(), 0u) << k.what;
      continue;
    }
    const OperationCounters b = c.block(k.type);
    EXPECT_EQ(b.count(), 1u) << k.what;
    EXPECT_EQ(b.total(), k.cash + 500) << k.what;
    EXPECT_EQ(b.cash(), k.cash) << k.what;
    EXPECT_EQ(b.electronic(), 500u) << k.what;
    EXPECT_EQ(b.taxSum(1), 10u) << k.what;
    EXPECT_EQ(b.taxSum(5), 7u) << k.what;
  }
}

TEST(ApplyReceipt, GrossAndSectionTotals) {
  ReceiptAmounts r;
  r.type = 1;
  r.total = 1500;
  r.cash = 1000;
  r.electronic = 500;
  r.taxSums = {99, 99, 99, 99, 99};
  // Pairs of section and sum. Sections run from 1 to 20, so 21 and 0 lie just outside the range.
  r.sectionSums = {{20, 1000}, {21, 300}, {0, 200}, {1, 500}};

  GrossTotals g;
  applyReceipt(g, r);
  EXPECT_EQ(g.receiptCount(), 1u);
  EXPECT_EQ(g.block(1).count(), 1u);
  EXPECT_EQ(g.block(1).total(), 1500u);
  EXPECT_EQ(g.block(1).cash(), 1000u);
  EXPECT_EQ(g.block(1).electronic(), 500u);

  SectionTotals s;
  applyReceipt(s, r);
  // Section n is at (n - 1) * 8, which puts section 20 at 152 and section 1 at 0.
  EXPECT_EQ(s.u64(152), 1000u);
  EXPECT_EQ(s.u64(0), 500u);
  uint64_t all = 0;
  for (int i = 1; i <= 20; ++i) all += s.sum(i);
  EXPECT_EQ(all, 1500u);  // sections 0 and 21 are not counted
}

TEST(ApplyCashOperation, PayoutIsReducedToTheDrawer) {
  CycleCounters shift, since;
  shift.setCashInDrawer(30000);
  since.setCashInDrawer(90000);
  GrossTotals g;
  // The shift record decides the amount: 50000 asked, 30000 in the drawer, so 30000 is booked and
  // returned. The other records must get this returned value; given 50000, since would book all of
  // it from its 90000 and no longer agree with the shift.
  const uint64_t booked = applyCashOperation(shift, false, 50000);
  EXPECT_EQ(booked, 30000u);
  applyCashOperation(since, false, booked);
  applyCashOperation(g, false, booked);
  EXPECT_EQ(shift.cashInDrawer(), 0u);
  EXPECT_EQ(shift.payoutCount(), 1);
  EXPECT_EQ(shift.payoutSum(), 30000u);
  EXPECT_EQ(since.payoutSum(), 30000u);
  EXPECT_EQ(since.cashInDrawer(), 60000u);
  EXPECT_EQ(g.payoutCount(), 1);
  EXPECT_EQ(g.payoutSum(), 30000u);

  // A deposit is not cut, and this one is above 2^32, so the sums and the drawer must be 64 bits
  // wide.
  EXPECT_EQ(applyCashOperation(shift, true, 7000000000ull), 7000000000ull);
  applyCashOperation(g, true, 7000000000ull);
  EXPECT_EQ(shift.depositCount(), 1);
  EXPECT_EQ(shift.depositSum(), 7000000000ull);
  EXPECT_EQ(shift.cashInDrawer(), 7000000000ull);
  EXPECT_EQ(g.depositSum(), 7000000000ull);
}

TEST(ShiftOpening, KeepsOnlyShiftNumberAndDrawer) {
  CycleCounters c = filledCounters();
  c.setCashInDrawer(4294967296ull + 17);  // above 2^32 kopecks
  resetCounters(c, 13);
  // Built from a new record, so the comparison also proves that the counts, sums and blocks are
  // back at their initial values.
  CycleCounters expected;
  expected.setShiftNumber(13);
  expected.setCashInDrawer(4294967296ull + 17);
  EXPECT_EQ(c, expected);

  CycleCounters since = filledCounters();
  // Raises the shift number from 12 to 13; in the since-registration record this field counts
  // openings and names no shift.
  countShiftOpened(since);
  EXPECT_EQ(since.shiftNumber(), 13);
  resetCounters(since, 0);  // fiscalization
  EXPECT_EQ(since.shiftNumber(), 0);
  EXPECT_EQ(since.cashInDrawer(), 5000000000ull);
  EXPECT_EQ(since.receiptCount(), 0u);
}

TEST(AddInto, CountsRecordsAndAddsSumsButNotTheDrawer) {
  const CycleCounters r = filledCounters();
  CycleCounters acc;
  acc.clear();
  addInto(acc, r);
  addInto(acc, r);
  // Adding counts the records instead of summing their shift numbers: two additions give 2, not 12
  // + 12. The drawer is a balance and not a turnover, so it stays out of the sum.
  EXPECT_EQ(acc.shiftNumber(), 2);
  EXPECT_EQ(acc.depositCount(), 6);
  EXPECT_EQ(acc.payoutSum(), 2 * 0x123456789ull);
  EXPECT_EQ(acc.receiptCount(), 154u);
  EXPECT_EQ(acc.cashInDrawer(), 0u);
  for (int t = 0; t < 4; ++t) {
    // The index byte at the start of a block must hold its number after adding, although the
    // accumulator began as a cleared record.
    EXPECT_EQ(acc.bytes()[CycleCounters::blockOffset(t)], t);
    EXPECT_EQ(acc.block(t).count(), 2u * (10 + static_cast<uint32_t>(t)));
    EXPECT_EQ(acc.block(t).electronic(), 80000u);
    EXPECT_EQ(acc.block(t).taxSum(3), 2u * (3000 + static_cast<uint64_t>(t)));
  }

  GrossTotals g;
  g.clear();
  addInto(g, r);
  EXPECT_EQ(g.shiftNumber(), 1);
  EXPECT_EQ(g.depositSum(), 500000u);
  // Block 2 was filled with 100000 + 2 and 60000 + 2, so a mix-up of blocks would show in the last
  // digit.
  EXPECT_EQ(g.block(2).total(), 100002u);
  EXPECT_EQ(g.block(2).cash(), 60002u);
  EXPECT_EQ(g.bytes()[GrossTotals::blockOffset(3)], 3);
}

TEST(AddInto, FieldsWrapAtTheirWidth) {
  CycleCounters r;
  r.setDepositCount(0xFFFF);
  CycleCounters acc;
  acc.setDepositCount(1);
  addInto(acc, r);
  // The count is 16 bits wide: 1 + 65535 = 65536 leaves 0, with no saturation and no carry into
  // the neighbouring field.
  EXPECT_EQ(acc.depositCount(), 0);
}

}  // namespace
