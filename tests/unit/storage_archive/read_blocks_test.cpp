// Reads served from blocks kept in memory give the bytes and results of
// reads from the file: across block boundaries, at the file's end and past
// it, with more blocks wanted than are kept; and a write is never hidden.
#include <gtest/gtest.h>

#include "unit/storage_archive/register_fixture.h"

namespace {

using ReadBlocks = RegisterFixture;

TEST_F(ReadBlocks, SameBytesAsReadsFromTheFile) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  ASSERT_EQ(store(cash(true, 12345)), RES_OK);
  DocDescriptor last;
  ASSERT_TRUE(archive_->lastDocument(&last));
  const uint64_t end = last.dataOffset() + last.dataLength() + DocumentArchive::kCodeTrailerSize;
  ASSERT_EQ(archiveSize(), end);
  struct Read {
    uint64_t offset;
    size_t n;
  };
  const Read reads[] = {
      {0, 8},          {95, 10},       {100, 100},           {8, 64 * 3},
      {end - 5, 5},    {end - 5, 6},   {end, 0},             {end + 1000, 4},
      {DocumentArchive::kDataStart, static_cast<size_t>(end - DocumentArchive::kDataStart)},
      {DocumentArchive::kLastDocSlot, 64}, {DocumentArchive::kShiftCounters, 100},
  };
  std::vector<std::pair<bool, std::string>> direct;
  for (const Read& r : reads) {
    std::string b;
    direct.emplace_back(archive_->readAt(r.offset, r.n, &b), b);
  }
  archive_->setReadBlocks(100, 3);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(reads); ++i) {
      SCOPED_TRACE(std::to_string(reads[i].offset) + " " + std::to_string(reads[i].n));
      std::string b;
      EXPECT_EQ(archive_->readAt(reads[i].offset, reads[i].n, &b), direct[i].first);
      if (direct[i].first) {
        EXPECT_EQ(b, direct[i].second);
      }
    }
  }
  std::shared_ptr<BaseWorkDocument> doc;
  EXPECT_EQ(archive_->loadDocument(last.docNumber(), &doc), RES_OK);

  // A write through the archive is seen by the next read.
  ASSERT_TRUE(archive_->writeAt(DocumentArchive::kDataStart + 1, "AB"));
  std::string b;
  ASSERT_TRUE(archive_->readAt(DocumentArchive::kDataStart, 4, &b));
  EXPECT_EQ(b.substr(1, 2), "AB");
}

}  // namespace
