#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>

#include "core/crc.h"
#include "unit/storage_archive/register_fixture.h"

namespace fs = std::filesystem;

namespace {

using StartUp = RegisterFixture;

TEST_F(StartUp, CheckComparesModelAndRegistrationImages) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  // Leaves the ready flag as the sole one set, so the fiscalized flag seen below must come from
  // checkArchive().
  FrStatus::reset();
  FrStatus::setFlags(FrStatus::kFlagArchiveReady, true);
  EXPECT_TRUE(InternalStorage::checkArchive(*archive_));
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagFiscalized));

  // Other registration data in the device memory: the archive is not ready.
  RegData other = *currentRegData();
  other.setField(11048, "SOMEONE ELSE");
  // Sealed again with the right number and key, so the data is valid in itself and differs from
  // the card's image in content alone.
  other.seal("0000000042", key());
  publishRegData(other);
  EXPECT_FALSE(InternalStorage::checkArchive(*archive_));
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagArchiveReady));

  // Another register's model data.
  ModelData m;
  m.setFactoryNumber("0000000043");
  m.seal(key());
  publishModelData(m);
  EXPECT_FALSE(InternalStorage::checkArchive(*archive_));
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagModelMismatch));
}

TEST_F(StartUp, ReplacementCardContinuesFromTheJournal) {
  day(3);  // 1 fiscalization, shifts of 100.00, 200.00, 300.00 deposits
  CycleCounters reg;
  GrossTotals gross;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kSinceRegistration, &reg));
  ASSERT_TRUE(archive_->readGrossTotals(&gross));
  archive_.reset();
  // Deleting the archive file stands for the new card; the internal storage keeps its journal.
  fs::remove(archiveHostPath());
  newArchive();
  // One fiscalization and three shifts of three documents make 10, so numbering goes on from
  // there.
  EXPECT_EQ(archive_->baseNumber(), 10u);
  CycleCounters r, s;
  GrossTotals g;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kSinceRegistration, &r));
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kCurrentShift, &s));
  ASSERT_TRUE(archive_->readGrossTotals(&g));
  EXPECT_EQ(r.shiftNumber(), 3u);  // three closings added
  // 10000 + 20000 + 30000 kopecks.
  EXPECT_EQ(r.depositSum(), 60000u);
  EXPECT_EQ(r.depositCount(), 3u);
  EXPECT_EQ(r.cashInDrawer(), 60000u);
  EXPECT_EQ(s.cashInDrawer(), 60000u);  // the drawer of the current shift too
  // The new card begins between shifts: the cash in the drawer carries over, the deposits of the
  // finished shift do not.
  EXPECT_EQ(s.depositCount(), 0u);
  EXPECT_EQ(g.depositSum(), gross.depositSum());
  EXPECT_EQ(g.shiftNumber(), 3u);

  // Status: the shift comes from the newest closing of the journal, closed.
  FrStatus::reset();
  InternalStorage::restoreStatus(*archive_);
  EXPECT_EQ(FrStatus::shiftNumber(), 3u);
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  EXPECT_EQ(FrStatus::lastShiftDocNumber(), 10u);
  // Shift 3 was opened by document 8, but openings are not journalled, so the number of the
  // closing is used here too.
  EXPECT_EQ(FrStatus::openDocNumber(), 10u);
  EXPECT_EQ(FrStatus::cashInDrawer(), 60000u);
  EXPECT_EQ(FrStatus::shiftReceipts(), 0u);
}

TEST_F(StartUp, RestoreStatusOfAnOpenAndAClosedShift) {
  day(1);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);  // 5
  ASSERT_EQ(store(cash(true, 700)), RES_OK);                     // 6
  FrStatus::reset();
  InternalStorage::restoreStatus(*archive_);
  EXPECT_EQ(FrStatus::shiftNumber(), 2u);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  EXPECT_EQ(FrStatus::openDocNumber(), 5u);
  EXPECT_EQ(FrStatus::openTime(), slotOf(5).dateTime());
  EXPECT_EQ(FrStatus::lastShiftDocNumber(), 6u);
  EXPECT_EQ(FrStatus::closeTime(), 0u);
  // 100.00 left from the first shift plus the 7.00 deposited in this one.
  EXPECT_EQ(FrStatus::cashInDrawer(), 10700u);
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagArchiveClosed));

  ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);  // 7
  ASSERT_EQ(store(finished(DocumentType::ArchiveClose)), RES_OK);  // 8
  FrStatus::reset();
  InternalStorage::restoreStatus(*archive_);
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  // The archive closing, document 8, belongs to no shift, so the last shift document stays 7.
  EXPECT_EQ(FrStatus::lastShiftDocNumber(), 7u);
  EXPECT_EQ(FrStatus::closeTime(), slotOf(7).dateTime());
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagArchiveClosed));
}

