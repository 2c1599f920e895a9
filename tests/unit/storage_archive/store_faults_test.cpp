#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "unit/storage_archive/register_fixture.h"

namespace {

// Each store is repeated with every one of its writes failing in turn (and
// every later write, as on a worn card).
class StoreFaults : public RegisterFixture {
 protected:
  // Writes that one successful store of a document from make() takes.
  int64_t countWrites(const std::function<std::shared_ptr<BaseWorkDocument>()>& make) {
    const int64_t before = sim_->writeCount();
    EXPECT_EQ(store(make()), RES_OK);
    return sim_->writeCount() - before;
  }

  void failFrom(int64_t k) {
    platform::SimOptions o;
    o.failWritesAfter = k;  // counted from the new platform
    reinstall(o);
  }
  void healCard() {
    reinstall(platform::SimOptions{});
  }

  // The fixed area from the special slots to the section totals: what a
  // store changes besides its data and index slot.
  std::string fixedArea() const {
    return archiveBytes(DocumentArchive::kLastOpenSlot,
                        DocumentArchive::kSectionTotals + 4 * DocumentArchive::kSectionSize -
                            DocumentArchive::kLastOpenSlot);
  }
  std::string journalHead() const { return archiveBytes(DocumentArchive::kJournalOffset, 4); }
};

TEST_F(StoreFaults, FailedDataOrSlotWriteLeavesNumberAndOffsetFree) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  for (int64_t k : {1, 2, 3}) {  // the data, the index slot, the store journal
    const std::string lastBefore = archiveBytes(DocumentArchive::kLastDocSlot, 64);
    const std::string countersBefore = archiveBytes(DocumentArchive::kShiftCounters, 406 * 2 + 238);
    failFrom(k);
    auto d = cash(true, 100);
    bool stored = true;
    EXPECT_EQ(store(d, &stored), RES_NO_STORAGE) << k;
    EXPECT_FALSE(stored) << k;
    EXPECT_EQ(archiveBytes(DocumentArchive::kLastDocSlot, 64), lastBefore) << k;
    EXPECT_EQ(archiveBytes(DocumentArchive::kShiftCounters, 406 * 2 + 238), countersBefore) << k;
    // The same document stored again gets the same number and offset.
    healCard();
    ASSERT_EQ(store(d, &stored), RES_OK) << k;
    EXPECT_TRUE(stored);
    EXPECT_EQ(d->docNumber(), 3u + static_cast<uint32_t>(k) - 1);
  }
}

TEST_F(StoreFaults, FailureAfterTheIndexCountsAsStoredAndAnswersFive) {
  using Maker = std::function<std::shared_ptr<BaseWorkDocument>()>;
  struct Kind {
    const char* name;
    Maker make;
    Maker after;  // restores the shift state for the next round, or none
  };
  const Maker open = [this] { return finished(DocumentType::CycleOpen); };
  const Maker close = [this] { return finished(DocumentType::CloseCycle); };
  const std::vector<Kind> kinds = {
      {"fiscalization", [this] { return fiscalization(); }, nullptr},
      {"opening", open, close},
      {"deposit", [this] { return cash(true, 500); }, nullptr},
      {"payout", [this] { return cash(false, 100); }, nullptr},
      {"closing", close, open},
  };
  ASSERT_EQ(store(fiscalization()), RES_OK);
  for (const Kind& kind : kinds) {
    if (std::string(kind.name) == "deposit") {
      ASSERT_EQ(store(open()), RES_OK);
    }
    const int64_t writes = countWrites(kind.make);
    ASSERT_GE(writes, 4) << kind.name;
    if (kind.after) {
      ASSERT_EQ(store(kind.after()), RES_OK);
    }
    // From the fourth write on (after data, index slot and journal). The
    // last write clears the journal: the store is whole by then, and a
    // journal left behind only repeats what is already written.
    for (int64_t k = 4; k <= writes; ++k) {
      failFrom(k);
      auto d = kind.make();
      bool stored = false;
      EXPECT_EQ(store(d, &stored), k < writes ? RES_NO_STORAGE : RES_OK) << kind.name << " " << k;
      EXPECT_TRUE(stored) << kind.name << " " << k;
      healCard();
      // The journal finishes the store on the healed card.
      ASSERT_TRUE(archive_->finishPendingStore()) << kind.name << " " << k;
      EXPECT_EQ(archiveBytes(DocumentArchive::kLastDocSlot, 64), slotOf(d->docNumber()).bytes());
      if (kind.after) {
        ASSERT_EQ(store(kind.after()), RES_OK);
      }
    }
  }
}

