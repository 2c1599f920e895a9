#include "tables/cashier.h"

#include <map>
#include <mutex>

#include "core/coding.h"
#include "core/cp866.h"
#include "platform/platform.h"
#include "tables/table_file.h"

#ifndef FISCAL_ADMIN_PASSWORD
#error "FISCAL_ADMIN_PASSWORD comes from the build (CMake cache variable)"
#endif
static_assert(FISCAL_ADMIN_PASSWORD != 0, "the administrator needs a non-zero password");

namespace {

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

// Cashier number -> cashier; guarded by tableMutex().
std::map<int, Cashier>& cache() {
  static std::map<int, Cashier> c;
  return c;
}

// The file's bytes as a new register has them.
std::string defaultImage() {
  std::string image;
  image.reserve(CashierTable::kFileSize);
  for (int n = 1; n <= CashierTable::kSlots; ++n) image += CashierTable::defaultCashier(n).toRecord();
  return image;
}

// Slot n of the file (n in 1 to 20), bypassing the cache; false without a
// file. The slot's position decides which cashier this is, so a damaged
// slot can never stand in for another one. *whole: the whole record was
// read. The caller holds tableMutex().
bool readSlot(int n, Cashier* c, bool* whole) {
  auto f = platform::File::open(CashierTable::kPath, "r+");
  if (f == nullptr) return false;
  std::string record;
  *whole = table_file::readSlot(*f, n, Cashier::kRecordSize, &record);
  record[Cashier::kNumberOffset] = static_cast<char>(n);
  c->fromRecord(record);
  return true;
}

}  // namespace

bool Cashier::isValid() const {
  return number >= 1 && number <= CashierTable::kSlots && password != 0 && rights != 0 &&
         !name.empty();
}

std::string Cashier::toRecord() const {
  std::string r(kRecordSize, '\0');
  r[kNumberOffset] = static_cast<char>(number);
  coding::storeU16(r, kRightsOffset, rights);
  coding::storeU32(r, kPasswordOffset, password);
  table_file::putName(r, kNameOffset, name, kMaxName);
  return r;
}

bool Cashier::fromRecord(const std::string& record) {
  if (record.size() != kRecordSize) return false;
  const uint8_t n = coding::loadU8(record, kNumberOffset);
  if (n < 1 || n > CashierTable::kSlots) return false;
  number = n;
  rights = coding::loadU16(record, kRightsOffset);
  password = coding::loadU32(record, kPasswordOffset);
  name = table_file::nameField(record, kNameOffset, kMaxName);  // the last byte never counts
  return true;
}

uint32_t CashierTable::initialAdminPassword() { return FISCAL_ADMIN_PASSWORD; }

Cashier CashierTable::defaultCashier(int n) {
  static const std::string kAdminName = cp866::fromUtf8("ЦТО");
  Cashier c;
  c.number = static_cast<uint8_t>(n);
  if (n == Cashier::kAdministrator) {
    c.rights = Cashier::kAdministratorRights;
    c.name = kAdminName;
    c.password = initialAdminPassword();
  }
  return c;
}

void CashierTable::ensureFile() {
  std::lock_guard<std::mutex> lock(tableMutex());
  const int64_t size = platform::fileSize(kPath);
  if (size < 0) {
    table_file::writeNew(kPath, defaultImage());
    return;
  }
  if (static_cast<uint64_t>(size) >= kFileSize) return;
  // Only the missing tail is written: the slots (and the part of a slot)
  // already there stay as they are.
  auto f = platform::File::open(kPath, "r+");
  if (f == nullptr) return;
  if (f->writeAt(static_cast<uint64_t>(size), defaultImage().substr(static_cast<size_t>(size))))
    f->sync();
}

bool CashierTable::read(int n, Cashier* out) {
  std::lock_guard<std::mutex> lock(tableMutex());
  if (n < 1 || n > kSlots) return false;
  Cashier c;
  bool whole = false;
  if (!readSlot(n, &c, &whole)) return false;
  *out = c;
  return whole;
}

bool CashierTable::save(const Cashier& c) {
  std::lock_guard<std::mutex> lock(tableMutex());
  if (c.number < 1 || c.number > kSlots) return false;
  if (!table_file::writeSlot(kPath, c.number, c.toRecord())) return false;
  cache()[c.number] = c;
  return true;
}

bool CashierTable::authenticate(int n, uint32_t password, Cashier* out) {
  std::lock_guard<std::mutex> lock(tableMutex());
  Cashier c;
  auto it = cache().find(n);
  if (it != cache().end()) {
    c = it->second;
  } else {
    if (n < 1 || n > kSlots) return false;
    bool whole = false;
    if (!readSlot(n, &c, &whole) || !whole) return false;
    cache()[n] = c;
  }
  if (password != c.password) return false;
  *out = c;
  return c.isValid();
}

void CashierTable::clearCache() {
  std::lock_guard<std::mutex> lock(tableMutex());
  cache().clear();
}
