// Document data past 2 GiB and 4 GiB in a sparse archive: where 32-bit file
// positions would wrap or fail. The archive is moved there by its newest
// descriptor, from which the next data offset follows.
#include <gtest/gtest.h>

#include "unit/storage_archive/register_fixture.h"

namespace {

using LargeOffsets = RegisterFixture;

TEST_F(LargeOffsets, DocumentsAcrossAndBeyondTwoAndFourGibibytes) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);

  for (const uint64_t boundary : {uint64_t{1} << 31, uint64_t{1} << 32}) {
    SCOPED_TRACE(boundary);
    // The next document starts 10 bytes short of the boundary.
    DocDescriptor last;
    ASSERT_TRUE(archive_->lastDocument(&last));
    last.setDataOffset(boundary - 10 - last.dataLength());
    ASSERT_TRUE(archive_->writeSlot(DocumentArchive::kLastDocSlot, last.bytes()));

    // One document across the boundary, the next wholly beyond it.
    const auto across = cash(true, 12345);
    ASSERT_EQ(store(across), RES_OK);
    const auto beyond = cash(false, 2345);
    ASSERT_EQ(store(beyond), RES_OK);

    const DocDescriptor a = slotOf(across->docNumber());
    const DocDescriptor b = slotOf(beyond->docNumber());
    EXPECT_EQ(a.dataOffset(), boundary - 10);
    EXPECT_EQ(b.dataOffset(), boundary - 10 + a.dataLength() + DocumentArchive::kCodeTrailerSize);
    EXPECT_EQ(archiveSize(), b.dataOffset() + b.dataLength() + DocumentArchive::kCodeTrailerSize);
    EXPECT_EQ(archiveBytes(a.dataOffset(), a.dataLength()), across->serialize());
    EXPECT_EQ(archiveBytes(b.dataOffset(), b.dataLength()), beyond->serialize());

    for (const auto& stored : {across, beyond}) {
      std::shared_ptr<BaseWorkDocument> loaded;
      ASSERT_EQ(archive_->loadDocument(stored->docNumber(), &loaded), RES_OK);
      EXPECT_EQ(loaded->serialize(), stored->serialize());
      EXPECT_EQ(loaded->fiscalSign(), stored->fiscalSign());
    }
  }
  // The cash operations reached the counters: 123.45 + 123.45 in,
  // 23.45 + 23.45 out.
  CycleCounters c;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kCurrentShift, &c));
  EXPECT_EQ(c.cashInDrawer(), 2u * (12345 - 2345));
}

}  // namespace
