// Sealed identity records, a cashier and the status a document needs, on a
// fresh simulated device.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "core/cp866.h"
#include "core/status.h"
#include "storage/model_data.h"
#include "support/sim_fixture.h"
#include "tables/cashier.h"

class DocFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FrStatus::reset();
    key_ = std::string("0123456789ABCDEF");
    auto m = std::make_shared<ModelData>();
    m->setFactoryNumber(kSerial);
    m->seal(key_);
    model_ = m;
    reg_ = std::make_shared<RegData>(makeReg());
    cashier_.number = 3;
    cashier_.rights = 0x0013;
    cashier_.password = 77;
    cashier_.name = "Ivanova";
  }

  // A registration with tax entries 1 (no tax) and 2 (20 % included).
  RegData makeReg() const {
    RegData r;
    r.setField(11037, "0000000001234567");
    r.setField(11018, "7701234567");
    r.setField(11048, "OOO Romashka");
    r.setField(11187, "Moscow");
    r.setField(11009, "Lenina 1");
    r.setTaxEntry(0, taxRecord(0x0000, "BEZ NDS"));
    r.setTaxEntry(1, taxRecord(0x47D0, "NDS 20%"));
    r.setRegistrationDate(1600000000);
    r.setFiscalStorageNumber(0x11223344);
    r.seal(kSerial, key_);
    return r;
  }

  static std::string taxRecord(uint16_t word, const std::string& name) {
    std::string rec(32, '\0');
    rec[0] = static_cast<char>(word & 0xFF);
    rec[1] = static_cast<char>(word >> 8);
    rec.replace(2, name.size(), name);
    return rec;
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

  static constexpr const char* kSerial = "0123456789";
  std::string key_;
  std::shared_ptr<const ModelData> model_;
  std::shared_ptr<const RegData> reg_;
  Cashier cashier_;
};