// A store whose writes after the journal all failed is carried out by the
// next start; a journal left behind by a failed clear changes nothing.
TEST_F(StoreFaults, JournalIsCarriedOutOnceAtTheNextStart) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  const int64_t writes = countWrites([this] { return finished(DocumentType::CloseCycle); });
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);  // shift 2
  const std::string fixed = archiveBytes(DocumentArchive::kLastOpenSlot, 16003171 - 16000008);
  const uint64_t records = InternalStorage::recordCount();

  // Shift 2 closed on a card that fails after the journal; power cut.
  failFrom(4);
  bool stored = false;
  auto z = finished(DocumentType::CloseCycle);
  EXPECT_EQ(store(z, &stored), RES_NO_STORAGE);
  EXPECT_TRUE(stored);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastOpenSlot, 16003171 - 16000008), fixed);
  healCard();
  newArchive();  // the start: create-or-check carries the journal out
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastDocSlot, 64), slotOf(z->docNumber()).bytes());
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastCloseSlot, 64), slotOf(z->docNumber()).bytes());
  EXPECT_EQ(InternalStorage::recordCount(), records + 1);
  EXPECT_EQ(archiveBytes(DocumentArchive::kJournalOffset, 4096), std::string(4096, '\0'));

  // The next opening's journal cannot be cleared: the start repeats it
  // without a change and without a second internal-storage record.
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);  // shift 3
  auto z3 = finished(DocumentType::CloseCycle);
  failFrom(writes);
  EXPECT_EQ(store(z3), RES_OK);
  healCard();
  const std::string after = archiveBytes(DocumentArchive::kLastOpenSlot, 16003171 - 16000008);
  EXPECT_NE(archiveBytes(DocumentArchive::kJournalOffset, 4), std::string(4, '\0'));
  newArchive();
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastOpenSlot, 16003171 - 16000008), after);
  EXPECT_EQ(InternalStorage::recordCount(), records + 2);
  EXPECT_EQ(archiveBytes(DocumentArchive::kJournalOffset, 4), std::string(4, '\0'));
  // Numbering goes on.
  auto open = finished(DocumentType::CycleOpen);
  ASSERT_EQ(store(open), RES_OK);
  EXPECT_EQ(open->docNumber(), z3->docNumber() + 1);
}

TEST_F(StoreFaults, EepromFailureAtFiscalizationSetsTheDeviceMemoryFlag) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  // Find the EEPROM write: the first write that leaves the card untouched.
  const int64_t writes = countWrites([this] { return fiscalization("SECOND"); });
  bool seen = false;
  for (int64_t k = 4; k <= writes && !seen; ++k) {
    platform::SimOptions o;
    o.failWritesAfter = k;  // counted from the new platform
    reinstall(o);
    FrStatus::setFlags(FrStatus::kFlagDeviceMemory, false);
    auto f = fiscalization("THIRD");
    bool stored = false;
    EXPECT_EQ(store(f, &stored), RES_NO_STORAGE);
    EXPECT_TRUE(stored);
    seen = FrStatus::testFlags(FrStatus::kFlagDeviceMemory);
    healCard();
    ASSERT_TRUE(archive_->finishPendingStore());
  }
  EXPECT_TRUE(seen);
}

