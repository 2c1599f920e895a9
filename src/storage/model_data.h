// Identity of the register: model data, registration data and the device key.
//
// Both records are plain byte images of their EEPROM layout with field
// accessors; documents keep copies by value. The current records and the key
// are shared process-wide under the device-data lock: the core thread
// publishes, the host-link thread reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/tlv.h"

// Model code, factory number and model name, sealed with the device key.
class ModelData {
 public:
  // code(2) + factory number(10) + model name(32) + check value(4)
  static constexpr size_t kSize = 2 + 10 + 32 + 4;
  static_assert(kSize == 48, "model data record is 48 bytes");
  static constexpr size_t kCodeOffset = 0;
  static constexpr size_t kFactoryOffset = 2;
  static constexpr size_t kFactorySize = 10;
  static constexpr size_t kNameOffset = 12;
  static constexpr size_t kNameSize = 32;
  static constexpr size_t kCheckOffset = 44;
  static constexpr uint16_t kModelCode = 0x8213;  // 33299

  // The default: model code, model name, no factory number, check value 0.
  ModelData();

  // Takes the first 48 bytes of b (missing bytes read as 0).
  static ModelData fromBytes(const std::string& b);
  // The 48-byte image.
  std::string bytes() const;
  // Bytes 0..43, without the check value (answer of link query 0x31).
  std::string modelBytes() const;

  uint16_t modelCode() const;
  void setModelCode(uint16_t code);
  // Field texts: up to the first zero byte, or the whole field.
  std::string factoryNumber() const;
  void setFactoryNumber(const std::string& digits);
  std::string modelName() const;
  void setModelName(const std::string& name);
  uint32_t checkValue() const;
  void setCheckValue(uint32_t v);

  // Erased EEPROM bytes (0xFF) in the name field become 0.
  void clearErasedName();

  bool isValid() const;
  bool matches(const ModelData& o) const;
  // Check value := CRC-32 of model code text + factory number + key.
  bool seal(const std::string& key);
  bool verifySeal(const std::string& key) const;

  // The model name "ЗОРТ-80-Ф" in code page 866.
  static const std::string& defaultModelName();

 private:
  uint32_t sealValue(const std::string& key) const;
  void setText(size_t off, size_t size, const std::string& v);

  std::array<uint8_t, kSize> b_;
};

// Registration data entered at fiscalization, sealed with the factory
// number and the device key.
class RegData {
 public:
  static constexpr size_t kRegNumberOffset = 0;
  static constexpr size_t kRegNumberSize = 16;
  static constexpr size_t kInnOffset = 16;
  static constexpr size_t kInnSize = 12;
  static constexpr size_t kUserNameOffset = 28;
  static constexpr size_t kPlaceOffset = 284;
  static constexpr size_t kAddressOffset = 540;
  static constexpr size_t kTextSize = 256;
  static constexpr size_t kTaxOffset = 796;
  static constexpr size_t kTaxEntrySize = 32;
  static constexpr int kTaxEntries = 5;
  static constexpr size_t kRegDateOffset = 956;
  static constexpr size_t kStorageNumberOffset = 960;
  static constexpr size_t kCheckOffset = 964;
  // regnum(16) + INN(12) + 3 texts(256) + 5 taxes(32) + date(4) + storage(4) + check(4)
  static constexpr size_t kSize = 16 + 12 + 3 * 256 + 5 * 32 + 4 + 4 + 4;
  static_assert(kSize == 968, "registration data record is 968 bytes");
  static_assert(kTaxOffset + kTaxEntries * kTaxEntrySize == kRegDateOffset, "layout");
  static constexpr uint16_t kUnsetTaxWord = 0xC000;

  // The default: all zero but the five unset tax words.
  RegData();

  // Takes the first 968 bytes of b (missing bytes read as 0).
  static RegData fromBytes(const std::string& b);
  std::string bytes() const;

  // Field texts (up to the first zero byte; a full field gets one zero
  // character appended). These feed the seal and the TLV items.
  std::string registrationNumber() const;
  std::string inn() const;
  std::string userName() const;
  std::string place() const;
  std::string address() const;

  // Sets a text field by its tag (11037, 11018, 11048, 11187, 11009): the
  // value is copied up to the field's size and the rest zero-filled. False
  // for any other tag.
  bool setField(uint16_t tag, const std::string& value);

  // Positions 0..9 digits, the rest of the field digits or zero bytes.
  bool registrationNumberWellFormed() const;
  bool innWellFormed() const;

  // Raw 32-byte tax record of entry index 0..4 (empty for another index).
  std::string taxEntry(int index) const;
  // Replaces entry index 0..4 with the first 32 bytes of rec (zero-filled).
  void setTaxEntry(int index, const std::string& rec);
  // Word below 0xC000 and rate bits at most 9999.
  bool taxEntrySet(int index) const;
  // Set and with a non-empty name.
  bool taxEntryInUse(int index) const;

  uint32_t registrationDate() const;
  void setRegistrationDate(uint32_t t);
  uint32_t fiscalStorageNumber() const;
  void setFiscalStorageNumber(uint32_t n);
  uint32_t checkValue() const;
  void setCheckValue(uint32_t v);

  bool isValid() const;
  bool matches(const RegData& o) const;
  // Everything a fiscalization stores of it is equal: its items (the tax
  // entries in use among them), which entries are set, the date and the
  // check value. Unlike matches, this compares the taxes.
  bool sameRegistration(const RegData& o) const;
  // Check value := CRC-32 of registration number + INN + factory number + key.
  bool seal(const std::string& factoryNumber, const std::string& key);
  bool verifySeal(const std::string& factoryNumber, const std::string& key) const;

  // One field as a TLV item. An unknown tag gives an empty item (tag 0) and
  // *known false; the host link answers that with empty data.
  Tlv tagItem(uint16_t tag, bool* known = nullptr) const;
  // Items 11037, 11018, 11048, 11187, 11009, 11041 and the tax items of the
  // entries in use, encoded and concatenated.
  std::string tagList() const;

  // Printed forms, empty when the data is not valid: the centred header
  // (name, place, address) and the identity lines (INN, registration number).
  std::string headerText() const;
  std::string identityText(bool cut) const;

 private:
  std::string fieldText(size_t off, size_t size) const;
  // fieldText(off, size).empty(), without making the text.
  bool fieldEmpty(size_t off, size_t size) const { return b_[off] == 0 && b_[off + size - 1] == 0; }
  std::string printedText(size_t off, size_t size) const;
  void setText(size_t off, size_t size, const std::string& v);
  bool digitsField(size_t off, size_t size) const;
  uint32_t sealValue(const std::string& factoryNumber, const std::string& key) const;

  std::array<uint8_t, kSize> b_;
};

// The per-device key: 16 random bytes at the end of the EEPROM.
struct DeviceKey {
  static constexpr size_t kSize = 16;
  static constexpr uint64_t kOffset = 4080;
  // All 16 bytes 0xFF: an erased key area.
  static bool isErased(const std::string& key);
};

// Shared copies, under the device-data lock. Publishing replaces the record
// whole, so a reference taken by a reader never changes under it.
std::shared_ptr<const ModelData> currentModelData();
std::shared_ptr<const RegData> currentRegData();
void publishModelData(const ModelData& m);
void publishRegData(const RegData& r);
// A copy of the key; empty when none was loaded.
std::string deviceKey();
// Written only by the key load at start-up (and by tests).
void publishDeviceKey(const std::string& key);
// Back to the program-start state: default records, no key (tests).
void resetDeviceData();
