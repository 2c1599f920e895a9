// Base of the command workers: cashier authorisation at the front of an
// authorised command, and the firmware build time.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "tables/cashier.h"

class BaseWorker {
 public:
  // Cashier number (1) and password (4, little-endian) open every
  // authorised command's data.
  static constexpr size_t kAuthSize = 1 + 4;

  virtual ~BaseWorker() = default;

  // 19 for fewer than 5 bytes or a cashier number outside 1..20; 18 for an
  // unknown cashier, a wrong password or a cashier not enabled; 0 with the
  // cashier and the data after the 5 bytes otherwise.
  static ResultCode authorize(const std::string& data, Cashier* cashier, std::string* rest);

  // True when t is not before the last document's time nor the build time,
  // and within what a document stores (32-bit seconds).
  static bool timeNotBefore(int64_t t);

  // "Aug 10 2022 10:05:36" as local time, seconds since the epoch.
  static int64_t buildTime();
};
