// A register with key, model data and cashier, the card mounted and a new
// archive created and opened; helpers that make finished documents the
// way the documents worker does, and store them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/status.h"
#include "documents/create_document.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "support/test_device.h"
#include "tables/cashier.h"
#include "unit/storage_archive/archive_fixture.h"

class RegisterFixture : public ArchiveFixture {
 protected:
  static constexpr uint32_t kNow = 1700000000;

  void SetUp() override {
    ArchiveFixture::SetUp();
    // Device data and status are shared by the whole process, so they are cleared here as well as
    // in TearDown().
    resetDeviceData();
    FrStatus::reset();
    // Has to precede newArchive(): whether prepareArchive() accepts a card depends on the factory
    // number of the register.
    ASSERT_TRUE(test_device::publishIdentity("0000000042", key()));
    cashier_.number = 1;
    cashier_.rights = Cashier::kAdministratorRights;
    cashier_.password = 1;
    cashier_.name = cp866::fromUtf8("ИВАНОВА");
    newArchive();
  }

  void TearDown() override {
    archive_.reset();
    resetDeviceData();
    FrStatus::reset();
  }

  // Drops the archive object and builds the one on the card anew, as the
  // start-up does.
  void newArchive() {
    // Destroys the old object first; the assignment alone would construct the new one while the
    // old one still existed.
    archive_.reset();
    archive_ = std::make_unique<DocumentArchive>();
    ASSERT_TRUE(InternalStorage::prepareArchive(*archive_, nullptr));
  }

  static std::string key() { return std::string("0123456789ABCDEF"); }

  std::shared_ptr<BaseWorkDocument> make(DocumentType t) {
    auto d = createDocument(t, currentModelData(), currentRegData(), cashier_);
    EXPECT_TRUE(d);
    EXPECT_EQ(d->applyOpenData(std::string()), RES_OK);
    return d;
  }

  // Does not go through finished(), because the registration fields must be filled in between
  // opening and finishing. It needs archive_, whose id becomes the fiscal storage number.
  std::shared_ptr<BaseWorkDocument> fiscalization(const std::string& user = "OOO ROMASHKA") {
    auto d = createDocument(DocumentType::Fiscalization, currentModelData(), currentRegData(),
                            cashier_);
    EXPECT_EQ(d->applyOpenData(std::string()), RES_OK);
    RegData& r = d->reg();
    EXPECT_TRUE(r.setField(11048, user));
    EXPECT_TRUE(r.setField(11187, "SHOP"));
    EXPECT_TRUE(r.setField(11009, "MAIN STREET 1"));
    r.setTaxEntry(0, test_device::taxRecord(0x4000 | 2000, "VAT"));  // included, 20.00 %
    r.setFiscalStorageNumber(archive_->archiveId());
    uint16_t missing = 0;
    const std::string close = std::string("123456789012") + std::string("1234567890123456");
    EXPECT_EQ(d->finish(now_, key(), close, missing), RES_OK) << missing;
    return d;
  }

  std::shared_ptr<BaseWorkDocument> finished(DocumentType t, const std::string& data = "") {
    auto d = make(t);
    uint16_t missing = 0;
    EXPECT_EQ(d->finish(now_, key(), data, missing), RES_OK) << missing;
    return d;
  }

  std::shared_ptr<BaseWorkDocument> cash(bool deposit, int64_t kopecks) {
    std::string b;
    coding::putU64(b, static_cast<uint64_t>(kopecks));
    return finished(deposit ? DocumentType::CashIn : DocumentType::CashOut, b);
  }

  // Stores and moves the status the way the documents worker does, as far
  // as the documents read it.
  ResultCode store(const std::shared_ptr<BaseWorkDocument>& d, bool* stored = nullptr) {
    bool s = false;
    const ResultCode r = archive_->storeDocument(d, &s);
    if (stored) *stored = s;
    // The status follows the stored flag and not the result code: a store cut after its journal
    // was written returns an error, yet the document counts as stored.
    if (s) {
      FrStatus::setShiftNumber(d->cycleNumber());
      FrStatus::setLastDocNumber(d->docNumber());
      if (d->type() == DocumentType::CycleOpen) FrStatus::setFlags(FrStatus::kFlagShiftOpen, true);
      if (d->type() == DocumentType::CloseCycle)
        FrStatus::setFlags(FrStatus::kFlagShiftOpen, false);
      // The drawer is read back from the archive, so change given on a receipt is already taken
      // off.
      CycleCounters c;
      if (archive_->readCounters(DocumentArchive::kCurrentShift, &c))
        FrStatus::setCashInDrawer(c.cashInDrawer());
    }
    now_ += 60;
    return r;
  }

  // Fiscalization, then n shifts each with a deposit.
  void day(int shifts) {
    // Shift i, counted from 0, takes the numbers 3i + 2 to 3i + 4: opening, deposit, closing.
    // day(2) thus ends at document 7, with deposits of 100.00 and 200.00.
    ASSERT_EQ(store(fiscalization()), RES_OK);
    for (int i = 0; i < shifts; ++i) {
      ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
      ASSERT_EQ(store(cash(true, 10000 * (i + 1))), RES_OK);
      ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);
    }
  }

  // A failed read is reported but does not stop the test; the caller then gets a descriptor that
  // may hold nothing useful.
  DocDescriptor slotOf(uint32_t n) {
    DocDescriptor d;
    EXPECT_TRUE(archive_->readDescriptor(n, &d)) << n;
    return d;
  }

  void archiveChangedOutside() const override {
    if (archive_) archive_->forgetReads();
  }

  // Replaced by newArchive(), so pointers to the old object must not be kept across that call.
  std::unique_ptr<DocumentArchive> archive_;
  Cashier cashier_;
  uint32_t now_ = kNow;
};
