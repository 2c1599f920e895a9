#include "check_platform.h"

#include <ctime>

#include "storage/device_memory.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"

namespace fcheck {
namespace {
// A name that no file has: the fixed paths the verifier has no file for.
constexpr const char* kNowhere = "/nonexistent/fiscal-check/none";
}  // namespace

CheckPlatform::CheckPlatform(std::string archive, std::string storage, std::string eeprom) {
  const std::string lock = storage.empty() ? std::string() : storage + ".LOCK";
  // The technician's file that declares a shift lost lies beside it too.
  const size_t slash = storage.rfind('/');
  paths_[InternalStorage::kLostShiftPath] =
      storage.empty() ? std::string()
                      : storage.substr(0, slash == std::string::npos ? 0 : slash + 1) + "LOST.SHIFT";
  paths_[DocumentArchive::kPath] = std::move(archive);
  paths_[InternalStorage::kPath] = std::move(storage);
  paths_[InternalStorage::kLockPath] = lock;
  paths_[device_memory::kPath] = std::move(eeprom);
}

void CheckPlatform::setOverride(const std::string& fixedPath, const std::string& hostPath) {
  if (hostPath.empty()) {
    overrides_.erase(fixedPath);
  } else {
    overrides_[fixedPath] = hostPath;
  }
}

std::string CheckPlatform::realPath(const std::string& fixedPath) {
  auto o = overrides_.find(fixedPath);
  if (o != overrides_.end()) return o->second;
  auto p = paths_.find(fixedPath);
  if (p == paths_.end() || p->second.empty()) return kNowhere;
  return p->second;
}

int64_t CheckPlatform::now() { return static_cast<int64_t>(std::time(nullptr)); }

int CheckPlatform::runShell(const std::string& /*line*/) { return 1; }

}  // namespace fcheck
