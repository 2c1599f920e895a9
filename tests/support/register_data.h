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

// One receipt operation item (tag 11059) with tax 1, section 1.
inline std::string item(const std::string& nameUtf8, int64_t priceKopecks, uint64_t quantity = 1) {
  frhost::ReceiptItemText s;
  s.name = cp866::fromUtf8(nameUtf8);
  s.price = priceKopecks;
  s.quantity.mantissa = quantity;
  s.quantity.digits = 0;
  s.tax = 1;
  return frhost::receiptItem(s);
}

inline std::string textItem(uint16_t tag, const std::string& utf8) {
  return frhost::tlvItem(tag, cp866::fromUtf8(utf8));
}

// The registration fields sent before closing a fiscalization.
inline std::vector<std::string> registrationItems(const std::string& userName = "ООО Ромашка") {
  frhost::TaxEntry tax;
  tax.number = 1;
  tax.kind = 1;
  tax.rate = 2000;
  tax.name = cp866::fromUtf8("НДС 20%");
  return {textItem(11048, userName), textItem(11187, "Магазин у дома"),
          textItem(11009, "г. Москва, ул. Ленина, 1"), frhost::taxItem(tax)};
}
// Closing data of a fiscalization: taxpayer number, registration number.
inline std::string registrationNumbers() {
  return std::string("7701234567") + std::string(2, '\0') + std::string("0001234567890123");
}

}  // namespace regtest
