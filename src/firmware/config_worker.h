// Configuration commands of the host: reference table entries (1, 2), the
// clock (3, 4), register settings (64, 65) and printer settings (193, 194).
// Built for one command and dropped; no state; core thread only. A refused
// command changes nothing and answers without data (command 2 returns the
// entry bytes it received).
#pragma once

#include <string>

#include "firmware/base_worker.h"
#include "core/transaction.h"

class ConfigWorker : public BaseWorker {
 public:
  // Table kinds of commands 1 and 2.
  static constexpr uint8_t kKindCashier = 1;
  static constexpr uint8_t kKindSection = 2;
  static constexpr uint8_t kKindDiscount = 3;

  // Runs the handler of the transaction's code (10 for a code it lacks).
  CoreApiResult execute(const CoreTransaction& t);

  CoreApiResult readEntry(const std::string& data);            // 1
  CoreApiResult writeEntry(const std::string& data);           // 2
  CoreApiResult readClock(const std::string& data);            // 3
  CoreApiResult setClock(const std::string& data);             // 4
  CoreApiResult readSetting(const std::string& data);          // 64
  CoreApiResult writeSetting(const std::string& data);         // 65
  CoreApiResult readPrinterSettingCmd(const std::string& data);   // 193
  CoreApiResult writePrinterSettingCmd(const std::string& data);  // 194

  // The shell line that sets the system and hardware clocks to t.
  static std::string clockCommand(int64_t t);
};
