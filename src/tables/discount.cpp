/*
 * Converts discounts to and from fixed-size records and serves them by number from a map in memory
 * backed by a file. Stored discounts are found only after load() has filled the map; from then on
 * read() touches just the map, while save() writes the file and then the map. Only valid discounts
 * enter the map, so a number without an entry stands for an unusable one.
 */
#include "tables/discount.h"

#include <map>
#include <mutex>

#include "core/coding.h"
#include "core/cp866.h"
#include "platform/platform.h"
#include "tables/table_file.h"

namespace {

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

// Discount number -> valid discount; guarded by tableMutex().
std::map<int, Discount>& cache() {
  static std::map<int, Discount> c;
  return c;
}

}  // namespace

bool Discount::isValid() const { return kind <= kPercent && value >= 1; }

std::string Discount::title() const {
  static const std::string kDiscount = cp866::fromUtf8("СКИДКА");
  if (!isValid()) return std::string();
  if (!name.empty()) return name;
  if (kind == kPercent) return kDiscount + " " + amount().toText() + "%";
  return kDiscount;
}

std::string Discount::toRecord() const {
  std::string r(kRecordSize, '\0');
  r[kNumberOffset] = static_cast<char>(number);
  coding::storeU32(r, kKindOffset, static_cast<uint32_t>(kind));
  coding::storeU64(r, kValueOffset, static_cast<uint64_t>(value));
  table_file::putName(r, kNameOffset, name, kMaxName);
  return r;
}

bool Discount::fromRecord(const std::string& record) {
  if (record.size() != kRecordSize) return false;
  const uint8_t n = coding::loadU8(record, kNumberOffset);
  // Checked before the first assignment, so a refused record cannot leave the object half filled.
  if (n < 1 || n > DiscountTable::kSlots) return false;
  number = n;
  kind = static_cast<int32_t>(coding::loadU32(record, kKindOffset));
  value = static_cast<int64_t>(coding::loadU64(record, kValueOffset));
  name = table_file::nameField(record, kNameOffset, kMaxName);
  return true;
}

void DiscountTable::load() {
  std::lock_guard<std::mutex> lock(tableMutex());
  cache().clear();
  if (platform::fileSize(kPath) < 0) {
    table_file::writeNew(kPath, table_file::numberedImage(Discount::kRecordSize));
    return;
  }
  auto f = platform::File::open(kPath, "r+");
  if (f == nullptr) return;
  for (int n = 1; n <= kSlots; ++n) {
    std::string record;
    table_file::readSlot(*f, n, Discount::kRecordSize, &record);
    Discount d;
    // The key is the number byte inside the record, not the slot n, so two slots can claim one
    // number; emplace keeps the earlier.
    if (d.fromRecord(record) && d.isValid()) cache().emplace(d.number, d);  // first one wins
  }
}

bool DiscountTable::read(int n, Discount* out) {
  std::lock_guard<std::mutex> lock(tableMutex());
  if (n < 1 || n > kSlots) return false;
  auto it = cache().find(n);
  if (it != cache().end()) {
    *out = it->second;
  } else {
    // The default kind 2 keeps this placeholder from passing isValid(), so callers must test that
    // as well as the returned true.
    Discount d;
    d.number = static_cast<uint8_t>(n);
    *out = d;
  }
  return true;
}

bool DiscountTable::save(const Discount& d) {
  std::lock_guard<std::mutex> lock(tableMutex());
  if (d.number < 1 || d.number > kSlots) return false;
  if (!table_file::writeSlot(kPath, d.number, d.toRecord())) return false;
  // emplace does not overwrite an existing key, so the old entry has to go first.
  cache().erase(d.number);
  if (d.isValid()) cache().emplace(d.number, d);
  return true;
}
