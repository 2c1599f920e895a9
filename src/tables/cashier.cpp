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
  r.replace(kNameOffset, name.size() > kMaxName ? kMaxName : name.size(), name, 0, kMaxName);
  return r;
}

bool Cashier::fromRecord(const std::string& record) {
  if (record.size() != kRecordSize) return false;
  const uint8_t n = coding::loadU8(record, kNumberOffset);
  if (n < 1 || n > CashierTable::kSlots) return false;
  number = n;
  rights = coding::loadU16(record, kRightsOffset);
  password = coding::loadU32(record, kPasswordOffset);
  // The name ends at the first zero byte; the last byte never counts.
  const std::string field = record.substr(kNameOffset, kMaxName);
  name = field.substr(0, field.find('\0'));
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
  if (f == nullptr || !f->seek(static_cast<uint64_t>(size))) return;
  const std::string tail = defaultImage().substr(static_cast<size_t>(size));
  if (f->write(tail) == tail.size()) f->flush();
}

bool CashierTable::read(int n, Cashier* out) {
  std::lock_guard<std::mutex> lock(tableMutex());
  if (n < 1 || n > kSlots) return false;
  auto f = platform::File::open(kPath, "r+");
  if (f == nullptr) return false;
  std::string record;
  const bool whole = table_file::readSlot(*f, n, Cashier::kRecordSize, &record);
  // The slot's position decides which cashier this is.
  record[Cashier::kNumberOffset] = static_cast<char>(n);
  Cashier c;
  c.fromRecord(record);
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
    auto f = platform::File::open(kPath, "r+");
    if (f == nullptr) return false;
    std::string record;
    if (!table_file::readSlot(*f, n, Cashier::kRecordSize, &record)) return false;
    // Cached under the slot's number, whatever the record's first byte
    // says, so a damaged slot can never stand in for another cashier.
    record[Cashier::kNumberOffset] = static_cast<char>(n);
    c.fromRecord(record);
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
