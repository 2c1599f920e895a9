#include <gtest/gtest.h>

#include "core/crc.h"
#include "unit/storage_archive/register_fixture.h"

namespace {

using Store = RegisterFixture;

TEST_F(Store, FirstDocumentGoesToSlotAtEightAndDataAtSixteenMebibytes) {
  auto f = fiscalization();
  ASSERT_EQ(store(f), RES_OK);
  const std::string image = f->serialize();
  const std::string slot = archiveBytes(8, 64);
  EXPECT_EQ(slot[0], 1);
  EXPECT_EQ(coding::loadU32(slot, 1), 1u);
  EXPECT_EQ(coding::loadU16(slot, 16), image.size());
  EXPECT_EQ(coding::loadU64(slot, 18), 16777220u);
  EXPECT_EQ(coding::loadU16(slot, 26), crc::crc16(image));
  EXPECT_EQ(coding::loadU32(slot, 28), 1u);  // a fiscalization refers to itself
  std::string head = slot.substr(0, 38);
  head.replace(28, 4, std::string(4, '\0'));
  EXPECT_EQ(coding::loadU16(slot, 38), crc::crc16(head));
  EXPECT_EQ(archiveBytes(16777220, image.size()), image);
  // Special slots, images, count and table.
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastDocSlot, 64), slot);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastFiscSlot, 64), slot);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastOpenSlot, 64), std::string(64, '\0'));
  EXPECT_EQ(archiveBytes(DocumentArchive::kModelImage, 48), f->model().bytes());
  EXPECT_EQ(archiveBytes(DocumentArchive::kRegImage, 968), f->reg().bytes());
  EXPECT_EQ(archiveBytes(DocumentArchive::kFiscCount, 5), std::string("\x01\x01\0\0\0", 5));
  EXPECT_TRUE(currentRegData()->matches(f->reg()));
  // Behind the data: the marker and the document's code.
  const uint64_t end = 16777220u + image.size();
  EXPECT_EQ(archiveSize(), end + DocumentArchive::kCodeTrailerSize);
  EXPECT_EQ(coding::loadU32(archiveBytes(end, 4), 0), DocumentArchive::kCodeMarker);
  DocDescriptor first;
  first.fromBytes(slot);
  EXPECT_EQ(archiveBytes(end + 4, 16), DocumentArchive::documentCode(first, image, key()));

  // The second document follows the first and its code; its reference is
  // document 1.
  auto o = finished(DocumentType::CycleOpen);
  ASSERT_EQ(store(o), RES_OK);
  const std::string s2 = archiveBytes(72, 64);
  EXPECT_EQ(coding::loadU32(s2, 1), 2u);
  EXPECT_EQ(coding::loadU64(s2, 18), end + DocumentArchive::kCodeTrailerSize);
  EXPECT_EQ(coding::loadU32(s2, 28), 1u);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastOpenSlot, 64), s2);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastDocSlot, 64), s2);
}

TEST_F(Store, RefusesMissingUnstorableAndIncompleteDocuments) {
  EXPECT_EQ(archive_->storeDocument(nullptr), RES_NOT_STORED);
  // Without registration data nothing but a fiscalization is storable.
  EXPECT_EQ(archive_->storeDocument(finished(DocumentType::CycleOpen)), RES_NOT_STORED);
  ASSERT_EQ(store(fiscalization()), RES_OK);
  // A deposit whose closing step never ran has no amount: not complete.
  EXPECT_EQ(archive_->storeDocument(make(DocumentType::CashIn)), RES_FINALIZE_FAILED);
  // The refused documents took no number: the fiscalization is still the newest.
  uint32_t n = 0;
  archive_->lastDocumentInfo(&n, nullptr);
  EXPECT_EQ(n, 1u);
}

TEST_F(Store, ShiftCountersFollowOpeningsCashAndClosings) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  ASSERT_EQ(store(cash(true, 50000)), RES_OK);
  // The status drawer is ahead of the counters: the payout is cut to the
  // 500.00 the counters hold.
  FrStatus::setCashInDrawer(80000);
  ASSERT_EQ(store(cash(false, 80000)), RES_OK);
  // c holds the current shift, r the time since the registration; both are read before the closing
  // so that they can be compared with what it carries.
  CycleCounters c, r;
  GrossTotals g;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kCurrentShift, &c));
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kSinceRegistration, &r));
  ASSERT_TRUE(archive_->readGrossTotals(&g));
  EXPECT_EQ(c.shiftNumber(), 1u);
  EXPECT_EQ(c.depositSum(), 50000u);
  EXPECT_EQ(c.payoutSum(), 50000u);
  EXPECT_EQ(c.cashInDrawer(), 0u);
  EXPECT_EQ(r.shiftNumber(), 1u);  // shifts since the registration
  EXPECT_EQ(r.payoutSum(), 50000u);
  EXPECT_EQ(g.shiftNumber(), 1u);
  EXPECT_EQ(g.payoutCount(), 1u);
  EXPECT_EQ(g.payoutSum(), 50000u);

  auto z = finished(DocumentType::CloseCycle);
  ASSERT_EQ(store(z), RES_OK);
  auto* zc = static_cast<CloseCycleDoc*>(z.get())->counters();
  ASSERT_NE(zc, nullptr);
  EXPECT_EQ(*zc, c);
  // The closing is the fifth document after fiscalization, opening, deposit and payout, so its
  // index slot is four slots after the first.
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastCloseSlot, 64), archiveBytes(8 + 4 * 64, 64));
  // Journal: the fiscalization without counters, the closing with them.
  ASSERT_EQ(InternalStorage::recordCount(), 2u);
  // A record is 470 bytes, a 64-byte slot and then 406 bytes of counters, so the counters of the
  // second record start at 470 + 64.
  EXPECT_EQ(fileBytes(storageHostPath(), 470 + 64, 406), c.bytes());
}

