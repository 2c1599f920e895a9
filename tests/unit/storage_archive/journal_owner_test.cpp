#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/crc.h"
#include "storage/store_journal.h"
#include "unit/storage_archive/register_fixture.h"

namespace {

// A second fiscalization whose store was cut right after its journal: whose
// the journal is decides whether the next start-up carries it out. Only
// this register's journal on its own archive, with a code made with its
// key, is; a journal of an older build (no code) or one whose code fails
// changes nothing of the register, and so does another register's: neither
// the device memory nor the internal storage nor the card.
enum class Form { kKeyed, kOtherKey, kBound, kUnbound };

struct OwnerCase {
  const char* name;
  const char* factory;  // the register that starts; null: the one that wrote it
  Form form;            // how the journal is written back
  bool otherArchive;    // the journal names another archive
  bool taxEdited;       // its registration for the device memory has tax 1 at 1 %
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
        head, archiveBytes(DocumentArchive::kJournalOffset + StoreJournal::kHeaderSize, n), key(),
        &j));
    EXPECT_EQ(j.code, StoreJournal::Code::kHolds);
    return j;
  }
  // The journal again, keyed (with this key or another) or as older builds
  // wrote it: bound without a code, or the body without archive id and
  // factory number either.
  void writeJournal(const StoreJournal& j, Form form) {
    std::string bytes = j.encode(form == Form::kOtherKey ? std::string("FEDCBA9876543210") : key());
    if (form == Form::kBound || form == Form::kUnbound) {
      std::string body = bytes.substr(StoreJournal::kHeaderSize);
      body.resize(body.size() - StoreJournal::kCodeSize);
      if (form == Form::kUnbound) body = body.substr(4 + StoreJournal::kFactorySize);
      bytes.clear();
      coding::putU32(bytes, form == Form::kBound ? StoreJournal::kBoundMagic : StoreJournal::kUnboundMagic);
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
  if (c.taxEdited) {
    for (JournalWrite& w : j.writes) {
      if (w.kind != JournalWrite::kRegData) continue;
      RegData r = RegData::fromBytes(w.bytes);
      r.setTaxEntry(0, test_device::taxRecord(0x4000 | 100, "VAT"));
      w.bytes = r.bytes();
    }
  }
  writeJournal(j, c.form);
  // The registration as the restart reads it from the device memory.
  publishRegData(RegData::fromBytes(eeprom().substr(48, RegData::kSize)));
  ASSERT_EQ(currentRegData()->userName(), "OOO ROMASHKA");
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
    EXPECT_TRUE(currentRegData()->sameRegistration(again->reg()));
    EXPECT_NE(eeprom(), memory);
    EXPECT_EQ(InternalStorage::recordCount(), records + 1);
    EXPECT_EQ(archiveBytes(DocumentArchive::kJournalOffset, 4), std::string(4, '\0'));
  } else {
    EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagArchiveReady));
    EXPECT_FALSE(archive_->isOpen());
    EXPECT_TRUE(eeprom() == memory) << "device memory written";
    EXPECT_TRUE(fixedArea() == card) << "card written";
    EXPECT_EQ(InternalStorage::recordCount(), records);
    // Nothing is stored on that card either: a journal never carried out
    // blocks every store (an older build's one of this register would be
    // carried out on the card, which the start-up has refused).
    const bool olderOfThis = c.factory == nullptr && (c.form == Form::kBound || c.form == Form::kUnbound);
    if (olderOfThis) return;
    EXPECT_EQ(archive_->storeDocument(finished(DocumentType::CycleOpen)), RES_NO_STORAGE);
    EXPECT_TRUE(fixedArea() == card) << "card written by a store";
  }
}

const OwnerCase kOwnerCases[] = {
    {"ThisRegister", nullptr, Form::kKeyed, false, false, true, false},
    {"AnotherRegister", "0000000077", Form::kKeyed, false, false, false, true},
    {"AnotherArchive", nullptr, Form::kKeyed, true, false, false, false},
    {"CodeOfAnotherKey", nullptr, Form::kOtherKey, false, false, false, false},
    {"TaxEditedCodeRemade", nullptr, Form::kKeyed, false, true, false, false},
    {"TaxEditedOlderBuildForm", nullptr, Form::kBound, false, true, false, false},
    // A fiscalization an older build left pending is not carried out into
    // the device memory either: the card's image then names a registration
    // the register does not hold, and the card is refused.
    {"OlderBuildThisRegister", nullptr, Form::kBound, false, false, false, false},
    {"OldestBuildThisRegister", nullptr, Form::kUnbound, false, false, false, false},
    {"OlderBuildAnotherRegister", "0000000077", Form::kUnbound, false, false, false, true},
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
  writeJournal(readJournal(), Form::kUnbound);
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
