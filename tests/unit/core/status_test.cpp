/*
 * Checks the register's status records and the tests that decide whether an operation may start.
 * The table part builds local records from a row, passes them through run() to one check with a
 * fixed clock and compares the result code. The shared part writes the process-wide records
 * through static setters, then reads them back as raw bytes, through getters or through the checks
 * that take no arguments. Those shared records are reset around each test of the fixture, so no
 * test depends on what another left behind.
 */
#include "core/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace {

constexpr uint16_t kReady = FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady;  // 0x0011
constexpr uint16_t kOpen = kReady | FrStatus::kFlagShiftOpen;                      // 0x0019
// A fixed clock, so the age rows do not depend on when the test runs.
constexpr int64_t kNow = 1700000000;

enum class Check { Ready, Fiscalization, CloseShift, Receipt, ArchiveClose, CashIn, CashOut, OpenShift };

// Text for failure messages; the fallback is reached only by a value outside the enum.
const char* name(Check c) {
  switch (c) {
    case Check::Ready: return "Ready";
    case Check::Fiscalization: return "Fiscalization";
    case Check::CloseShift: return "CloseShift";
    case Check::Receipt: return "Receipt";
    case Check::ArchiveClose: return "ArchiveClose";
    case Check::CashIn: return "CashIn";
    case Check::CashOut: return "CashOut";
    case Check::OpenShift: return "OpenShift";
  }
  return "?";
}

// Gives the eight checks one signature so that a table row can name its check. Only a receipt and
// a cash-in take the time, so the age of the shift cannot stop a payout or the closing of the
// shift.
ResultCode run(Check c, const FrStatus::StatusStruct& s, const FrStatus::CycleStatus& y, int64_t now) {
  switch (c) {
    case Check::Ready: return FrStatus::checkReady(s);
    case Check::Fiscalization: return FrStatus::checkFiscalization(s);
    case Check::CloseShift: return FrStatus::checkCloseShift(s);
    case Check::Receipt: return FrStatus::checkReceipt(s, y, now);
    case Check::ArchiveClose: return FrStatus::checkArchiveClose(s);
    case Check::CashIn: return FrStatus::checkCashIn(s, y, now);
    case Check::CashOut: return FrStatus::checkCashOut(s, y);
    case Check::OpenShift: return FrStatus::checkOpenShift(s);
  }
  // Reached only by a value outside the enum; no table row expects this code.
  return RES_NONE;
}

// One row: the state handed to a check and the code it must return. Values a check does not take
// are left at 0 or at something harmless.
struct Case {
  Check check;
  // The base flags have an order of their own: a missing medium is reported ahead of a missing
  // archive, a closed archive ahead of the device memory, that ahead of a silent printer, and that
  // ahead of paper out. Low paper blocks nothing.
  uint16_t flags;
  // Ready and ArchiveClose pass even with 0 free records.
  uint32_t freeRecords;
  int64_t openedAgo;  // seconds before kNow
  // 49 still allows a registration, 50 does not. The limit comes before the room in the archive:
  // 50 registrations with 5 free records give RES_REGISTRATION_LIMIT.
  uint8_t registrations;
  // At 2999 one more receipt is allowed, at 3000 none.
  uint16_t receipts;
  // Only a payout looks at it. Zero is reported even when the medium flag is missing too, so the
  // drawer is tested before the base flags.
  uint64_t cash;
  ResultCode expected;
};

