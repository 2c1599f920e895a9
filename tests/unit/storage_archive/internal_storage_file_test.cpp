/*
 * Exercises the journal in internal storage: its lock file, appending records, recovery from a
 * torn write, the search for the last shift closing and the sums over closings. A record is a
 * 64-byte descriptor followed by 406 bytes of counters, 470 in all, and is found by its position
 * in the file. Appending comes first in each journal test, and the searches and sums then read the
 * file back. Record types decide what is summed and where a backward walk ends.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/internal_storage.h"
#include "unit/storage_archive/archive_fixture.h"

namespace {

using StorageFile = ArchiveFixture;

std::string counters(uint8_t fill) { return std::string(406, static_cast<char>(fill)); }

TEST_F(StorageFile, LockAndRemovalGoThroughTheShellLines) {
  EXPECT_FALSE(InternalStorage::lockExists());
  EXPECT_TRUE(InternalStorage::createLock());
  EXPECT_TRUE(std::filesystem::exists(hostPath("/nv/STORAGE.INT.LOCK")));
  EXPECT_TRUE(InternalStorage::removeLock());
  EXPECT_FALSE(InternalStorage::lockExists());
  // Storage has to exist before its removal can be shown, and the first append creates it.
  const std::string d = slotBytes(2, 5);
  const std::string c = counters(1);
  ASSERT_TRUE(InternalStorage::appendRecord(&d, &c));
  EXPECT_TRUE(InternalStorage::storageExists());
  EXPECT_TRUE(InternalStorage::removeStorage());
  EXPECT_FALSE(InternalStorage::storageExists());
}

TEST_F(StorageFile, AppendWritesDescriptorAndCountersOrZeros) {
  const std::string fisc = slotBytes(1, 1);
  const std::string close = slotBytes(2, 7, 100, 1);
  const std::string c = counters(0x33);
  EXPECT_FALSE(InternalStorage::appendRecord(nullptr, &c));
  // A null counter record is accepted for the fiscalization below but not for a closing, whose
  // sums would otherwise be lost as zeros. Both refusals come before the file is created.
  EXPECT_FALSE(InternalStorage::appendRecord(&close, nullptr));  // a closing needs counters
  EXPECT_FALSE(InternalStorage::storageExists());
  ASSERT_TRUE(InternalStorage::appendRecord(&fisc, nullptr));
  ASSERT_TRUE(InternalStorage::appendRecord(&close, &c));
  // Two records of 470 bytes fill 940. The fiscalization has 406 zeros in place of counters, so
  // later records keep their position.
  EXPECT_EQ(fileBytes(storageHostPath(), 0, 940), fisc + std::string(406, '\0') + close + c);
  EXPECT_EQ(InternalStorage::recordCount(), 2u);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 7u);
}

TEST_F(StorageFile, TornRecordIsOverwrittenByTheNextAppend) {
  const std::string a = slotBytes(2, 3, 10, 1);
  const std::string b = slotBytes(2, 9, 20, 2);
  const std::string c = counters(0x44);
  ASSERT_TRUE(InternalStorage::appendRecord(&a, &c));
  // A power cut in the middle of the next record.
  {
    std::ofstream f(storageHostPath(), std::ios::binary | std::ios::app);
    // The file is now 570 bytes long, which is one whole record and a rest of 100.
    f << std::string(100, '\x7E');
  }
  EXPECT_EQ(InternalStorage::recordCount(), 1u);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 3u);
  ASSERT_TRUE(InternalStorage::appendRecord(&b, &c));
  // The new record starts at 470, not at the end of the file, and covers the rest completely.
  // Appended at 570, it would put every later record out of step.
  EXPECT_EQ(std::filesystem::file_size(storageHostPath()), 940u);
  EXPECT_EQ(fileBytes(storageHostPath(), 470, 470), b + c);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 9u);
}

TEST_F(StorageFile, FailedAppendReportsFalse) {
  const std::string d = slotBytes(2, 3);
  const std::string c = counters(1);
  platform::SimOptions o;
  // The failure is installed before the append, so the record cannot be written in full and the
  // call must say so.
  o.failWritesAfter = 1;
  reinstall(o);
  EXPECT_FALSE(InternalStorage::appendRecord(&d, &c));
}

TEST_F(StorageFile, LastShiftClosingSearchesFromTheNewest) {
  // Begins as junk to show that the descriptor is cleared even when the call fails.
  std::string d = "junk";
  EXPECT_FALSE(InternalStorage::lastShiftClosing(&d));  // no file
  EXPECT_EQ(d, std::string(64, '\0'));
  const std::string fisc = slotBytes(1, 1);
  ASSERT_TRUE(InternalStorage::appendRecord(&fisc, nullptr));
  // A readable journal without a closing is a success with an empty descriptor; only the case
  // without a file returns false. Callers have to look at both.
  EXPECT_TRUE(InternalStorage::lastShiftClosing(&d));
  EXPECT_EQ(d, std::string(64, '\0'));  // only a fiscalization
  const std::string c = counters(0);
  const std::string s1 = slotBytes(2, 4, 10, 1), s2 = slotBytes(2, 8, 20, 2);
  const std::string arch = slotBytes(4, 9);
  ASSERT_TRUE(InternalStorage::appendRecord(&s1, &c));
  ASSERT_TRUE(InternalStorage::appendRecord(&s2, &c));
  // The archive closing is newer than both shift closings, so the search has to step over it to
  // reach s2.
  ASSERT_TRUE(InternalStorage::appendRecord(&arch, &c));
  EXPECT_TRUE(InternalStorage::lastShiftClosing(&d));
  EXPECT_EQ(d, s2);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), 9u);
}

// Journal sums over hand-made records.
class JournalSums : public ArchiveFixture {
 protected:
  // The deposit count is fixed at 1, while shift, date and sum are free, so the expected totals
  // can be worked out by hand.
  void closing(uint16_t shift, uint32_t number, uint32_t date, uint64_t deposits,
               uint64_t cash) {
    CycleCounters c;
    c.setShiftNumber(shift);
    c.setDepositCount(1);
    c.setDepositSum(deposits);
    c.setCashInDrawer(cash);
    const std::string d = slotBytes(2, number, date, shift);
    const std::string b = c.bytes();
    ASSERT_TRUE(InternalStorage::appendRecord(&d, &b));
  }
  // Adds a record with zero counters, so its type alone can influence the sums.
  void other(uint8_t type, uint32_t number) {
    const std::string d = slotBytes(type, number);
    const std::string b(406, '\0');
    ASSERT_TRUE(InternalStorage::appendRecord(&d, &b));
  }
};

TEST_F(JournalSums, ShiftRangeAndPeriod) {
  other(1, 1);
  // Shifts start at 3 behind a fiscalization, so a shift number never equals its record's position
  // and must be looked up.
  for (uint16_t s = 3; s <= 9; ++s) closing(s, 100 + s, 1000 * s, s, 0);
  std::string first, last;
  GrossTotals g;
  ASSERT_TRUE(InternalStorage::sumShiftRange(5, 7, &first, &last, &g));
  EXPECT_EQ(coding::loadU16(first, 9), 5u);
  EXPECT_EQ(coding::loadU16(last, 9), 7u);
  // Holds the number of closings summed, here shifts 5, 6 and 7.
  EXPECT_EQ(g.shiftNumber(), 3u);
  EXPECT_EQ(g.depositSum(), 5u + 6 + 7);
  // Closings are dated 1000 times their shift: 4000 is included as the lower limit, and 6500 ends
  // the period after shift 6.
  ASSERT_TRUE(InternalStorage::sumPeriod(4000, 6500, &first, &last, &g));
  EXPECT_EQ(g.shiftNumber(), 3u);  // shifts 4, 5, 6
  EXPECT_EQ(coding::loadU32(last, 1), 106u);
  EXPECT_FALSE(InternalStorage::sumPeriod(9001, 20000, &first, &last, &g));
  // When nothing falls in the period, the totals are zeroed, so sums from the call before cannot
  // be taken for a result.
  EXPECT_EQ(g.bytes(), std::string(238, '\0'));
  EXPECT_FALSE(InternalStorage::sumShiftRange(5, 7, nullptr, &last, &g));
}

TEST_F(JournalSums, SinceRegistrationStopsAtFiscalizationGrossAtArchiveClosing) {
  closing(1, 2, 10, 100, 0);
  other(4, 3);  // archive closing
  closing(2, 5, 20, 200, 0);
  other(1, 6);  // re-registration
  closing(3, 8, 30, 300, 0);
  closing(4, 9, 40, 400, 777);
  CycleCounters c;
  ASSERT_TRUE(InternalStorage::sumSinceRegistration(&c));
  // Counting back from the newest record stops at the re-registration: shifts 3 and 4 give 300 +
  // 400 = 700.
  EXPECT_EQ(c.shiftNumber(), 2u);
  EXPECT_EQ(c.depositSum(), 700u);
  // Cash is that of the newest closing, not a sum.
  EXPECT_EQ(c.cashInDrawer(), 777u);
  GrossTotals g;
  ASSERT_TRUE(InternalStorage::sumGross(&g));
  // The gross walk passes the re-registration and stops at the archive closing: 200 + 300 + 400 =
  // 900, without shift 1.
  EXPECT_EQ(g.shiftNumber(), 3u);
  EXPECT_EQ(g.depositSum(), 900u);
}

}  // namespace
