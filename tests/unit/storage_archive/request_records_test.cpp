#include "storage/request_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "storage/store_journal.h"
#include "unit/storage_archive/register_fixture.h"

namespace fs = std::filesystem;

namespace {

class RequestRecordsTest : public RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    RequestRecords::load();
  }

  std::string recordsPath() const { return hostPath(RequestRecords::kPath); }
  std::string recordsFile() const {
    std::ifstream in(recordsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A deposit closed by request id with its 8 data bytes.
  ResultCode deposit(uint32_t id, int64_t kopecks, bool* stored = nullptr) {
    std::string data;
    coding::putU64(data, static_cast<uint64_t>(kopecks));
    auto d = finished(DocumentType::CashIn, data);
    const CoreTransaction t(0xA3, id, data);
    bool s = false;
    const ResultCode r = archive_->storeDocument(d, &s, &t);
    if (stored) *stored = s;
    if (s) {
      FrStatus::setLastDocNumber(d->docNumber());
      FrStatus::setCashInDrawer(FrStatus::cashInDrawer() + static_cast<uint64_t>(kopecks));
      last_ = d;
    }
    now_ += 60;
    return r;
  }

  void shift() {
    ASSERT_EQ(store(fiscalization()), RES_OK);
    ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  }

  std::shared_ptr<BaseWorkDocument> last_;
};

TEST(RequestRecordCodec, FieldsRoundTripAndDamageIsNoRecord) {
  RequestRecord r;
  r.sequence = 70;
  r.requestId = 0xA1B2C3D4;
  r.command = 22;
  r.digest = RequestRecord::digestOf("payment");
  r.documentNumber = 1234;
  r.documentType = 3;
  r.shiftNumber = 9;
  r.shiftOpen = true;
  r.answerId = r.requestId;
  r.answerData = std::string(32, '\x5A');
  std::string slot;
  ASSERT_TRUE(r.encode(&slot));
  ASSERT_EQ(slot.size(), RequestRecord::kSize);
  EXPECT_EQ(coding::loadU32(slot, 1), 70u);
  EXPECT_EQ(coding::loadU32(slot, 5), 0xA1B2C3D4u);
  EXPECT_EQ(slot.substr(10, 16), Sha256::of("payment").substr(0, 16));
  EXPECT_EQ(coding::loadU32(slot, 26), 1234u);
  EXPECT_EQ(coding::loadU16(slot, 39), 32u);

  RequestRecord back;
  ASSERT_TRUE(RequestRecord::decode(slot, &back));
  EXPECT_EQ(back.requestId, r.requestId);
  EXPECT_EQ(back.answerData, r.answerData);
  EXPECT_TRUE(back.shiftOpen);
  EXPECT_FALSE(back.printed);
  // The printout byte is outside the CRC: set alone, the record holds.
  slot[RequestRecord::kPrintedOffset] = 1;
  ASSERT_TRUE(RequestRecord::decode(slot, &back));
  EXPECT_TRUE(back.printed);

  for (size_t at : {size_t{0}, size_t{5}, size_t{60}, size_t{122}}) {
    std::string bad = slot;
    bad[at] = static_cast<char>(bad[at] ^ 0x40);
    EXPECT_FALSE(RequestRecord::decode(bad, &back)) << at;
  }
  EXPECT_FALSE(RequestRecord::decode(std::string(RequestRecord::kSize, '\0'), &back));
  r.answerData = std::string(RequestRecord::kMaxAnswerData + 1, 'x');
  EXPECT_FALSE(r.encode(&slot));
}

TEST_F(RequestRecordsTest, StoreKeepsTheRequestAndItsAnswerWithTheDocument) {
  shift();
  ASSERT_EQ(deposit(0x5150, 2500), RES_OK);
  RequestRecord rec;
  ASSERT_TRUE(RequestRecords::find(0x5150, &rec));
  EXPECT_EQ(rec.command, 0xA3);
  std::string data;
  coding::putU64(data, 2500);
  EXPECT_EQ(rec.digest, Sha256::of(data).substr(0, 16));
  EXPECT_EQ(rec.documentNumber, 3u);
  EXPECT_EQ(rec.documentType, 5);
  EXPECT_EQ(rec.shiftNumber, 1u);
  EXPECT_TRUE(rec.shiftOpen);
  EXPECT_EQ(rec.result, RES_OK);
  EXPECT_EQ(rec.answerId, 0x5150u);
  // The answer the closing gives, the drawer after the deposit included.
  EXPECT_EQ(rec.answerData, last_->closeAnswer());
  EXPECT_EQ(coding::loadU64(rec.answerData, rec.answerData.size() - 8), 2500u);
  EXPECT_FALSE(rec.printed);

  // On the medium in its slot, and read back at the next start.
  const std::string file = recordsFile();
  ASSERT_EQ(file.size(), RequestRecords::kFileSize);
  RequestRecord onDisk;
  ASSERT_TRUE(RequestRecord::decode(
      file.substr(RequestRecords::slotOffset(rec.sequence), RequestRecord::kSize), &onDisk));
  EXPECT_EQ(onDisk.documentNumber, 3u);
  ASSERT_TRUE(RequestRecords::markPrinted(rec.sequence));
  RequestRecords::reset();
  RequestRecords::load();
  ASSERT_TRUE(RequestRecords::newest(&rec));
  EXPECT_EQ(rec.documentNumber, 3u);
  EXPECT_TRUE(rec.printed);
  EXPECT_EQ(RequestRecords::count(), 3u);
}

TEST_F(RequestRecordsTest, TheSixtyFifthPushesOutTheOldest) {
  shift();
  for (uint32_t i = 1; i <= 62; ++i) ASSERT_EQ(deposit(1000 + i, 100), RES_OK) << i;
  // Fiscalization, shift opening and 62 deposits: 64 records. The 65th
  // pushes out the fiscalization, the 66th the shift opening, the 67th the
  // first deposit.
  EXPECT_EQ(RequestRecords::count(), 64u);
  RequestRecord rec;
  ASSERT_EQ(deposit(1063, 100), RES_OK);
  ASSERT_EQ(deposit(2000, 100), RES_OK);
  EXPECT_EQ(RequestRecords::count(), 64u);
  EXPECT_TRUE(RequestRecords::find(1001, &rec));
  ASSERT_EQ(deposit(2001, 100), RES_OK);
  EXPECT_FALSE(RequestRecords::find(1001, &rec));
  EXPECT_TRUE(RequestRecords::find(1002, &rec));
  ASSERT_TRUE(RequestRecords::newest(&rec));
  EXPECT_EQ(rec.requestId, 2001u);
  EXPECT_EQ(rec.documentNumber, 67u);
  EXPECT_EQ(recordsFile().size(), RequestRecords::kFileSize);
}

TEST_F(RequestRecordsTest, MissingTruncatedOrZeroedFileStartsEmptyAndStoresOn) {
  shift();
  ASSERT_EQ(deposit(0x77, 100), RES_OK);
  const std::string good = recordsFile();
  const std::vector<std::pair<const char*, std::function<void()>>> damage = {
      {"missing", [&] { fs::remove(recordsPath()); }},
      {"truncated", [&] { fs::resize_file(recordsPath(), 300); }},
      {"zeroed", [&] { std::ofstream(recordsPath(), std::ios::binary) << std::string(good.size(), '\0'); }},
  };
  for (const auto& d : damage) {
    SCOPED_TRACE(d.first);
    std::ofstream(recordsPath(), std::ios::binary) << good;
    d.second();
    RequestRecords::reset();
    RequestRecords::load();
    EXPECT_EQ(RequestRecords::count(), 0u);
    EXPECT_EQ(recordsFile().size(), RequestRecords::kFileSize);
    RequestRecord rec;
    EXPECT_FALSE(RequestRecords::find(0x77, &rec));
    ASSERT_EQ(deposit(0x78, 100), RES_OK);
    ASSERT_TRUE(RequestRecords::find(0x78, &rec));
    EXPECT_EQ(rec.sequence, 1u);
  }
}

TEST_F(RequestRecordsTest, RecordIsAllOrNothingWithItsDocument) {
  shift();
  // The record's own write fails: the document is stored, answered 5, and
  // its record is held from its journal; the next store writes it first.
  platform::SimOptions o;
  o.failWritesTo = RequestRecords::kPath;
  reinstall(o);
  bool stored = false;
  EXPECT_EQ(deposit(0x99, 700, &stored), RES_NO_STORAGE);
  EXPECT_TRUE(stored);
  EXPECT_TRUE(archive_->storePending());
  RequestRecord rec;
  ASSERT_TRUE(RequestRecords::find(0x99, &rec));
  EXPECT_EQ(rec.result, RES_OK);
  EXPECT_EQ(coding::loadU32(rec.answerData, 0), 3u);

  // A start on the healed card carries the journal out, record included.
  reinstall(platform::SimOptions{});
  RequestRecords::reset();
  RequestRecords::load();
  EXPECT_FALSE(RequestRecords::find(0x99, &rec));
  newArchive();
  ASSERT_TRUE(RequestRecords::find(0x99, &rec));
  EXPECT_EQ(rec.documentNumber, 3u);
  RequestRecords::reset();
  RequestRecords::load();
  EXPECT_TRUE(RequestRecords::find(0x99, &rec));
}

}  // namespace