// Rows with more than one fault fix the order of the tests, and swapping two tests in a check
// should break one of them. For example, a receipt with 5 free records, a shift of 86401 seconds
// and 3000 receipts gives RES_STORAGE_FULL; with 100 free records the same shift gives
// RES_SHIFT_EXPIRED; with an age of 0 as well, RES_SHIFT_RECEIPTS_LIMIT.
const std::vector<Case> kCases = {
    // Shift state decides first.
    {Check::OpenShift, kOpen, 100, 0, 0, 0, 0, RES_SHIFT_OPEN},
    {Check::CloseShift, kOpen, 100, 0, 0, 0, 0, RES_OK},
    {Check::CloseShift, kReady, 100, 0, 0, 0, 0, RES_SHIFT_CLOSED},
    {Check::Fiscalization, kOpen, 100, 0, 0, 0, 0, RES_SHIFT_OPEN},
    {Check::ArchiveClose, kOpen, 100, 0, 0, 0, 0, RES_SHIFT_OPEN},
    {Check::ArchiveClose, kReady, 0, 0, 0, 0, 0, RES_OK},
    {Check::Receipt, kReady, 100, 0, 0, 0, 0, RES_SHIFT_CLOSED},
    {Check::CashIn, kReady, 100, 0, 0, 0, 0, RES_SHIFT_CLOSED},
    {Check::CashOut, kReady, 100, 0, 0, 0, 5, RES_SHIFT_CLOSED},
    {Check::OpenShift, kReady, 100, 0, 0, 0, 0, RES_OK},
    // Shift state is checked before the base flags.
    {Check::OpenShift, kOpen & ~FrStatus::kFlagMedium, 100, 0, 0, 0, 0, RES_SHIFT_OPEN},
    // Room in the archive: 10 for most, 5 for a payout.
    {Check::Receipt, kOpen, 7, 0, 0, 0, 0, RES_STORAGE_FULL},
    {Check::Receipt, kOpen, 10, 0, 0, 0, 0, RES_OK},
    {Check::CashOut, kOpen, 7, 0, 0, 0, 1, RES_OK},
    {Check::CashOut, kOpen, 4, 0, 0, 0, 1, RES_STORAGE_FULL},
    {Check::CashIn, kOpen, 9, 0, 0, 0, 0, RES_STORAGE_FULL},
    {Check::OpenShift, kReady, 9, 0, 0, 0, 0, RES_STORAGE_FULL},
    {Check::Fiscalization, kReady, 9, 0, 0, 0, 0, RES_STORAGE_FULL},
    // Age of the shift: a day exactly passes, one second more does not.
    {Check::CashIn, kOpen, 100, 86400, 0, 0, 0, RES_OK},
    {Check::CashIn, kOpen, 100, 86401, 0, 0, 0, RES_SHIFT_EXPIRED},
    {Check::Receipt, kOpen, 100, 86401, 0, 0, 0, RES_SHIFT_EXPIRED},
    {Check::Receipt, kOpen, 100, -3600, 0, 0, 0, RES_OK},  // clock set back
    {Check::CloseShift, kOpen, 100, 200000, 0, 0, 0, RES_OK},
    {Check::CashOut, kOpen, 100, 200000, 0, 0, 1, RES_OK},
    // Age before the receipt count, room before the age.
    {Check::Receipt, kOpen, 100, 86401, 0, 3000, 0, RES_SHIFT_EXPIRED},
    {Check::Receipt, kOpen, 5, 86401, 0, 3000, 0, RES_STORAGE_FULL},
    {Check::Receipt, kOpen, 100, 0, 0, 2999, 0, RES_OK},
    {Check::Receipt, kOpen, 100, 0, 0, 3000, 0, RES_SHIFT_RECEIPTS_LIMIT},
    // Registrations.
    {Check::Fiscalization, kReady, 100, 0, 49, 0, 0, RES_OK},
    {Check::Fiscalization, kReady, 100, 0, 50, 0, 0, RES_REGISTRATION_LIMIT},
    {Check::Fiscalization, kReady, 5, 0, 50, 0, 0, RES_REGISTRATION_LIMIT},
    // Cash in the drawer.
    {Check::CashOut, kOpen, 100, 0, 0, 0, 0, RES_NO_CASH},
    {Check::CashOut, kOpen & ~FrStatus::kFlagMedium, 100, 0, 0, 0, 0, RES_NO_CASH},
    // Base flags in their order.
    {Check::Ready, 0x0005, 0, 0, 0, 0, 0, RES_MODEL_MISMATCH},
    {Check::CloseShift, 0x0005 | FrStatus::kFlagShiftOpen, 0, 0, 0, 0, 0, RES_MODEL_MISMATCH},
    {Check::Ready, 0x0000, 0, 0, 0, 0, 0, RES_NO_MEDIUM},
    {Check::Ready, FrStatus::kFlagArchiveReady, 0, 0, 0, 0, 0, RES_NO_MEDIUM},
    {Check::Ready, FrStatus::kFlagMedium, 0, 0, 0, 0, 0, RES_NO_STORAGE},
    {Check::Ready, kReady | FrStatus::kFlagArchiveClosed | FrStatus::kFlagDeviceMemory, 0, 0, 0, 0, 0,
     RES_ARCHIVE_CLOSED},
    {Check::Ready, kReady | FrStatus::kFlagDeviceMemory | FrStatus::kFlagPrinterNoAnswer, 0, 0, 0, 0, 0,
     RES_DEVICE_MEMORY},
    {Check::Ready, kReady | FrStatus::kFlagPrinterNoAnswer | FrStatus::kFlagPaperOut, 0, 0, 0, 0, 0,
     RES_PRINTER_NO_ANSWER},
    {Check::Ready, kReady | FrStatus::kFlagPaperOut, 0, 0, 0, 0, 0, RES_PRINTER_PAPER},
    {Check::Ready, kReady | FrStatus::kFlagPaperLow | FrStatus::kFlagFiscalized, 0, 0, 0, 0, 0, RES_OK},
    {Check::CloseShift, kOpen | FrStatus::kFlagPrinterNoAnswer, 0, 0, 0, 0, 0, RES_PRINTER_NO_ANSWER},
    {Check::Receipt, kOpen | FrStatus::kFlagPaperOut, 100, 0, 0, 0, 0, RES_PRINTER_PAPER},
};

}  // namespace

