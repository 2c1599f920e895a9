/*
 * Checks how the archive file is addressed and accessed: slots by document number or offset,
 * counter records, totals, the base number and the remaining capacity. The tests lay bytes
 * straight into the host file and read them through DocumentArchive, or write through it and look
 * at the file. The base number governs all addressing, since a document's slot depends on its
 * distance from the base. The archive keeps that number once read, so it has to be in the file
 * before the first successful read.
 */
#include <gtest/gtest.h>

#include "storage/document_archive.h"
#include "unit/storage_archive/archive_fixture.h"

namespace {

using ArchiveFile = ArchiveFixture;

TEST_F(ArchiveFile, OpenFailsWithoutFileAndReadsGiveZero) {
  DocumentArchive a;
  EXPECT_FALSE(a.open());
  EXPECT_EQ(a.baseNumber(), 0u);
  EXPECT_EQ(a.archiveId(), 0u);
  EXPECT_EQ(a.fiscalizationCount(), 0u);
  // Starting at 9 shows that the call sets both outputs to zero even with no file, rather than
  // leaving them alone.
  uint32_t n = 9, d = 9;
  a.lastDocumentInfo(&n, &d);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(d, 0u);
  CycleCounters rec;
  EXPECT_FALSE(a.readCounters(DocumentArchive::kCurrentShift, &rec));
}

// One row: an archive with this base, the number asked for, whether it has a slot, and the offset,
// which is 0 when it has none.
struct SlotCase {
  uint32_t base;
  uint32_t number;
  bool valid;
  uint64_t offset;
};

TEST_F(ArchiveFile, SlotOffsetsCoverBasePlusOneToBasePlus250000) {
  // A slot lies at 8 + 64 * (number - base - 1): for 250000 over base 0 that is 8 + 64 * 249999 =
  // 15999944. The base itself has no slot. Number 5 under base 1200 must not wrap into range, and
  // the rows at 4000000000 rule out signed arithmetic.
  const SlotCase cases[] = {
      {0, 0, false, 0},           {0, 1, true, 8},
      {0, 2, true, 72},           {0, 250000, true, 15999944},
      {0, 250001, false, 0},      {1200, 1200, false, 0},
      {1200, 1201, true, 8},      {1200, 251200, true, 15999944},
      {1200, 251201, false, 0},   {1200, 5, false, 0},
      {4000000000u, 4000000001u, true, 8}, {4000000000u, 0xFFFFFFFFu, false, 0},
  };
  for (const SlotCase& c : cases) {
    makeBlankArchive(c.base);
    DocumentArchive a;
    ASSERT_TRUE(a.open());
    // Starts at 99 because a refused number must set the offset to 0, not leave it.
    uint64_t off = 99;
    EXPECT_EQ(a.slotOffset(c.number, &off), c.valid) << c.base << " " << c.number;
    EXPECT_EQ(off, c.offset) << c.base << " " << c.number;
  }
}

TEST_F(ArchiveFile, SlotOffsetCheckAdmitsIndexAndSpecialSlotsOnly) {
  makeBlankArchive();
  DocumentArchive a;
  ASSERT_TRUE(a.open());
  // The same slot, numbered 17, is accepted at every valid offset: writeSlot checks the place, not
  // whether the number inside belongs there.
  const std::string s = slotBytes(3, 17);
  for (uint64_t off : {uint64_t{8}, uint64_t{72}, DocumentArchive::kLastOpenSlot,
                       DocumentArchive::kLastDocSlot}) {
    EXPECT_TRUE(a.writeSlot(off, s)) << off;
    std::string back;
    EXPECT_TRUE(a.readSlot(off, &back)) << off;
    EXPECT_EQ(back, s);
  }
  // Index slots start at 8 and step by 64, so 7, 9 and 71 fall between them. The model image and
  // the data area lie outside the index and must not be reached through slot calls.
  for (uint64_t off : {uint64_t{0}, uint64_t{7}, uint64_t{9}, uint64_t{71},
                       DocumentArchive::kModelImage, DocumentArchive::kDataStart}) {
    EXPECT_FALSE(a.writeSlot(off, s)) << off;
    std::string back;
    EXPECT_FALSE(a.readSlot(off, &back)) << off;
  }
  // A slot is exactly 64 bytes; one byte short is refused rather than padded.
  EXPECT_FALSE(a.writeSlot(8, std::string(63, 'x')));
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastDocSlot, 64), s);
}

