// What a point-of-sale program sends a register, without a test framework:
// the command codes and status flags the tests use, payments, operation
// items and the registration items of a fiscalization, built with the host
// library (used by the integration tests and the soak).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cp866.h"
#include "records.h"
#include "support/bytes.h"
#include "support/host_data.h"
#include "values.h"

namespace regtest {

// Command codes used by the tests.
enum : uint8_t {
  kCancel = 0x06,
  kAddItem = 0x07,
  kOpenFiscalization = 0x08,
  kCloseFiscalization = 0x09,
  kReadClock = 0x03,
  kSetClock = 0x04,
  kReadShiftState = 0x10,
  kOpenShift = 0x11,
  kCloseShiftOpening = 0x12,
  kOpenZ = 0x13,
  kCloseZ = 0x14,
  kOpenReceipt = 0x15,
  kCloseReceipt = 0x16,
  kOpenArchiveClose = 0x18,
  kCloseArchiveClose = 0x19,
  kReadStatus = 0x30,
  kShiftCounters = 0x36,
  kRegCounters = 0x37,
  kGrossTotals = 0x38,
  kSectionTotals = 0x39,
  kControlTape = 0x3A,
  kFactoryNumber = 0x3F,
  kWriteSetting = 0x41,
  kReadRegistrationTag = 0x44,
  kOpenDeposit = 0xA2,
  kCloseDeposit = 0xA3,
  kOpenPayout = 0xA4,
  kClosePayout = 0xA5,
  kDocumentState = 0xB0,
  kReport = 0xB1,
  kCopy = 0xB2,
  kPaperStatus = 0xC0,
};

// Status flags.
enum : uint16_t {
  kFlagMedium = 0x0001,
  kFlagFiscalized = 0x0002,
  kFlagShiftOpen = 0x0008,
  kFlagArchiveReady = 0x0010,
  kFlagArchiveClosed = 0x0020,
  kFlagPrinterSilent = 0x1000,
  kFlagPaperLow = 0x2000,
  kFlagPaperOut = 0x4000,
};

constexpr uint8_t kSale = 0, kPurchase = 1, kSaleReturn = 2;

using ::u16;
using ::u32;
using ::u64;

using ::auth;

// Payment data of command 22: cash and card in kopecks.
inline std::string payment(int64_t cash, int64_t card) {
  return u64(static_cast<uint64_t>(cash)) + u64(static_cast<uint64_t>(card));
}

// One receipt operation item (tag 11059) with the tax number (1 unless
// given), section 1.
inline std::string item(const std::string& nameUtf8, int64_t priceKopecks, uint64_t quantity = 1,
                        uint8_t tax = 1) {
  frhost::ReceiptItemText s;
  s.name = cp866::fromUtf8(nameUtf8);
  s.price = priceKopecks;
  s.quantity.mantissa = quantity;
  s.quantity.digits = 0;
  s.tax = tax;
  return frhost::receiptItem(s);
}

inline std::string textItem(uint16_t tag, const std::string& utf8) {
  return frhost::tlvItem(tag, cp866::fromUtf8(utf8));
}

// A tax definition: number 1..5, kind (0 none, 1 included, 2 on top),
// rate in hundredths of a percent, name.
inline frhost::TaxEntry taxEntry(uint8_t number, uint8_t kind, uint16_t rate,
                                 const std::string& nameUtf8) {
  frhost::TaxEntry tax;
  tax.number = number;
  tax.kind = kind;
  tax.rate = rate;
  tax.name = cp866::fromUtf8(nameUtf8);
  return tax;
}

// The registration fields sent before closing a fiscalization; tax 1 is
// 20 % included unless other taxes are given.
inline std::vector<std::string> registrationItems(
    const std::string& userName = "ООО Ромашка",
    const std::vector<frhost::TaxEntry>& taxes = {taxEntry(1, 1, 2000, "НДС 20%")}) {
  std::vector<std::string> items = {textItem(11048, userName), textItem(11187, "Магазин у дома"),
                                    textItem(11009, "г. Москва, ул. Ленина, 1")};
  for (const frhost::TaxEntry& t : taxes) items.push_back(frhost::taxItem(t));
  return items;
}
// Closing data of a fiscalization: taxpayer number, registration number.
inline std::string registrationNumbers() {
  return std::string("7701234567") + std::string(2, '\0') + std::string("0001234567890123");
}

}  // namespace regtest
