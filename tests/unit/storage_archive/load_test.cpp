#include <gtest/gtest.h>

#include "storage/device_memory.h"
#include "unit/storage_archive/register_fixture.h"

namespace {

using Load = RegisterFixture;

TEST_F(Load, EveryKindRoundTripsThroughTheArchive) {
  // One fiscalization and two shifts of three documents make 7, so the archive closing stored next
  // is number 8.
  day(2);
  ASSERT_EQ(store(finished(DocumentType::ArchiveClose)), RES_OK);
  uint32_t last = 0;
  archive_->lastDocumentInfo(&last, nullptr);
  ASSERT_EQ(last, 8u);
  for (uint32_t n = 1; n <= last; ++n) {
    std::shared_ptr<BaseWorkDocument> d;
    ASSERT_EQ(archive_->loadDocument(n, &d), RES_OK) << n;
    const DocDescriptor slot = slotOf(n);
    EXPECT_EQ(d->typeCode(), slot.typeCode());
    EXPECT_EQ(d->docNumber(), n);
    EXPECT_EQ(d->fiscalSign(), slot.fiscalSign());
    EXPECT_EQ(d->dateTime(), slot.dateTime());
    EXPECT_EQ(d->cashier().number, 1);
    EXPECT_TRUE(d->reg().isValid()) << n;
    // The rebuilt document serializes to the stored bytes.
    EXPECT_EQ(d->serialize(), archiveBytes(slot.dataOffset(), slot.dataLength())) << n;
  }
  std::shared_ptr<BaseWorkDocument> a;
  ASSERT_EQ(archive_->loadDocument(8, &a), RES_OK);
  // Unchecked cast: it holds because number 8 was stored above as the archive closing.
  auto* ac = static_cast<ArchiveCloseDoc*>(a.get());
  ASSERT_NE(ac->counters(), nullptr);
  ASSERT_NE(ac->grossTotals(), nullptr);
  GrossTotals g;
  ASSERT_TRUE(archive_->readGrossTotals(&g));
  EXPECT_EQ(*ac->grossTotals(), g);
}

TEST_F(Load, NumbersOutsideTheArchiveAndBadSlots) {
  day(1);
  std::shared_ptr<BaseWorkDocument> d;
  // day(1) leaves four documents, so 5 is the first number past the end. It has its own result
  // code, while 0 is reported like unreadable storage.
  EXPECT_EQ(archive_->loadDocument(5, &d), RES_NOT_FOUND);
  EXPECT_EQ(archive_->loadDocument(0, &d), RES_NO_STORAGE);
  // A slot whose type no document has.
  std::string s = archiveBytes(8 + 64, 64);
  s[0] = 9;
  putArchiveBytes(8 + 64, s);
  EXPECT_EQ(archive_->loadDocument(2, &d), RES_NO_STORAGE);
  // None of the three failed loads may have handed out a document.
  EXPECT_FALSE(d);
}

TEST_F(Load, ItemRunningPastTheDocumentFails) {
  day(1);
  const DocDescriptor slot = slotOf(3);  // the deposit
  // Lengthen the last item of its data by one byte.
  std::string data = archiveBytes(slot.dataOffset(), slot.dataLength());
  size_t p = 1, lastItem = 0;
  while (p < data.size()) {
    lastItem = p;
    p += 4 + coding::loadU16(data, p + 2);
  }
  ASSERT_EQ(p, data.size());
  coding::storeU16(data, lastItem + 2, static_cast<uint16_t>(coding::loadU16(data, lastItem + 2) + 1));
  putArchiveBytes(slot.dataOffset(), data);
  std::shared_ptr<BaseWorkDocument> d;
  // Its code no longer holds; without that check the item itself fails.
  EXPECT_EQ(archive_->loadDocument(3, &d), RES_NOT_AUTHENTIC);
  archive_->setCodeChecks(false);
  EXPECT_EQ(archive_->loadDocument(3, &d), RES_NO_STORAGE);
  // A header cut by the end of the data fails too.
  DocDescriptor cut = slot;
  cut.setDataLength(static_cast<uint16_t>(lastItem + 2));
  putArchiveBytes(8 + 2 * 64, cut.bytes());
  EXPECT_EQ(archive_->loadDocument(3, &d), RES_NO_STORAGE);
}

TEST_F(Load, DocumentsOfAnEarlierRegistrationGetItsData) {
  ASSERT_EQ(store(fiscalization("FIRST USER")), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);  // 2
  ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);  // 3
  ASSERT_EQ(store(fiscalization("SECOND USER")), RES_OK);       // 4
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);  // 5

  std::shared_ptr<BaseWorkDocument> d;
  ASSERT_EQ(archive_->loadDocument(2, &d), RES_OK);
  EXPECT_EQ(d->reg().userName(), "FIRST USER");
  EXPECT_TRUE(d->reg().isValid());
  EXPECT_TRUE(d->reg().verifySeal(d->model().factoryNumber(), key()));
  ASSERT_EQ(archive_->loadDocument(1, &d), RES_OK);
  EXPECT_EQ(d->type(), DocumentType::Fiscalization);
  EXPECT_EQ(d->reg().userName(), "FIRST USER");
  EXPECT_TRUE(d->reg().isValid());
  ASSERT_EQ(archive_->loadDocument(5, &d), RES_OK);
  EXPECT_EQ(d->reg().userName(), "SECOND USER");
  ASSERT_EQ(archive_->loadDocument(4, &d), RES_OK);
  EXPECT_EQ(d->reg().userName(), "SECOND USER");

  // A reference to a slot that is no fiscalization cannot be resolved.
  DocDescriptor s = slotOf(2);
  // Document 3 is a shift closing, so it carries no registration data to take over.
  s.setRegistrationRef(3);
  putArchiveBytes(8 + 64, s.bytes());
  EXPECT_EQ(archive_->loadDocument(2, &d), RES_NO_STORAGE);
  s.setRegistrationRef(0);
  putArchiveBytes(8 + 64, s.bytes());
  EXPECT_EQ(archive_->loadDocument(2, &d), RES_NO_STORAGE);
}

}  // namespace

