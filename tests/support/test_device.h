// The simulated platform installed on a device directory, and the sealed
// identity records documents are built with. Free of gtest, so that the
// fuzz targets share it with the unit tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/sim_platform.h"
#include "storage/model_data.h"

namespace test_device {

inline const std::string kKey = "0123456789ABCDEF";
inline constexpr const char* kSerial = "0123456789";

// Prepares DIR as a device directory and installs the simulated platform on it.
inline platform::SimPlatform& installSim(const std::string& root,
                                         platform::SimOptions opts = platform::SimOptions{}) {
  opts.root = root;
  platform::SimPlatform::prepareDevice(opts.root);
  auto p = std::make_unique<platform::SimPlatform>(opts);
  platform::SimPlatform& sim = *p;
  platform::install(std::move(p));
  return sim;
}

// A tax entry of the registration: the tax word, then the name.
inline std::string taxRecord(uint16_t word, const std::string& name) {
  std::string rec(32, '\0');
  rec[0] = static_cast<char>(word & 0xFF);
  rec[1] = static_cast<char>(word >> 8);
  rec.replace(2, name.size(), name);
  return rec;
}

// The model data of factory number kSerial, sealed with KEY.
inline std::shared_ptr<const ModelData> sealedModel(const std::string& key = kKey) {
  auto m = std::make_shared<ModelData>();
  m->setFactoryNumber(kSerial);
  m->seal(key);
  return m;
}

// Publishes KEY as the device key and the model data of factory number
// DIGITS sealed with it, as the start-up does; false when it cannot be sealed.
inline bool publishIdentity(const std::string& digits, const std::string& key = kKey) {
  publishDeviceKey(key);
  ModelData m;
  m.setFactoryNumber(digits);
  if (!m.seal(key)) return false;
  publishModelData(m);
  return true;
}

// The registration fields with tax entries 1 (no tax) and 2 (20 %
// included), registered on 13.09.2020; the caller adds what it needs and
// seals it.
inline RegData registration() {
  RegData r;
  r.setField(11037, "0000000001234567");
  r.setField(11018, "7701234567");
  r.setField(11048, "OOO Romashka");
  r.setField(11187, "Moscow");
  r.setField(11009, "Lenina 1");
  r.setTaxEntry(0, taxRecord(0x0000, "BEZ NDS"));
  r.setTaxEntry(1, taxRecord(0x47D0, "NDS 20%"));
  r.setRegistrationDate(1600000000);
  return r;
}

}  // namespace test_device