TEST_F(Store, LaterFiscalizationCarriesAndResetsSinceRegistrationCounters) {
  day(1);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  ASSERT_EQ(store(cash(true, 12345)), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);
  CycleCounters before;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kSinceRegistration, &before));
  // The day leaves 10000 in the drawer, and the deposit makes it 10000 + 12345 = 22345.
  EXPECT_EQ(before.cashInDrawer(), 22345u);
  for (int i = 0; i < 3; ++i) {
    auto f = fiscalization("USER " + std::to_string(i));
    ASSERT_EQ(store(f), RES_OK);
    auto* fc = static_cast<FiscalizationDocument*>(f.get())->counters();
    ASSERT_NE(fc, nullptr);
    // The first repeated fiscalization carries the totals collected so far. Storing it resets
    // them, so the later two would no longer match before.
    if (i == 0) {
      EXPECT_EQ(*fc, before);
    }
  }
  CycleCounters after;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kSinceRegistration, &after));
  // The cash is physically still there, so the drawer survives the reset while all other fields,
  // the shift number included, return to their initial values.
  CycleCounters want;
  want.setCashInDrawer(22345);
  EXPECT_EQ(after, want);
  // The fifth fiscalization: n = 4 before it.
  auto fifth = fiscalization("FIFTH");
  ASSERT_EQ(store(fifth), RES_OK);
  EXPECT_EQ(archive_->fiscalizationCount(), 5u);
  // Table entries are four bytes, so the fifth is 4 * 4 = 16 bytes after the first, 16002331 + 16
  // = 16002347. The first entry must stay untouched.
  EXPECT_EQ(coding::loadU32(archiveBytes(16002347, 4), 0), fifth->docNumber());
  EXPECT_EQ(coding::loadU32(archiveBytes(16002331, 4), 0), 1u);
}

TEST_F(Store, DataBeyondFourGibibytesIsWrittenAndLoadedThere) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  // Pretend the data area has grown past 4 GiB (sparse file).
  const uint64_t far = (uint64_t{1} << 32) + 1000;
  // The next data offset is the last document's offset plus its length. Moving the offset to far -
  // length makes that sum exactly far; an offset cut to 32 bits would come out as 1000 instead.
  DocDescriptor last;
  ASSERT_TRUE(archive_->lastDocument(&last));
  last.setDataOffset(far - last.dataLength());
  ASSERT_TRUE(archive_->writeSlot(DocumentArchive::kLastDocSlot, last.bytes()));
  auto o = finished(DocumentType::CycleOpen);
  ASSERT_EQ(store(o), RES_OK);
  EXPECT_EQ(slotOf(2).dataOffset(), far);
  EXPECT_EQ(archiveBytes(far, o->serialize().size()), o->serialize());
  std::shared_ptr<BaseWorkDocument> back;
  ASSERT_EQ(archive_->loadDocument(2, &back), RES_OK);
  EXPECT_EQ(back->serialize(), o->serialize());
}

TEST_F(Store, IndexFullStoresNothing) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  DocDescriptor last;
  ASSERT_TRUE(archive_->lastDocument(&last));
  // With 250000 as the last number the index has no slot left, which spares the test from storing
  // that many documents.
  last.setDocNumber(250000);
  ASSERT_TRUE(archive_->writeSlot(DocumentArchive::kLastDocSlot, last.bytes()));
  const std::string before = archiveBytes(DocumentArchive::kLastOpenSlot, 4096);
  const uint64_t size = archiveSize();
  // Starts as true so that the check below proves the store itself reported false.
  bool stored = true;
  EXPECT_EQ(archive_->storeDocument(finished(DocumentType::CycleOpen), &stored), RES_NO_STORAGE);
  EXPECT_FALSE(stored);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastOpenSlot, 4096), before);
  EXPECT_EQ(archiveSize(), size);
  EXPECT_EQ(archive_->remainingCapacity(), 0u);
}

TEST_F(Store, ReplacementArchiveNumbersFromTheBase) {
  day(1);  // documents 1..4, the journal ends with the closing number 4
  // The old archive object goes before its file is removed; the new one finds no file, creates it
  // and takes its base from the last number in the internal storage.
  archive_.reset();
  std::filesystem::remove(archiveHostPath());
  newArchive();
  EXPECT_EQ(archive_->baseNumber(), 4u);
  // The new card holds no registration: documents need one first.
  EXPECT_EQ(archive_->storeDocument(finished(DocumentType::CycleOpen)), RES_FINALIZE_FAILED);
  auto o = fiscalization("AFTER REPLACEMENT");
  ASSERT_EQ(store(o), RES_OK);
  EXPECT_EQ(o->docNumber(), 5u);
  EXPECT_EQ(o->registrationRef(), 5u);
  // Slots are counted from the base: number 5 with base 4 uses the first slot at 8, and its data
  // starts at the beginning of the data area.
  EXPECT_EQ(coding::loadU32(archiveBytes(8, 64), 1), 5u);
  EXPECT_EQ(coding::loadU64(archiveBytes(8, 64), 18), 16777220u);
}

}  // namespace
