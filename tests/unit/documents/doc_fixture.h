// Sealed identity records, a cashier and the status a document needs, on a
// fresh simulated device.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "core/cp866.h"
#include "core/status.h"
#include "documents/create_document.h"
#include "documents/receipt_doc.h"
#include "storage/model_data.h"
#include "support/sim_fixture.h"
#include "support/test_device.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/fr_settings.h"
#include "tables/section.h"

class DocFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FrStatus::reset();
    key_ = test_device::kKey;
    model_ = test_device::sealedModel(key_);
    reg_ = std::make_shared<RegData>(makeReg());
    cashier_.number = 3;
    cashier_.rights = 0x0013;
    cashier_.password = 77;
    cashier_.name = "Ivanova";
  }

  // A registration with tax entries 1 (no tax) and 2 (20 % included).
  RegData makeReg() const {
    RegData r = test_device::registration();
    r.setFiscalStorageNumber(0x11223344);
    r.seal(kSerial, key_);
    return r;
  }

  // Closes D at 1700000000 with the closing data; *missing gets the tag it
  // still lacks.
  ResultCode finish(BaseWorkDocument& d, const std::string& data, uint16_t* missing = nullptr) {
    uint16_t m = 0;
    const ResultCode r = d.finish(1700000000, key_, data, m);
    if (missing) *missing = m;
    return r;
  }

  static std::string localTime(uint32_t t) {
    time_t tt = t;
    struct tm tmv {};
    localtime_r(&tt, &tmv);
    char buf[32];
    strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tmv);
    return buf;
  }

  static std::string cp(const char* utf8) { return cp866::fromUtf8(utf8); }

  static constexpr const char* kSerial = test_device::kSerial;
  std::string key_;
  std::shared_ptr<const ModelData> model_;
  std::shared_ptr<const RegData> reg_;
  Cashier cashier_;
};

// Receipts in shift 42 after 11 receipts, 500.00 in the drawer, sections and
// discounts loaded; the rounding setting goes back to 0 after each test.
class ReceiptFixture : public DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    SectionTable::load();
    DiscountTable::load();
    FrStatus::setShiftNumber(42);
    FrStatus::setShiftReceipts(11);
    FrStatus::setCashInDrawer(50000);
  }
  void TearDown() override { setRounding(0); }

  static void setRounding(uint8_t r) {
    FrSettings s;
    s.setRounding(r);
    ASSERT_TRUE(s.save());
  }

  // An opened receipt of the operation type.
  std::shared_ptr<ReceiptDoc> open(uint8_t type) {
    auto d = std::dynamic_pointer_cast<ReceiptDoc>(createDocument(3, model_, reg_, cashier_));
    EXPECT_EQ(d->applyOpenData(std::string(1, static_cast<char>(type))), RES_OK);
    return d;
  }
};