TEST_F(StartUp, RebuildGivesTheJournalBytesBack) {
  day(2);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);
  ASSERT_EQ(store(fiscalization("NEW OWNER")), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::ArchiveClose)), RES_OK);
  const std::string journal = fileBytes(storageHostPath(), 0, 1 << 20);
  // Three shift closings, two fiscalizations and the archive closing; the other five documents
  // leave no record.
  ASSERT_EQ(journal.size(), 6u * 470);

  // Present and no lock: left alone.
  EXPECT_TRUE(InternalStorage::rebuildStorage(*archive_));
  EXPECT_EQ(fileBytes(storageHostPath(), 0, 1 << 20), journal);

  // Missing: rebuilt from the archive.
  fs::remove(storageHostPath());
  EXPECT_TRUE(InternalStorage::rebuildStorage(*archive_));
  EXPECT_EQ(fileBytes(storageHostPath(), 0, 1 << 20), journal);
  EXPECT_FALSE(InternalStorage::lockExists());

  // A lock left behind by a cut rebuild: the partial journal is thrown away.
  fs::resize_file(storageHostPath(), 470 + 100);
  ASSERT_TRUE(InternalStorage::createLock());
  EXPECT_TRUE(InternalStorage::rebuildStorage(*archive_));
  EXPECT_EQ(fileBytes(storageHostPath(), 0, 1 << 20), journal);
  EXPECT_FALSE(InternalStorage::lockExists());
}

TEST_F(StartUp, RebuildReadsAnIndexLongerThanOneReadBlock) {
  // A fiscalization, then enough cash documents (not journalled) that the
  // closing behind them lies in the third block of 16384 slots.
  ASSERT_EQ(store(fiscalization()), RES_OK);
  const DocDescriptor first = slotOf(1);
  // Fillers take numbers 2 to 32769, so the opening is 32770 and the closing 32771. Counted from
  // 0, the closing's slot is 32770, the third slot of the third block.
  const uint32_t filler = 2 * 16384;
  std::string slots;
  for (uint32_t n = 2; n < 2 + filler; ++n)
    slots += slotBytes(5, n, first.dateTime(), 1, 0, first.dataOffset() + first.dataLength());
  putArchiveBytes(8 + 64, slots);
  // The next number and data offset follow from the newest descriptor, so it must match the last
  // filler. The fillers point just behind the fiscalization's data, where the opening is then
  // written.
  putArchiveBytes(DocumentArchive::kLastDocSlot, slots.substr(slots.size() - 64));
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);
  ASSERT_EQ(slotOf(filler + 3).docNumber(), filler + 3);
  const std::string journal = fileBytes(storageHostPath(), 0, 1 << 20);
  ASSERT_EQ(journal.size(), 2u * 470);

  fs::remove(storageHostPath());
  EXPECT_TRUE(InternalStorage::rebuildStorage(*archive_));
  EXPECT_EQ(fileBytes(storageHostPath(), 0, 1 << 20), journal);
  EXPECT_FALSE(InternalStorage::lockExists());
}

TEST_F(StartUp, RebuildStoppedByAnUnloadableDocumentKeepsTheLock) {
  day(1);
  fs::remove(storageHostPath());
  std::string s = archiveBytes(8 + 3 * 64, 64);  // the closing, document 4
  // Bytes 16 and 17 of a slot hold the data length. Three bytes are the leading byte and half of a
  // 4-byte item header.
  coding::storeU16(s, 16, 3);                    // data too short for an item
  putArchiveBytes(8 + 3 * 64, s);
  putArchiveBytes(DocumentArchive::kLastDocSlot, s);
  // Its first item now reads past the data.
  EXPECT_FALSE(InternalStorage::rebuildStorage(*archive_));
  // The lock has to outlive the failure: with it in place, the next rebuild discards the partial
  // journal instead of taking it as complete.
  EXPECT_TRUE(InternalStorage::lockExists());
}

TEST_F(StartUp, ClosingWithoutCountersIsJournalledWithZeroCounters) {
  day(1);
  const std::string desc = archiveBytes(8 + 3 * 64, 64);
  // Rebuild from an archive whose closing item lacks the counters: simulate
  // by dropping its 11194 item from the stored data.
  DocDescriptor d;
  d.fromBytes(desc);
  std::string data = archiveBytes(d.dataOffset(), d.dataLength());
  size_t p = 1;
  while (p < data.size() && coding::loadU16(data, p) != 11194) p += 4 + coding::loadU16(data, p + 2);
  ASSERT_LT(p, data.size());
  d.setDataLength(static_cast<uint16_t>(p));
  // As this register would have stored it: its code behind the shorter data.
  std::string trailer;
  coding::putU32(trailer, DocumentArchive::kCodeMarker);
  putArchiveBytes(d.dataOffset() + p, trailer + DocumentArchive::documentCode(d, data.substr(0, p), key()));
  putArchiveBytes(8 + 3 * 64, d.bytes());
  putArchiveBytes(DocumentArchive::kLastDocSlot, d.bytes());
  fs::remove(storageHostPath());
  EXPECT_TRUE(InternalStorage::rebuildStorage(*archive_));
  ASSERT_EQ(InternalStorage::recordCount(), 2u);
  EXPECT_EQ(fileBytes(storageHostPath(), 470, 64), d.bytes());
  EXPECT_EQ(fileBytes(storageHostPath(), 470 + 64, 406), std::string(406, '\0'));
}

}  // namespace
