#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/crc.h"
#include "storage/store_journal.h"
#include "unit/storage_archive/register_fixture.h"

namespace {

// A second fiscalization whose store was cut right after its journal: whose
// the journal is decides whether the next start-up carries it out. Only
// this register's journal on its own archive is; a journal of an older
// build is judged by the factory number in its model image; another
// register's changes nothing, neither the device memory nor the internal
// storage nor the card.
struct OwnerCase {
  const char* name;
  const char* factory;  // the register that starts; null: the one that wrote it
  bool olderBuild;      // the journal as an older build wrote it
  bool otherArchive;    // the journal names another archive
  bool accepted;
  bool modelFlag;
};

class JournalOwner : public RegisterFixture, public ::testing::WithParamInterface<OwnerCase> {
 protected:
  std::string eeprom() const { return fileBytes(hostPath("/sys/bus/i2c/devices/0-0050/eeprom"), 0, 4096); }
  // The fixed area with the journal: all a store writes besides data and slot.
  std::string fixedArea() const {
    return archiveBytes(DocumentArchive::kLastOpenSlot,
                        DocumentArchive::kJournalOffset + 8192 - DocumentArchive::kLastOpenSlot);
  }

  StoreJournal readJournal() const {
    const std::string head = archiveBytes(DocumentArchive::kJournalOffset, StoreJournal::kHeaderSize);
    uint32_t n = 0;
    EXPECT_TRUE(StoreJournal::bodyLength(head, &n));
    StoreJournal j;
    EXPECT_TRUE(StoreJournal::decode(
        head, archiveBytes(DocumentArchive::kJournalOffset + StoreJournal::kHeaderSize, n), &j));
    return j;
  }
  // The journal again, in the bound form or as an older build wrote it:
  // the same body without archive id and factory number.
  void writeJournal(const StoreJournal& j, bool olderBuild) {
    std::string bytes = j.encode();
    if (olderBuild) {
      const std::string body = bytes.substr(StoreJournal::kHeaderSize + 4 + StoreJournal::kFactorySize);
      bytes.clear();
      coding::putU32(bytes, StoreJournal::kUnboundMagic);
      coding::putU32(bytes, static_cast<uint32_t>(body.size()));
      coding::putU32(bytes, crc::crc32(body));
      bytes += body;
    }
    putArchiveBytes(DocumentArchive::kJournalOffset, bytes);
  }

  void failFrom(int64_t k) {
    platform::SimOptions o;
    o.failWritesAfter = k;
    reinstall(o);
  }
};

TEST_P(JournalOwner, StartUpCarriesOutOnlyThisRegistersJournal) {
  const OwnerCase& c = GetParam();
  ASSERT_EQ(store(fiscalization()), RES_OK);
  failFrom(4);  // data, slot and journal written; nothing after
  auto again = fiscalization("OOO VASILEK");
  bool stored = false;
  ASSERT_EQ(store(again, &stored), RES_NO_STORAGE);
  ASSERT_TRUE(stored);
  reinstall(platform::SimOptions{});
  StoreJournal j = readJournal();
  EXPECT_TRUE(j.bound);
  EXPECT_EQ(j.factoryNumber, "0000000042");
  EXPECT_EQ(j.archiveId, archive_->archiveId());
  if (c.otherArchive) ++j.archiveId;
  writeJournal(j, c.olderBuild);
  if (c.factory != nullptr) {
    ASSERT_TRUE(test_device::publishIdentity(c.factory, key()));
  }
  const std::string memory = eeprom();
  const std::string card = fixedArea();
  const uint64_t records = InternalStorage::recordCount();

  archive_ = std::make_unique<DocumentArchive>();
  FrStatus::reset();
  EXPECT_EQ(InternalStorage::prepareArchive(*archive_, nullptr), c.accepted);
  EXPECT_EQ(FrStatus::testFlags(FrStatus::kFlagModelMismatch), c.modelFlag);
  if (c.accepted) {
    EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagFiscalized | FrStatus::kFlagArchiveReady));
    EXPECT_EQ(FrStatus::lastDocNumber(), again->docNumber());
    EXPECT_EQ(FrStatus::registrationCount(), 2);
    EXPECT_EQ(currentRegData()->userName(), "OOO VASILEK");
    EXPECT_NE(eeprom(), memory);
    EXPECT_EQ(InternalStorage::recordCount(), records + 1);
    EXPECT_EQ(archiveBytes(DocumentArchive::kJournalOffset, 4), std::string(4, '\0'));
  } else {
    EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagArchiveReady));
    EXPECT_FALSE(archive_->isOpen());
    EXPECT_TRUE(eeprom() == memory) << "device memory written";
    EXPECT_TRUE(fixedArea() == card) << "card written";
    EXPECT_EQ(InternalStorage::recordCount(), records);
    // Nothing is stored on that card either.
    EXPECT_EQ(archive_->storeDocument(finished(DocumentType::CycleOpen)), RES_NO_STORAGE);
    EXPECT_TRUE(fixedArea() == card) << "card written by a store";
  }
}

const OwnerCase kOwnerCases[] = {
    {"ThisRegister", nullptr, false, false, true, false},
    {"AnotherRegister", "0000000077", false, false, false, true},
    {"AnotherArchive", nullptr, false, true, false, false},
    {"OlderBuildThisRegister", nullptr, true, false, true, false},
    {"OlderBuildAnotherRegister", "0000000077", true, false, false, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, JournalOwner, ::testing::ValuesIn(kOwnerCases),
                         [](const ::testing::TestParamInfo<OwnerCase>& i) { return i.param.name; });

// A journal of an older build whose card names no register either (its
// model image blank; no build stores a document on such a card, so it is
// made by hand here): its writes to the card are carried out, but nothing
// of the register, so that another register's card never adds a record to
// this internal storage.
TEST_F(JournalOwner, OlderBuildJournalOnACardNamingNoRegisterWritesTheCardOnly) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  failFrom(4);
  auto z = finished(DocumentType::CloseCycle);
  bool stored = false;
  ASSERT_EQ(store(z, &stored), RES_NO_STORAGE);
  ASSERT_TRUE(stored);
  reinstall(platform::SimOptions{});
  writeJournal(readJournal(), true);
  putArchiveBytes(DocumentArchive::kModelImage, std::string(DocumentArchive::kModelSize, '\0'));
  const std::string memory = eeprom();
  const uint64_t records = InternalStorage::recordCount();

  FrStatus::reset();
  newArchive();
  EXPECT_EQ(archiveBytes(DocumentArchive::kLastCloseSlot, 64), slotOf(z->docNumber()).bytes());
  EXPECT_EQ(FrStatus::lastDocNumber(), z->docNumber());
  EXPECT_EQ(InternalStorage::recordCount(), records);
  EXPECT_TRUE(eeprom() == memory);
  EXPECT_EQ(archiveBytes(DocumentArchive::kJournalOffset, 4), std::string(4, '\0'));
}

}  // namespace
