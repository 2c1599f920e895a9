#include "storage/internal_storage.h"

#include <memory>

#include "core/coding.h"
#include "platform/platform.h"
#include "storage/document_archive.h"

namespace {

constexpr const char* kRemoveStorageLine = "rm -rf /nv/STORAGE.INT && sync";
constexpr const char* kTouchLockLine = "touch /nv/STORAGE.INT.LOCK && sync";
constexpr const char* kRemoveLockLine = "rm -rf /nv/STORAGE.INT.LOCK && sync";

constexpr uint8_t kTypeFiscalization = 1;
constexpr uint8_t kTypeCloseCycle = 2;

using FilePtr = std::unique_ptr<platform::File>;

FilePtr openForReading() {
  if (!platform::exists(InternalStorage::kPath)) return nullptr;
  return platform::File::open(InternalStorage::kPath, "r");
}

uint64_t completeRecords(platform::File& f) { return f.size() / InternalStorage::kRecordSize; }

// Reads record i (0 = oldest): the descriptor, and the counters when asked.
bool readRecord(platform::File& f, uint64_t i, std::string* desc, std::string* counters) {
  const uint64_t off = i * InternalStorage::kRecordSize;
  if (!f.seek(off)) return false;
  std::string d(InternalStorage::kDescriptorSize, '\0');
  if (f.read(&d[0], d.size()) != d.size()) return false;
  if (counters != nullptr) {
    std::string c(InternalStorage::kCountersSize, '\0');
    if (f.read(&c[0], c.size()) != c.size()) return false;
    *counters = std::move(c);
  }
  if (desc != nullptr) *desc = std::move(d);
  return true;
}

uint8_t typeOf(const std::string& desc) { return coding::loadU8(desc, 0); }

}  // namespace

bool InternalStorage::storageExists() { return platform::exists(kPath); }

bool InternalStorage::removeStorage() {
  platform::runShell(kRemoveStorageLine);
  return !platform::exists(kPath);
}

bool InternalStorage::lockExists() { return platform::exists(kLockPath); }

bool InternalStorage::createLock() {
  platform::runShell(kTouchLockLine);
  return platform::exists(kLockPath);
}

bool InternalStorage::removeLock() {
  platform::runShell(kRemoveLockLine);
  return !platform::exists(kLockPath);
}

bool InternalStorage::appendRecord(const std::string* descriptor, const std::string* counters) {
  if (descriptor == nullptr || descriptor->size() != kDescriptorSize) return false;
  if (counters == nullptr && typeOf(*descriptor) != kTypeFiscalization) return false;
  if (counters != nullptr && counters->size() != kCountersSize) return false;
  FilePtr f = platform::exists(kPath) ? platform::File::open(kPath, "r+")
                                      : platform::File::open(kPath, "w+");
  if (!f) return false;
  // A record torn by a power cut is overwritten rather than kept in front
  // of every later one.
  if (!f->seek(completeRecords(*f) * kRecordSize)) return false;
  const std::string zeros(kCountersSize, '\0');
  const bool ok = f->write(*descriptor) == kDescriptorSize &&
                  f->write(counters ? *counters : zeros) == kCountersSize;
  return f->flush() && ok;
}

uint64_t InternalStorage::recordCount() {
  FilePtr f = openForReading();
  return f ? completeRecords(*f) : 0;
}

uint32_t InternalStorage::lastStoredNumber() {
  FilePtr f = openForReading();
  if (!f) return 0;
  const uint64_t n = completeRecords(*f);
  std::string d;
  if (n == 0 || !readRecord(*f, n - 1, &d, nullptr)) return 0;
  return coding::loadU32(d, 1);
}

bool InternalStorage::lastShiftClosing(std::string* descriptor) {
  if (descriptor == nullptr) return false;
  descriptor->assign(kDescriptorSize, '\0');
  FilePtr f = openForReading();
  if (!f) return false;
  for (uint64_t i = completeRecords(*f); i > 0; --i) {
    std::string d;
    if (!readRecord(*f, i - 1, &d, nullptr)) return false;
    if (typeOf(d) == kTypeCloseCycle) {
      *descriptor = d;
      break;
    }
  }
  return true;
}