TEST(FrStatusChecks, FirstFailingTestDecides) {
  for (const Case& c : kCases) {
    FrStatus::StatusStruct s;
    s.setFlags(c.flags);
    s.setFreeRecords(c.freeRecords);
    s.setRegistrationCount(c.registrations);
    s.setShiftReceipts(c.receipts);
    FrStatus::CycleStatus y;
    // An age of 86401 gives an opening time of 1699913599; the negative age of -3600 puts the
    // opening an hour after kNow.
    y.setOpenTime(static_cast<uint32_t>(kNow - c.openedAgo));
    y.setCashInDrawer(c.cash);
    // The message carries the whole row, since the loop gives no other hint which one failed. The
    // hex mode lasts until std::dec, and int() prints the 8-bit count as a number instead of a
    // character.
    EXPECT_EQ(run(c.check, s, y, kNow), c.expected)
        << name(c.check) << " flags 0x" << std::hex << c.flags << std::dec << " free " << c.freeRecords
        << " ago " << c.openedAgo << " reg " << int(c.registrations) << " receipts " << c.receipts
        << " cash " << c.cash;
  }
}

TEST(FrStatusChecks, FlagsMediumAndModelMismatchGive32EverywhereBaseIsReached) {
  FrStatus::StatusStruct closed;
  // 0x0005 has only one of the two bits of kReady (0x0011), yet the mismatch must be the fault
  // reported.
  closed.setFlags(0x0005);
  closed.setFreeRecords(100);
  FrStatus::StatusStruct open = closed;
  // Two records are needed because the shift state is tested before the base flags: opening a
  // shift, fiscalization and closing the archive refuse an open shift, the four checks of the
  // second loop a closed one.
  open.setFlags(0x0005 | FrStatus::kFlagShiftOpen);
  FrStatus::CycleStatus y;
  y.setOpenTime(static_cast<uint32_t>(kNow));
  // Cash in the drawer, a shift opened just now and 100 free records keep the other tests from
  // answering first.
  y.setCashInDrawer(1);
  for (Check c : {Check::Ready, Check::Fiscalization, Check::ArchiveClose, Check::OpenShift})
    EXPECT_EQ(run(c, closed, y, kNow), RES_MODEL_MISMATCH) << name(c);
  for (Check c : {Check::CloseShift, Check::Receipt, Check::CashIn, Check::CashOut})
    EXPECT_EQ(run(c, open, y, kNow), RES_MODEL_MISMATCH) << name(c);
}

// The records behind the static FrStatus calls are shared by the whole process, so they are
// cleared before and after a test.
class FrStatusShared : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FrStatus::reset();
  }
  void TearDown() override { FrStatus::reset(); }
};

TEST_F(FrStatusShared, ResetLeavesOnlyTheFormatByte) {
  // Fills both records first, so that a reset which skipped one of them would show.
  FrStatus::setFlagWord(0xFFFF);
  FrStatus::setCashInDrawer(5);
  FrStatus::reset();
  std::string expected(21, '\0');
  // Byte 3 of the 21 status bytes is the format byte; the reset sets it to 0x32 instead of zero.
  expected[3] = 0x32;
  EXPECT_EQ(FrStatus::statusBytes(), expected);
  EXPECT_EQ(FrStatus::shiftBytes(), std::string(24, '\0'));
}

