// Sections (departments 1 to 20, in "/nv/SECTIONS" and a process-wide
// table) and the tax definitions of the registration data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/decimal.h"
#include "core/tlv.h"

struct Section {
  // Record form, the same in the file and in commands 1 and 2:
  // number (1), name (126, zero-padded), one zero byte.
  static constexpr size_t kNumberOffset = 0;
  static constexpr size_t kNameOffset = 1;
  static constexpr size_t kMaxName = 126;
  static constexpr size_t kRecordSize = kNameOffset + kMaxName + 1;
  static_assert(kRecordSize == 128, "section record is 128 bytes");

  uint8_t number = 0;
  std::string name;  // code page 866; empty prints as "ОТДЕЛ" and the number

  bool isValid() const { return number >= 1 && number <= 20; }

  std::string toRecord() const;
  // Accepts exactly 128 bytes whose number byte is 1 to 20; this section is
  // left unchanged otherwise.
  bool fromRecord(const std::string& record);

  // Item 11300 holding 11301 (number) and, when named, 11302 (the name);
  // an empty item (tag 0) for a section that is not valid.
  Tlv toTlv() const;
  // Reads item 11300 (a name of any length). False, with this section
  // unchanged, for another tag or an empty list; otherwise whether the
  // number read is 1 to 20.
  bool fromTlv(const Tlv& item);
};

// The section file and the table of all 20 sections (entry n - 1 always
// carries number n). One mutex guards both. Used on the core thread.
class SectionTable {
 public:
  static constexpr const char* kPath = "/nv/SECTIONS";
  static constexpr int kSlots = 20;
  static constexpr size_t kFileSize = Section::kRecordSize * kSlots;
  static_assert(kFileSize == 2560, "sections file is 2560 bytes");

  // Start-up: creates the default file when missing, otherwise reads the
  // names of all 20 slots.
  static void load();
  // A copy of section n; false for n outside 1 to 20 or before any load.
  static bool read(int n, Section* out);
  // Writes s into its slot; the table takes s only when the record was
  // written. Returns whether it was.
  static bool save(const Section& s);
};

// One of the five taxes of the registration data: a 32-byte record, the
// same in memory, in the registration data and in a receipt's copies.
//   word (2): bits 0-13 the rate in hundredths of a percent, bits 14-15 the kind
//   name (30): zero-padded; all 30 bytes when the last is not 0
class TaxDefinition {
 public:
  static constexpr size_t kWordOffset = 0;
  static constexpr size_t kNameOffset = 2;
  static constexpr size_t kNameField = 30;
  static constexpr size_t kRecordSize = kNameOffset + kNameField;
  static_assert(kRecordSize == 32, "tax record is 32 bytes");
  static constexpr int kEntries = 5;

  // Kinds.
  static constexpr int kNoTax = 0;
  static constexpr int kIncluded = 1;  // tax included in the amount
  static constexpr int kOnTop = 2;     // tax added on top of the amount
  static constexpr int kUndefined = 3;
  static constexpr uint16_t kUnsetWord = 0xC000;
  static constexpr uint16_t kRateMask = 0x3FFF;
  static constexpr uint16_t kMaxRate = 9999;

  TaxDefinition() = default;  // all zero: kind 0, rate 0, no name
  TaxDefinition(uint16_t word, std::string name);

  uint16_t word() const { return word_; }
  void setWord(uint16_t w) { word_ = w; }
  int kind() const { return word_ >> 14; }
  uint16_t rateBits() const { return word_ & kRateMask; }
  const std::string& name() const { return name_; }
  // Keeps at most 30 bytes.
  void setName(const std::string& n);

  // Kind 0 to 2 and rate at most 99.99 %.
  bool isDefined() const { return word_ < kUnsetWord && rateBits() <= kMaxRate; }
  // Defined and named: the only kind of tax receipts accept.
  bool isValid() const { return isDefined() && !name_.empty(); }
  // Kind 0 or rate 0: no tax sum is printed or stored.
  bool isTaxFree() const { return kind() == kNoTax || rateBits() == 0; }
  // The rate with scale 100 (20.00 for 2000).
  Decimal rate() const { return Decimal(100, rateBits()); }
  // Text printed before a tax sum: the name when valid, else empty.
  std::string label() const { return isValid() ? name_ : std::string(); }

  std::string toRecord() const;
  // Exactly 32 bytes; false (unchanged) for another length.
  bool fromRecord(const std::string& record);

  // Entry index (0 to 4) of registration data, with its last byte cleared
  // (so at most 29 name bytes); an empty definition for another index.
  // Registration is any type with taxEntry(index) giving the 32 raw bytes.
  template <typename Registration>
  static TaxDefinition fromRegistration(const Registration& reg, int index) {
    if (index < 0 || index >= kEntries) return TaxDefinition();
    return fromEntry(reg.taxEntry(index));
  }
  // The same from the 32 raw bytes of an entry (empty for another length).
  static TaxDefinition fromEntry(const std::string& record);

  // Item 13105 + index with 13102 (kind), 13103 (rate bits), 13104 (name)
  // and, in the second form, 11102 (the sum's value); an empty item for an
  // index of 5 or more.
  Tlv toTlv(int index) const;
  Tlv toTlv(int index, const Decimal& sum) const;
  // Reads item 13105 to 13109 into this definition and *index. False, with
  // this definition unchanged, for another tag, a list that does not read
  // or holds nothing, or any item other than 13102, 13103, 13104 (and, in
  // the second form, 11102, read into *sum with scale 100; *sum is left
  // alone when the item holds none).
  bool fromTlv(const Tlv& item, int* index);
  bool fromTlv(const Tlv& item, int* index, Decimal* sum);
  // The first form for an item sent by the host: also false for a kind
  // above 2 or a rate above 9999, which the word would alter.
  bool fromHostTlv(const Tlv& item, int* index);

 private:
  bool readTlv(const Tlv& item, int* index, Decimal* sum, bool strict);

  uint16_t word_ = 0;
  std::string name_;
};