TEST_F(ArchiveFile, ReadDescriptorRefusesNumbersOutsideTheArchive) {
  makeBlankArchive(1200);
  putArchiveBytes(8, slotBytes(7, 1201));
  // Not opened here: readDescriptor works on a new object, and it has to know the base before it
  // can judge a number.
  DocumentArchive a;
  std::string d;
  EXPECT_TRUE(a.readDescriptor(1201, &d));
  EXPECT_EQ(coding::loadU32(d, 1), 1201u);
  EXPECT_FALSE(a.readDescriptor(1200, &d));
  EXPECT_FALSE(a.readDescriptor(1, &d));
  // The last slot was never filled, yet the read succeeds. True means that the number belongs to
  // the archive, not that a document is stored.
  EXPECT_TRUE(a.readDescriptor(251200, &d));
  EXPECT_FALSE(a.readDescriptor(251201, &d));

  // The block form: the same slots back to back, and never a special slot.
  putArchiveBytes(8 + 64, slotBytes(7, 1202));
  std::string b;
  ASSERT_TRUE(a.readDescriptors(1201, 2, &b));
  EXPECT_EQ(b, slotBytes(7, 1201) + slotBytes(7, 1202));
  EXPECT_TRUE(a.readDescriptors(251200, 1, &b));
  // The whole index may be read at once: 250000 slots of 64 bytes, or 16,000,000 bytes.
  EXPECT_TRUE(a.readDescriptors(1201, 250000, &b));
  EXPECT_EQ(b.size(), 250000u * 64);
  EXPECT_FALSE(a.readDescriptors(1201, 250001, &b));
  // The start is valid but the second slot would lie past the index, so the whole block is refused
  // and not cut short.
  EXPECT_FALSE(a.readDescriptors(251200, 2, &b));
  EXPECT_FALSE(a.readDescriptors(1200, 2, &b));
  EXPECT_FALSE(a.readDescriptors(1201, 0, &b));
}

TEST_F(ArchiveFile, CounterRecordsGetTheirBlockIndexes) {
  makeBlankArchive();
  DocumentArchive a;
  ASSERT_TRUE(a.open());
  // Zero bytes on the card; the indexes are set on reading.
  putArchiveBytes(DocumentArchive::kShiftCounters, std::string(406, '\0'));
  CycleCounters rec;
  // A fill of 0x66 must vanish completely on reading: byte 0 becomes the card's zero and the index
  // bytes get their own values.
  rec.setBytes(std::string(406, '\x66'));
  ASSERT_TRUE(a.readCounters(DocumentArchive::kCurrentShift, &rec));
  const std::string rb = rec.bytes();
  // The indexes sit 93 bytes apart, at 34, 127, 220 and 313, and the fourth block ends at 406, the
  // size of the record.
  EXPECT_EQ(rb[34], 0);
  EXPECT_EQ(rb[127], 1);
  EXPECT_EQ(rb[220], 2);
  EXPECT_EQ(rb[313], 3);
  EXPECT_EQ(rb[0], 0);

  CycleCounters w;
  w.setBytes(std::string(406, '\x55'));
  ASSERT_TRUE(a.writeCounters(DocumentArchive::kSinceRegistration, w));
  const std::string stored = archiveBytes(DocumentArchive::kRegCounters, 406);
  // On writing, the indexes replace the 0x55 fill at these four places, while byte 0 keeps it.
  EXPECT_EQ(stored[34], 0);
  EXPECT_EQ(stored[127], 1);
  EXPECT_EQ(stored[220], 2);
  EXPECT_EQ(stored[313], 3);
  EXPECT_EQ(stored[0], '\x55');
  // The current-shift record beside it is untouched.
  EXPECT_EQ(archiveBytes(DocumentArchive::kShiftCounters, 34), std::string(34, '\0'));

  GrossTotals g;
  g.setBytes(std::string(238, '\x11'));
  ASSERT_TRUE(a.writeGrossTotals(g));
  const std::string gs = archiveBytes(DocumentArchive::kGrossTotals, 238);
  // The same rule with blocks of 53 bytes: 26 + 4 * 53 = 238.
  EXPECT_EQ(gs[26], 0);
  EXPECT_EQ(gs[79], 1);
  EXPECT_EQ(gs[132], 2);
  EXPECT_EQ(gs[185], 3);
  // The fiscalization count must survive the write of the gross totals.
  EXPECT_EQ(archiveBytes(DocumentArchive::kFiscCount, 1), std::string(1, '\0'));
}