namespace {

class LoadCodes : public RegisterFixture {};

// Documents stored before the register began to write codes (an older
// build's) load without one; from the number the device memory names on,
// a document without its code, or whose code fails, is refused.
TEST_F(LoadCodes, DocumentsWithoutACodeLoadOnlyBeforeTheCodesBegan) {
  EXPECT_EQ(device_memory::codesFrom(), 1u);  // written at the first start
  day(1);                                     // documents 1 to 4
  const DocDescriptor last = slotOf(4);
  const uint64_t end = last.dataOffset() + last.dataLength();
  ASSERT_EQ(coding::loadU32(archiveBytes(end, 4), 0), DocumentArchive::kCodeMarker);
  putArchiveBytes(end, std::string(DocumentArchive::kCodeTrailerSize, '\0'));
  std::shared_ptr<BaseWorkDocument> d;
  EXPECT_EQ(archive_->loadDocument(4, &d), RES_NOT_AUTHENTIC);

  // As if documents 1 to 4 were an older build's: 4 loads, the next
  // document's data follows its data directly.
  device_memory::publishCodesFrom(5);
  EXPECT_EQ(archive_->loadDocument(4, &d), RES_OK);
  auto deposit = cash(true, 700);
  ASSERT_EQ(store(deposit), RES_OK);
  EXPECT_EQ(slotOf(5).dataOffset(), end);
  EXPECT_EQ(archive_->loadDocument(5, &d), RES_OK);

  // A byte of a coded document's data: refused, whoever reads it.
  const DocDescriptor third = slotOf(3);
  std::string byte = archiveBytes(third.dataOffset() + third.dataLength() - 1, 1);
  byte[0] = static_cast<char>(byte[0] ^ 1);
  putArchiveBytes(third.dataOffset() + third.dataLength() - 1, byte);
  EXPECT_EQ(archive_->loadDocument(3, &d), RES_NOT_AUTHENTIC);
  EXPECT_EQ(archive_->loadDocument(2, &d), RES_OK);
}

}  // namespace
