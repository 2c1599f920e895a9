// Discounts: up to 20 named fixed or percentage discounts that receipt
// operations name by number, in "/nv/DISCOUNTS" and a process-wide cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/decimal.h"

struct Discount {
  // Record form, the same in the file and in commands 1 and 2:
  // number (1), kind (4), value (8), name (128, zero-padded).
  static constexpr size_t kNumberOffset = 0;
  static constexpr size_t kKindOffset = 1;
  static constexpr size_t kValueOffset = 5;
  static constexpr size_t kNameOffset = 13;
  static constexpr size_t kNameField = 128;
  static constexpr size_t kRecordSize = kNameOffset + kNameField;
  static_assert(kRecordSize == 141, "discount record is 141 bytes");
  static constexpr size_t kMaxName = kNameField - 1;  // the last byte is always 0

  // Kinds: 1 a percentage, 0 or below a fixed amount, 2 and above unusable.
  static constexpr int32_t kPercent = 1;
  static constexpr int32_t kAmount = 0;
  static constexpr int32_t kUnusable = 2;

  uint8_t number = 0;
  int32_t kind = kUnusable;
  // Kopecks for an amount, hundredths of a percent for a percentage.
  int64_t value = 0;
  std::string name;  // code page 866

  // Kind at most 1 and value at least 1.
  bool isValid() const;
  // The value with scale 100: 5.00 (roubles) or 12.50 (percent).
  Decimal amount() const { return Decimal(100, value); }
  // Text printed before the discount sum: the name, "СКИДКА 12.50%" for a
  // percentage, "СКИДКА" otherwise; empty when not valid.
  std::string title() const;

  std::string toRecord() const;
  // Accepts exactly 141 bytes whose number byte is 1 to 20; this discount is
  // left unchanged otherwise.
  bool fromRecord(const std::string& record);
};

// The discounts file and the cache of its valid entries. One mutex guards
// both; every operation holds it throughout. Used on the core thread.
class DiscountTable {
 public:
  static constexpr const char* kPath = "/nv/DISCOUNTS";
  static constexpr int kSlots = 20;
  static constexpr size_t kFileSize = Discount::kRecordSize * kSlots;
  static_assert(kFileSize == 2820, "discounts file is 2820 bytes");

  // Start-up: creates the default file when missing, otherwise fills the
  // cache with the valid records (the first record of a number wins).
  static void load();
  // The cached discount of n, or an empty (not valid) one carrying n; false
  // only for n outside 1 to 20.
  static bool read(int n, Discount* out);
  // Writes d into its slot. Only when the record was written does the cache
  // change: d replaces the entry when valid, or the entry goes (which is how
  // a discount is switched off). Returns whether it was written.
  static bool save(const Discount& d);
};