TEST_F(ArchiveFile, ResetKeepsTheWholeCashSumAndSetsTheShift) {
  makeBlankArchive();
  DocumentArchive a;
  ASSERT_TRUE(a.open());
  CycleCounters rec;
  // The fill makes the other fields non-zero, so whatever the reset forgets shows up in the
  // comparison.
  rec.setBytes(std::string(406, '\x7F'));
  // The sum needs more than 32 bits; a reset that carried just the low four bytes would lose the
  // leading 0x12.
  rec.setCashInDrawer(0x123456789AULL);
  ASSERT_TRUE(a.writeCounters(DocumentArchive::kCurrentShift, rec));
  ASSERT_TRUE(a.resetCounters(DocumentArchive::kCurrentShift, 42));
  CycleCounters back;
  ASSERT_TRUE(a.readCounters(DocumentArchive::kCurrentShift, &back));
  CycleCounters want;
  want.setShiftNumber(42);
  want.setCashInDrawer(0x123456789AULL);
  EXPECT_EQ(back, want);
}

TEST_F(ArchiveFile, SectionTotalsCountMustBeOneToFour) {
  makeBlankArchive();
  // Fills the second 160-byte block, so a read of four blocks shows both the order and the stride.
  putArchiveBytes(DocumentArchive::kSectionTotals + 160, std::string(160, '\x02'));
  DocumentArchive a;
  ASSERT_TRUE(a.open());
  std::string r = "unchanged";
  EXPECT_FALSE(a.readSectionTotals(&r, 0));
  EXPECT_FALSE(a.readSectionTotals(&r, 5));
  EXPECT_FALSE(a.readSectionTotals(nullptr, 2));
  // A refused call leaves the caller's string as it was.
  EXPECT_EQ(r, "unchanged");
  ASSERT_TRUE(a.readSectionTotals(&r, 4));
  ASSERT_EQ(r.size(), 640u);
  EXPECT_EQ(r.substr(160, 160), std::string(160, '\x02'));
  EXPECT_EQ(r.substr(0, 160), std::string(160, '\0'));
}

TEST_F(ArchiveFile, BaseNumberIsCachedOnlyAfterASuccessfulRead) {
  makeBlankArchive(1530);
  DocumentArchive a;
  // The zero given before opening must not be kept, or the right number could not appear after
  // open.
  EXPECT_EQ(a.baseNumber(), 0u);  // not open yet
  ASSERT_TRUE(a.open());
  EXPECT_EQ(a.baseNumber(), 1530u);
  // The file now says 0, but the object goes on answering 1530, so a change beneath an open
  // archive is not noticed.
  putArchiveBytes(DocumentArchive::kBaseNumberOffset, std::string(4, '\0'));
  EXPECT_EQ(a.baseNumber(), 1530u);
}

TEST_F(ArchiveFile, CapacityIsBoundByCardRoomAndFreeSlots) {
  makeBlankArchive(1000);
  const uint64_t used = archiveSize();
  platform::SimOptions o;
  // 100 documents' worth of room once the 8/10 rule is applied.
  o.capacity = static_cast<int64_t>(used + 100 * 32768 * 10 / 8);
  reinstall(o);
  DocumentArchive a;
  ASSERT_TRUE(a.open());
  EXPECT_EQ(a.remainingCapacity(), 100u);

  o.capacity = -1;
  reinstall(o);
  DocumentArchive b;
  ASSERT_TRUE(b.open());
  // Large card: the index decides; 249,995 documents already stored.
  ASSERT_TRUE(b.writeSlot(DocumentArchive::kLastDocSlot, slotBytes(3, 1000 + 249995)));
  EXPECT_EQ(b.remainingCapacity(), 5u);
  // With the last slot used the result is 0, however much room the card has.
  ASSERT_TRUE(b.writeSlot(DocumentArchive::kLastDocSlot, slotBytes(3, 1000 + 250000)));
  EXPECT_EQ(b.remainingCapacity(), 0u);
}

TEST_F(ArchiveFile, CapacityIsZeroWithoutCard) {
  makeBlankArchive();
  // Installed without mounting again, in contrast to reinstall, so the file made above is out of
  // reach.
  installSim(platform::SimOptions{});  // unmounted
  DocumentArchive a;
  EXPECT_EQ(a.remainingCapacity(), 0u);
}

}  // namespace
