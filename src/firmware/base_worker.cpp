/*
 * Authenticates the cashier at the front of a command's data and judges whether a clock reading
 * may date a document, with the build time as the lowest limit.
 */
#include "firmware/base_worker.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "core/coding.h"
#include "core/status.h"

namespace {

int64_t parseBuildTime() {
  std::tm tm{};
  if (strptime("Aug 10 2022 10:05:36", "%b %d %Y %H:%M:%S", &tm) == nullptr) return 0;
  // Lets mktime work out daylight saving; the zeroed field would claim standard time.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

// Computed once, before main.
const int64_t kBuildTime = parseBuildTime();

}  // namespace

int64_t BaseWorker::buildTime() { return kBuildTime; }

ResultCode BaseWorker::authorize(const std::string& data, Cashier* cashier, std::string* rest) {
  if (data.size() < kAuthSize) return RES_AUTH_FORMAT;
  const int number = static_cast<uint8_t>(data[0]);
  if (number < 1 || number > CashierTable::kSlots) return RES_AUTH_FORMAT;
  const uint32_t password = coding::loadU32(data, 1);
  // Filled locally, so a refused command leaves the caller's cashier and rest untouched.
  Cashier c;
  if (!CashierTable::authenticate(number, password, &c)) return RES_AUTH_FAILED;
  if (cashier != nullptr) *cashier = c;
  // Exactly 5 bytes of data give an empty rest.
  if (rest != nullptr) *rest = data.substr(kAuthSize);
  return RES_OK;
}

bool BaseWorker::timeNotBefore(int64_t t) {
  // A document stores its time in 32 bits: a later clock would store a date
  // decades before the last document's.
  if (t > static_cast<int64_t>(UINT32_MAX)) return false;
  // An equal time passes, so two documents may share one second.
  return t >= std::max<int64_t>(FrStatus::lastDocTime(), buildTime());
}