TEST_F(FrStatusShared, FieldsLandLittleEndianAtTheirOffsets) {
  // From the third byte on, the values are chosen so that the bytes count upwards when the lowest
  // byte is stored first. The shift number 0x0605 at offset 4 must appear as 05 06; a swapped or
  // shifted field breaks the count.
  FrStatus::setFlagWord(0x0102);
  FrStatus::setRegistrationCount(0x03);
  // The plain record keeps this value; only the refreshed form at the end of the test shows 0x32
  // again.
  FrStatus::setStatusFormat(0x04);
  FrStatus::setShiftNumber(0x0605);
  FrStatus::setLastDocNumber(0x0A090807);
  FrStatus::setLastDocTime(0x0E0D0C0B);
  FrStatus::setShiftReceipts(0x100F);
  FrStatus::setOpenDocumentKind(0x11);
  FrStatus::setFreeRecords(0x15141312);
  EXPECT_EQ(FrStatus::statusBytes(),
            std::string("\x02\x01\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15", 21));
  EXPECT_EQ(FrStatus::shiftNumber(), 0x0605);
  EXPECT_EQ(FrStatus::lastDocNumber(), 0x0A090807u);
  EXPECT_EQ(FrStatus::freeRecords(), 0x15141312u);

  // Four 4-byte fields fill offsets 0 to 15 and the 8-byte cash amount offsets 16 to 23, 24 bytes
  // in all.
  FrStatus::setOpenDocNumber(0x04030201);
  FrStatus::setOpenTime(0x08070605);
  FrStatus::setLastShiftDocNumber(0x0C0B0A09);
  FrStatus::setCloseTime(0x100F0E0D);
  FrStatus::setCashInDrawer(0x1817161514131211ull);
  EXPECT_EQ(FrStatus::shiftBytes(),
            std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
                        "\x11\x12\x13\x14\x15\x16\x17\x18",
                        24));
  EXPECT_EQ(FrStatus::cashInDrawer(), 0x1817161514131211ull);
  EXPECT_EQ(FrStatus::closeTime(), 0x100F0E0Du);

  // The status query puts the format byte back.
  EXPECT_EQ(static_cast<uint8_t>(FrStatus::refreshedStatusBytes()[3]), 0x32);
}

TEST_F(FrStatusShared, SetFlagsChangesOnlyTheMaskedBits) {
  FrStatus::setFlagWord(0x1011);
  // Bit 0x0001 is already set and must stay so; only 0x0008 is new, which turns 0x1011 into
  // 0x1019.
  FrStatus::setFlags(0x0008 | 0x0001, true);
  EXPECT_EQ(FrStatus::flagWord(), 0x1019);
  // Clearing works the same way: 0x1000 goes, 0x0002 was not set, and 0x0019 remains.
  FrStatus::setFlags(0x1000 | 0x0002, false);
  EXPECT_EQ(FrStatus::flagWord(), 0x0019);
  EXPECT_TRUE(FrStatus::testFlags(0x0002 | 0x0010));  // any of the mask
  EXPECT_FALSE(FrStatus::testFlags(0x6000));
}

TEST_F(FrStatusShared, SharedChecksReadTheRecordsAndTheRegisterClock) {
  FrStatus::setFlagWord(kOpen);
  FrStatus::setFreeRecords(100);
  const int64_t now = platform::now();
  // 90000 seconds are 25 hours, an hour past the limit of 86400, so the time the test itself takes
  // does not matter.
  FrStatus::setOpenTime(static_cast<uint32_t>(now - 90000));
  EXPECT_EQ(FrStatus::checkReceipt(), RES_SHIFT_EXPIRED);
  EXPECT_EQ(FrStatus::checkCloseShift(), RES_OK);
  FrStatus::setOpenTime(static_cast<uint32_t>(now));
  EXPECT_EQ(FrStatus::checkReceipt(), RES_OK);
  // The drawer is still at zero from the reset in SetUp.
  EXPECT_EQ(FrStatus::checkCashOut(), RES_NO_CASH);
  FrStatus::setFlags(FrStatus::kFlagPrinterNoAnswer, true);
  EXPECT_EQ(FrStatus::checkReady(), RES_PRINTER_NO_ANSWER);
}
