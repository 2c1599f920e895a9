/*
 * Holds a one-byte rounding setting, persisted in a file and shared in memory. Static
 * initialisation registers a callback through which Decimal asks for the rule; it leads to
 * current(), which reads the file on first use. reload() and save() swap in a new shared object.
 */
#include "tables/fr_settings.h"

#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// Guarded by sharedMutex(); replaced whole, never changed in place.
std::shared_ptr<const FrSettings>& sharedCopy() {
  static std::shared_ptr<const FrSettings> copy;
  return copy;
}

// Decimal rounding without an explicit rule follows this setting.
const bool roundingSourceSet = [] {
  // current() locks a non-recursive mutex, so code holding sharedMutex() must not start a rounding
  // that asks this source.
  Decimal::setRoundingSource([] { return FrSettings::current().rounding(); });
  return true;
}();

}  // namespace

bool FrSettings::readFile() {
  if (!platform::exists(kPath)) return false;
  uint8_t b = 0;
  auto f = platform::File::open(kPath, "r+");
  // A file that exists but cannot be opened or read counts as 0, and the method still returns
  // true.
  if (f == nullptr || f->read(&b, 1) != 1) b = 0;
  rounding_ = b;
  return true;
}

FrSettings FrSettings::current() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  auto& copy = sharedCopy();
  if (copy == nullptr) {
    FrSettings s;
    s.readFile();
    copy = std::make_shared<const FrSettings>(s);
  }
  return *copy;
}

FrSettings FrSettings::reload() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  readFile();
  sharedCopy() = std::make_shared<const FrSettings>(*this);
  return *this;
}

bool FrSettings::save() const {
  {
    auto f = platform::File::open(kPath, platform::exists(kPath) ? "r+" : "w+");
    if (f == nullptr) return false;
    if (f->write(&rounding_, 1) != 1 || !f->sync()) return false;
  }
  std::lock_guard<std::mutex> lock(sharedMutex());
  sharedCopy() = std::make_shared<const FrSettings>(*this);
  return true;
}

std::string FrSettings::get(uint8_t number) const {
  if (number != kRounding) return std::string();
  return std::string(1, static_cast<char>(rounding_));
}

bool FrSettings::set(uint8_t number, const std::string& value) {
  // Only this object changes here; current() gives the new value after a successful save().
  if (number != kRounding || value.empty()) return false;
  rounding_ = static_cast<uint8_t>(value[0]);
  return true;
}