// The internal storage takes no bytes for one command (its file a link to
// a device that refuses every write): the shift closing answers 5 and its
// store stays pending, so the next store answers 5 too and writes nothing.
// Once the file takes writes again, a restart or the next store completes
// it: the closing is in the internal storage once and numbering goes on.
TEST_F(StoreFaults, FailedInternalStorageAppendAnswersFiveAndStaysPending) {
  namespace fs = std::filesystem;
  ASSERT_EQ(store(fiscalization()), RES_OK);
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "healed, then a restart" : "healed, no restart");
    ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
    const uint64_t records = InternalStorage::recordCount();
    const std::string kept = storageHostPath() + ".kept";
    fs::rename(storageHostPath(), kept);
    fs::create_symlink("/dev/full", storageHostPath());

    auto z = finished(DocumentType::CloseCycle);
    bool stored = false;
    EXPECT_EQ(store(z, &stored), RES_NO_STORAGE);
    EXPECT_TRUE(stored);
    EXPECT_NE(journalHead(), std::string(4, '\0'));
    const std::string fixed = fixedArea();
    auto open = finished(DocumentType::CycleOpen);
    EXPECT_EQ(store(open, &stored), RES_NO_STORAGE);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(fixedArea() == fixed) << "the store wrote while its journal was pending";

    fs::remove(storageHostPath());
    fs::rename(kept, storageHostPath());
    if (restart) newArchive();
    open = finished(DocumentType::CycleOpen);
    ASSERT_EQ(store(open, &stored), RES_OK);
    EXPECT_EQ(open->docNumber(), z->docNumber() + 1);
    ASSERT_EQ(InternalStorage::recordCount(), records + 1);
    EXPECT_EQ(fileBytes(storageHostPath(), records * 470, 64), slotOf(z->docNumber()).bytes());
    EXPECT_EQ(InternalStorage::lastStoredNumber(), z->docNumber());
    EXPECT_EQ(journalHead(), std::string(4, '\0'));
    ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);
  }
}

// Writes fail during a start-up only: the journal it should carry out
// stays pending. The status follows the archive as that store leaves it,
// every store answers 5 and writes nothing while the card still fails, and
// the first store on the healed card completes it and takes the next number.
TEST_F(StoreFaults, StartUpReplayThatFailsStaysPending) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  const uint64_t records = InternalStorage::recordCount();
  failFrom(4);  // data, slot and journal written; nothing after (power cut)
  auto z = finished(DocumentType::CloseCycle);
  bool stored = false;
  ASSERT_EQ(store(z, &stored), RES_NO_STORAGE);
  ASSERT_TRUE(stored);

  failFrom(1);  // the start-up on a card that fails every write
  FrStatus::reset();
  newArchive();
  EXPECT_EQ(FrStatus::lastDocNumber(), z->docNumber());
  EXPECT_EQ(FrStatus::lastShiftDocNumber(), z->docNumber());
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  EXPECT_TRUE(archive_->storePending());
  const std::string fixed = fixedArea();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto open = finished(DocumentType::CycleOpen);
    EXPECT_EQ(store(open, &stored), RES_NO_STORAGE) << attempt;
    EXPECT_FALSE(stored);
  }
  EXPECT_TRUE(fixedArea() == fixed) << "the store wrote while its journal was pending";
  EXPECT_EQ(InternalStorage::recordCount(), records);

  healCard();
  auto open = finished(DocumentType::CycleOpen);
  ASSERT_EQ(store(open, &stored), RES_OK);
  EXPECT_EQ(open->docNumber(), z->docNumber() + 1);
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastCloseSlot, 64), slotOf(z->docNumber()).bytes());
  EXPECT_EQ(InternalStorage::recordCount(), records + 1);
  EXPECT_EQ(InternalStorage::lastStoredNumber(), z->docNumber());
  EXPECT_FALSE(archive_->storePending());
}

}  // namespace

// Between a store answered 5 and the journal being carried out, the archive
// reads as if the store were whole: the newest document, the registration
// count and the free records that the status takes from it agree with what
// a restart will find.
TEST_F(StoreFaults, ReadsSeeAStoreWhoseLaterWritesFailed) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  const uint32_t freeBefore = archive_->remainingCapacity();
  failFrom(4);  // data, slot and journal written; nothing after
  bool stored = false;
  auto again = fiscalization("OOO VASILEK");
  ASSERT_EQ(store(again, &stored), RES_NO_STORAGE);
  ASSERT_TRUE(stored);
  uint32_t number = 0;
  archive_->lastDocumentInfo(&number, nullptr);
  EXPECT_EQ(number, again->docNumber());
  EXPECT_EQ(archive_->fiscalizationCount(), 2);
  EXPECT_EQ(archive_->remainingCapacity(), freeBefore - 1);
  // The next start finds the same.
  healCard();
  newArchive();
  archive_->lastDocumentInfo(&number, nullptr);
  EXPECT_EQ(number, again->docNumber());
  EXPECT_EQ(archive_->fiscalizationCount(), 2);
  EXPECT_EQ(archive_->remainingCapacity(), freeBefore - 1);
}
