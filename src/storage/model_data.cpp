#include "storage/model_data.h"

#include <algorithm>
#include <mutex>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "storage/device_memory.h"

namespace {

// Field text of a model data field: up to the first zero byte, or all bytes.
std::string modelText(const uint8_t* p, size_t size) {
  // The size bound serves a field filled to its last byte, which has no terminator: ten digits in
  // the factory field come back as ten characters.
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// ---- ModelData ----

ModelData::ModelData() {
  b_.fill(0);
  setModelCode(kModelCode);
  setModelName(defaultModelName());
}

const std::string& ModelData::defaultModelName() {
  static const std::string kName = cp866::fromUtf8("ЗОРТ-80-Ф");
  return kName;
}

ModelData ModelData::fromBytes(const std::string& b) {
  ModelData m;
  // Wipes the code and name the constructor set; otherwise an input shorter than the record would
  // keep default bytes in the part it lacks.
  m.b_.fill(0);
  std::copy_n(b.begin(), std::min(b.size(), kSize), m.b_.begin());
  return m;
}

std::string ModelData::bytes() const { return std::string(b_.begin(), b_.end()); }

std::string ModelData::modelBytes() const { return std::string(b_.begin(), b_.begin() + kCheckOffset); }

uint16_t ModelData::modelCode() const { return coding::loadU16(&b_[kCodeOffset]); }
void ModelData::setModelCode(uint16_t code) { coding::storeU16(&b_[kCodeOffset], code); }

std::string ModelData::factoryNumber() const { return modelText(&b_[kFactoryOffset], kFactorySize); }
void ModelData::setFactoryNumber(const std::string& digits) {
  setText(kFactoryOffset, kFactorySize, digits);
}

std::string ModelData::modelName() const { return modelText(&b_[kNameOffset], kNameSize); }
void ModelData::setModelName(const std::string& name) { setText(kNameOffset, kNameSize, name); }

uint32_t ModelData::checkValue() const { return coding::loadU32(&b_[kCheckOffset]); }
void ModelData::setCheckValue(uint32_t v) { coding::storeU32(&b_[kCheckOffset], v); }

void ModelData::setText(size_t off, size_t size, const std::string& v) {
  // Clearing first removes the tail of a longer old text: 123 written over 98765 would otherwise
  // read back as 12365.
  std::fill_n(b_.begin() + off, size, 0);
  std::copy_n(v.begin(), std::min(v.size(), size), b_.begin() + off);
}

// Needed because 0xFF does not end a text: a fully erased field would read as a 32-character name
// and pass the name test in isValid, while after this call it reads as empty.
void ModelData::clearErasedName() {
  for (size_t i = kNameOffset; i < kNameOffset + kNameSize; ++i) {
    if (b_[i] == 0xFF) b_[i] = 0;
  }
}

bool ModelData::isValid() const {
  if (modelCode() == 0 || modelName().empty()) return false;
  const std::string fn = factoryNumber();
  if (fn.empty()) return false;
  for (char c : fn) {
    if (c < '0' || c > '9') return false;
  }
  const uint32_t cv = checkValue();
  // 0 is the unsealed default and 0xFFFFFFFF is what erased bytes read as, so neither counts as a
  // seal.
  return cv != 0 && cv != 0xFFFFFFFFu;
}

// Compares field texts, not raw images, so bytes behind a terminating zero make no difference.
bool ModelData::matches(const ModelData& o) const {
  return modelCode() == o.modelCode() && modelName() == o.modelName() &&
         factoryNumber() == o.factoryNumber() && checkValue() == o.checkValue();
}

// The code goes in as decimal text: 0x8213 contributes the characters 33299. The model name is
// left out, so changing it does not alter the seal.
uint32_t ModelData::sealValue(const std::string& key) const {
  return crc::crc32(std::to_string(modelCode()) + factoryNumber() + key);
}

bool ModelData::seal(const std::string& key) {
  setCheckValue(sealValue(key));
  // The new check value stays in the record even when this is false, for instance because the
  // factory number is still empty.
  return isValid();
}

bool ModelData::verifySeal(const std::string& key) const { return sealValue(key) == checkValue(); }

// ---- DeviceKey ----

bool DeviceKey::isErased(const std::string& key) {
  // The cast matters where char is signed: a 0xFF byte is -1 there and would not equal 0xFF. A key
  // of another length, such as an empty one, does not count as erased.
  return key.size() == kSize &&
         std::all_of(key.begin(), key.end(), [](char c) { return static_cast<uint8_t>(c) == 0xFF; });
}

// ---- shared copies ----

namespace {

struct DeviceData {
  std::mutex mu;
  // Both records start as defaults and are replaced only by new objects, so readers need no null
  // check.
  std::shared_ptr<const ModelData> model = std::make_shared<const ModelData>();
  std::shared_ptr<const RegData> reg = std::make_shared<const RegData>();
  std::string key;
};

DeviceData& deviceData() {
  static DeviceData d;
  return d;
}

}  // namespace

std::shared_ptr<const ModelData> currentModelData() {
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.model;
}

std::shared_ptr<const RegData> currentRegData() {
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.reg;
}

void publishModelData(const ModelData& m) {
  // The copy is made before locking, so readers wait only for the pointer swap.
  auto p = std::make_shared<const ModelData>(m);
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  d.model = std::move(p);
}

void publishRegData(const RegData& r) {
  auto p = std::make_shared<const RegData>(r);
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  d.reg = std::move(p);
}

std::string deviceKey() {
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.key;
}

void publishDeviceKey(const std::string& key) {
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  d.key = key;
}

void resetDeviceData() {
  auto m = std::make_shared<const ModelData>();
  auto r = std::make_shared<const RegData>();
  DeviceData& d = deviceData();
  std::lock_guard<std::mutex> lock(d.mu);
  d.model = std::move(m);
  d.reg = std::move(r);
  d.key.clear();
  device_memory::publishCodesFrom(0);
}
