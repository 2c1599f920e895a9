/*
 * Checks how a document archive is made on a card: the layout of a new file, when a short file may
 * be made again, and what a replacement card takes over from the register's own memory. The
 * fixture writes journal and request records, createArchive() makes the file or refuses, and the
 * results are read back as raw bytes, through DocumentArchive or from FrStatus. Device data,
 * FrStatus and RequestRecords are shared by the whole process, so they are set up and cleared
 * around each test. Where documents could be lost or numbers given twice, the card must stay as it
 * was.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/crc.h"
#include "core/status.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "storage/request_records.h"
#include "unit/storage_archive/archive_fixture.h"

namespace {

class ArchiveCreate : public ArchiveFixture {
 protected:
  // The base comes first because it installs the simulated device and mounts the card. The shared
  // state is cleared next, and only then are the key and the request records put in place.
  void SetUp() override {
    ArchiveFixture::SetUp();
    resetDeviceData();
    FrStatus::reset();
    publishDeviceKey(key());
    RequestRecords::load();
  }
  void TearDown() override {
    resetDeviceData();
    FrStatus::reset();
    RequestRecords::reset();
  }

  // The request record of the store of document n, as the old card left it.
  void issued(uint32_t n, uint8_t type, uint16_t shift, bool open) {
    RequestRecord r;
    // The sequence goes into the record and also picks the slot it is written to, so both must
    // come from the same value.
    r.sequence = RequestRecords::nextSequence();
    r.digest = std::string(RequestRecord::kDigestSize, '\0');
    r.documentNumber = n;
    r.documentType = type;
    r.shiftNumber = shift;
    r.shiftOpen = open;
    std::string slot;
    ASSERT_TRUE(r.encode(&slot));
    ASSERT_TRUE(RequestRecords::writeSlot(RequestRecords::slotOffset(r.sequence), slot));
  }
  static std::string key() { return std::string("0123456789ABCDEF"); }

  // Appends a slot and its counters as one journal record. The date is 1000 + number, so document
  // 1530 carries 2530. The deposit count is 1 in every record, whatever its type, which lets a
  // test see which records were added up.
  void record(uint8_t type, uint32_t number, uint16_t shift, uint64_t deposits, uint64_t cash) {
    CycleCounters c;
    c.setShiftNumber(shift);
    c.setDepositCount(1);
    c.setDepositSum(deposits);
    c.setCashInDrawer(cash);
    const std::string d = slotBytes(type, number, 1000 + number, shift);
    const std::string b = c.bytes();
    ASSERT_TRUE(InternalStorage::appendRecord(&d, &b));
  }
};

TEST_F(ArchiveCreate, NewArchiveHasMagicsIdentityAndBaseZero) {
  DocumentArchive a;
  ASSERT_TRUE(InternalStorage::createArchive(a));
  // 16777220 is 16777216 + 4: the closing magic fills the last four bytes, and the base number the
  // four before it, from 16777212.
  EXPECT_EQ(archiveSize(), 16777220u);
  EXPECT_EQ(archiveBytes(0, 4), std::string("\x03\x89\x23\xF4", 4));
  EXPECT_EQ(archiveBytes(16777216, 4), std::string("\x03\x89\x23\xF4", 4));
  EXPECT_EQ(archiveBytes(16777212, 4), std::string(4, '\0'));
  // These are 4 * 64 + 48 + 968 = 1272 bytes in one run, all zero while no document has been
  // stored.
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastOpenSlot, 4 * 64 + 48 + 968),
            std::string(4 * 64 + 48 + 968, '\0'));
  ASSERT_TRUE(a.open());
  EXPECT_NE(a.archiveId(), 0u);
  EXPECT_EQ(a.baseNumber(), 0u);
  EXPECT_FALSE(InternalStorage::storageExists());
  // An existing file is checked, not made again; it holds no registration.
  FrStatus::setFlags(FrStatus::kFlagFiscalized, true);
  EXPECT_TRUE(InternalStorage::createArchive(a));
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagFiscalized));
}

TEST_F(ArchiveCreate, ArchiveIdCarriesDateAndCrcOfTimeRandomAndKey) {
  const int64_t t = 1700000000;  // November 2023
  // The id packs the year since 2000 into the top 7 bits, then 4 bits of month, 5 bits of day and
  // a 16-bit CRC. For November 2023 these are 23 and 11. The day is taken from local time because
  // this moment falls on the 14th or the 15th, depending on the time zone.
  const uint32_t id = InternalStorage::makeArchiveId(t, key());
  const time_t tt = static_cast<time_t>(t);
  struct tm lt {};
  localtime_r(&tt, &lt);
  EXPECT_EQ(id >> 25, 23u);
  EXPECT_EQ((id >> 21) & 0xF, 11u);
  EXPECT_EQ((id >> 16) & 0x1F, static_cast<uint32_t>(lt.tm_mday));
  // Seeding with the same time makes rand() repeat the number used in the id. The CRC also depends
  // on the order: time, random number, key.
  std::srand(static_cast<unsigned>(t));
  std::string data;
  coding::putU32(data, static_cast<uint32_t>(t));
  coding::putU32(data, static_cast<uint32_t>(std::rand()));
  data += key();
  EXPECT_EQ(id & 0xFFFF, crc::crc16(data));
}

TEST_F(ArchiveCreate, CheckFailsOnBadMagicOrIdentity) {
  DocumentArchive a;
  ASSERT_TRUE(InternalStorage::createArchive(a));
  struct Case {
    uint64_t off;
    std::string bytes;
  };
  // One byte of the opening magic, one byte of the closing magic, and the whole archive id set to
  // zero.
  const Case cases[] = {{0, "\x04"}, {16777216, "\x04"}, {4, std::string(4, '\0')}};
  for (const Case& c : cases) {
    const std::string keep = archiveBytes(c.off, c.bytes.size());
    putArchiveBytes(c.off, c.bytes);
    EXPECT_FALSE(InternalStorage::checkArchive(a)) << c.off;
    // The old bytes are put back and checked again, so each failure comes from its own change and
    // the next case starts with a good file.
    putArchiveBytes(c.off, keep);
    EXPECT_TRUE(InternalStorage::checkArchive(a)) << c.off;
  }
}

TEST_F(ArchiveCreate, EmptyImageNeverCountsAsFiscalized) {
  DocumentArchive a;
  ASSERT_TRUE(InternalStorage::createArchive(a));
  // Device memory unreadable: the default records, as empty as the images.
  resetDeviceData();
  // The flag is set by hand first, so the check has to clear it. An empty image equal to an empty
  // device record passes as a match but is no registration.
  FrStatus::setFlags(FrStatus::kFlagFiscalized, true);
  EXPECT_TRUE(InternalStorage::checkArchive(a));
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagFiscalized));
}

TEST_F(ArchiveCreate, ReplacementCardContinuesFromTheJournal) {
  record(1, 1, 0, 0, 0);
  record(2, 900, 1, 100, 100);
  record(1, 1000, 0, 0, 100);  // re-registration
  record(2, 1200, 2, 200, 300);
  record(2, 1530, 3, 300, 600);
  DocumentArchive a;
  ASSERT_TRUE(InternalStorage::createArchive(a));
  ASSERT_TRUE(a.open());
  EXPECT_EQ(a.baseNumber(), 1530u);
  CycleCounters r, s;
  GrossTotals g;
  ASSERT_TRUE(a.readCounters(DocumentArchive::kSinceRegistration, &r));
  ASSERT_TRUE(a.readCounters(DocumentArchive::kCurrentShift, &s));
  ASSERT_TRUE(a.readGrossTotals(&g));
  // Documents 1200 and 1530 follow the re-registration, so the deposits since then are 200 + 300 =
  // 500. The gross totals take in document 900 too: 100 + 200 + 300 = 600. Cash in the drawer is
  // not added up but taken from the newest record, 600.
  EXPECT_EQ(r.shiftNumber(), 2u);  // two closings since the re-registration
  EXPECT_EQ(r.depositSum(), 500u);
  EXPECT_EQ(r.cashInDrawer(), 600u);
  // The carried cash is in the current-shift drawer too, nothing else.
  CycleCounters want;
  want.setCashInDrawer(600);
  EXPECT_EQ(s, want);
  EXPECT_EQ(g.shiftNumber(), 3u);
  EXPECT_EQ(g.depositSum(), 600u);
  EXPECT_EQ(g.depositCount(), 3u);

  // No shift opening in the new archive: the journal gives a closed shift 3.
  InternalStorage::restoreStatus(a);
  EXPECT_EQ(FrStatus::shiftNumber(), 3u);
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  EXPECT_EQ(FrStatus::openDocNumber(), 1530u);
  EXPECT_EQ(FrStatus::lastShiftDocNumber(), 1530u);
  // The close time is the date of the last journal record, 1000 + 1530.
  EXPECT_EQ(FrStatus::closeTime(), 2530u);
  EXPECT_EQ(FrStatus::cashInDrawer(), 600u);
  EXPECT_EQ(FrStatus::shiftReceipts(), 0u);
}

TEST_F(ArchiveCreate, ShortArchiveIsMadeAgainOnlyWhenItsIndexIsEmpty) {
  struct Case {
    const char* what;
    uint64_t slot;  // 0: no descriptor written
    uint64_t size;
    bool recreated;
  };
  // Offset 0 can stand for "no descriptor" because the file's magic lies there. The last case puts
  // its only descriptor in the thousandth index slot, so looking at the first slots alone would
  // wrongly find the index empty.
  const Case cases[] = {
      {"creation cut short", 0, DocumentArchive::kNewFileSize - 1, true},
      {"empty file", 0, 0, true},
      {"first document, one byte short", DocumentArchive::kIndexOffset,
       DocumentArchive::kNewFileSize - 1, false},
      {"last-document slot only", DocumentArchive::kLastDocSlot,
       DocumentArchive::kNewFileSize - 1, false},
      {"cut inside the index", DocumentArchive::kIndexOffset + 64 * 999, 64 * 1000 + 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeBlankArchive(7);
    // Document 8 is the first after base number 7. The descriptor is written before the file is
    // cut, so it survives only if it lies below the new size.
    if (c.slot != 0) putArchiveBytes(c.slot, slotBytes(3, 8, 1000, 1, 40, 16777220));
    std::filesystem::resize_file(archiveHostPath(), c.size);
    const std::string before = archiveBytes(0, static_cast<size_t>(c.size));
    // Set beforehand, so that the start-up must clear the flag and cannot pass by leaving it
    // alone.
    FrStatus::setFlags(FrStatus::kFlagArchiveReady, true);
    DocumentArchive a;
    EXPECT_EQ(InternalStorage::createArchive(a), c.recreated);
    if (c.recreated) {
      EXPECT_EQ(archiveSize(), DocumentArchive::kNewFileSize);
    } else {
      // A damaged card: nothing written, the start-up leaves it unready.
      EXPECT_EQ(archiveSize(), c.size);
      EXPECT_EQ(archiveBytes(0, static_cast<size_t>(c.size)), before);
      DocumentArchive b;
      EXPECT_FALSE(InternalStorage::prepareArchive(b, nullptr));
      EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagArchiveReady));
      EXPECT_EQ(archiveBytes(0, static_cast<size_t>(c.size)), before);
    }
  }
}

// The last number given out is known from two places, the journal and the request records, and the
// newer one counts. If the records show a shift still open after the journal's last Z report, a
// new card is refused until the lost file names exactly that shift.
TEST_F(ArchiveCreate, ReplacementCardNeverGivesANumberTwice) {
  // The journal ends with the Z report of shift 3 (document 1,530).
  record(1, 1, 0, 0, 0);
  record(2, 1530, 3, 300, 600);
  struct Case {
    const char* what;
    uint32_t lastIssued;  // 0: no request record
    uint16_t shift;
    bool open;
    const char* lostFile;  // nullptr: none
    bool taken;
    uint32_t base;
    uint16_t shiftAfter;
  };
  // With the journal at 1530 and the records at 1545 in open shift 4, only "4" in the lost file
  // lets the card be made, with base 1545. Both "3" and "4x" leave it refused. Records that end at
  // 1200 are older than the journal, so their open shift no longer matters and the base is 1530.
  const Case cases[] = {
      {"records of an older build: none", 0, 0, false, nullptr, true, 1530, 3},
      {"the Z report was the last document", 1530, 3, false, nullptr, true, 1530, 3},
      {"shift 4 open to document 1,545", 1545, 4, true, nullptr, false, 0, 4},
      {"another shift declared lost", 1545, 4, true, "3\n", false, 0, 4},
      {"a lost file that is no number", 1545, 4, true, "4x", false, 0, 4},
      {"shift 4 declared lost", 1545, 4, true, "4\n", true, 1545, 4},
      {"the journal is newer than the records", 1200, 2, true, nullptr, true, 1530, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(archiveHostPath());
    std::filesystem::remove(hostPath("/nv/LOST.SHIFT"));
    std::filesystem::remove(hostPath("/nv/REQUESTS"));
    // Loading after the file is removed clears the records of the previous case from memory too,
    // so they cannot affect this one.
    RequestRecords::load();
    FrStatus::reset();
    // An open shift gets a document of type 3 as its last, a closed one its Z report of type 2.
    if (c.lastIssued != 0) issued(c.lastIssued, c.open ? 3 : 2, c.shift, c.open);
    if (c.lostFile) {
      std::ofstream(hostPath("/nv/LOST.SHIFT")) << c.lostFile;
    }
    DocumentArchive a;
    EXPECT_EQ(InternalStorage::createArchive(a), c.taken);
    if (!c.taken) {
      // Nothing is written to the new card; the status tells why.
      EXPECT_FALSE(std::filesystem::exists(archiveHostPath()));
      // The open shift and its last number come from the request records, as the journal ends with
      // a closed shift 3.
      EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
      EXPECT_EQ(FrStatus::shiftNumber(), c.shiftAfter);
      EXPECT_EQ(FrStatus::lastDocNumber(), c.lastIssued);
      continue;
    }
    ASSERT_TRUE(a.open());
    EXPECT_EQ(a.baseNumber(), c.base);
    InternalStorage::restoreStatus(a);
    // The next shift opened is the one after the newest given out.
    EXPECT_EQ(FrStatus::shiftNumber(), c.shiftAfter);
    EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  }
}

TEST_F(ArchiveCreate, FailedCreationIsReported) {
  platform::SimOptions o;
  // Writes begin to fail after this limit, so creation cannot finish and must return false.
  o.failWritesAfter = 2;
  reinstall(o);
  DocumentArchive a;
  EXPECT_FALSE(InternalStorage::createArchive(a));
}

}  // namespace
