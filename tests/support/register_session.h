// A point-of-sale program's view of a fiscal-sim register: commands with
// the administrator's authorisation, the registration items, receipt items
// and payments built with the host library, the status and shift records
// decoded, and the paper read back from the built-in printer.
//
//   RegisterSession r;
//   ASSERT_TRUE(r.start());
//   r.setUp();                      // factory number and fiscalization
//   EXPECT_EQ(r.rc(0x11, r.auth()), 0);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/cp866.h"
#include "escpos.h"
#include "printer_emulator.h"
#include "records.h"
#include "support/bytes.h"
#include "support/host_data.h"
#include "support/sim_process.h"
#include "values.h"

namespace regtest {

using Answer = SimProcess::Answer;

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

class RegisterSession {
 public:
  SimProcess& sim() { return sim_; }
  const std::string& dir() const { return sim_.dir(); }

  bool start(const std::vector<std::string>& options = {}) {
    const bool ok = sim_.start(options);
    if (!ok) ADD_FAILURE() << "fiscal-sim did not start: " << sim_.stderrText();
    return ok;
  }
  void kill() { sim_.kill(); }

  // One command; a missing or foreign answer fails the test and gives
  // result 0xFF (no such code is ever answered).
  Answer call(uint8_t code, const std::string& data = std::string(), int timeoutMs = 20000) {
    Answer a;
    const uint32_t id = ++id_;
    if (!sim_.request(code, id, data, &a, timeoutMs)) {
      ADD_FAILURE() << "no answer to command " << int(code);
      a = Answer();
      a.result = 0xFF;
      return a;
    }
    EXPECT_EQ(a.id, id) << "command " << int(code);
    return a;
  }
  int rc(uint8_t code, const std::string& data = std::string()) { return call(code, data).result; }
  // An authorised command by the administrator.
  Answer admin(uint8_t code, const std::string& rest = std::string()) { return call(code, auth() + rest); }

  frhost::StatusRecord status() {
    const Answer a = call(kReadStatus);
    frhost::StatusAnswer s;
    EXPECT_TRUE(frhost::decodeStatusAnswer(a.data, &s)) << a.data.size();
    return s.status;
  }
  uint16_t flags() { return status().flags; }
  frhost::ShiftState shift() {
    const Answer a = call(kReadShiftState);
    frhost::ShiftState s;
    EXPECT_TRUE(frhost::decodeShiftState(a.data, &s)) << a.data.size();
    return s;
  }
  frhost::Counters cycleCounters(uint8_t code) {
    const Answer a = call(code);
    frhost::Counters c;
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(frhost::decodeCycleCounters(a.data, &c));
    return c;
  }

  // Factory number, then a fiscalization with the registration fields.
  void setUp() {
    ASSERT_EQ(admin(kFactoryNumber, "0123456789").result, 0);
    fiscalize();
  }
  Answer fiscalize(const std::string& userName = "ООО Ромашка") {
    return fiscalize(registrationItems(userName));
  }
  Answer fiscalize(const std::vector<std::string>& items) {
    EXPECT_EQ(admin(kOpenFiscalization).result, 0);
    for (const std::string& i : items) EXPECT_EQ(rc(kAddItem, i), 0);
    const Answer a = call(kCloseFiscalization, registrationNumbers());
    EXPECT_EQ(a.result, 0);
    return a;
  }
  Answer openShift() {
    EXPECT_EQ(admin(kOpenShift).result, 0);
    const Answer a = call(kCloseShiftOpening);
    EXPECT_EQ(a.result, 0);
    return a;
  }
  Answer closeShift() {
    EXPECT_EQ(admin(kOpenZ).result, 0);
    const Answer a = call(kCloseZ);
    EXPECT_EQ(a.result, 0);
    return a;
  }
  // A receipt of the given items, closed with cash and card.
  Answer receipt(uint8_t type, const std::vector<std::string>& items, int64_t cash, int64_t card) {
    EXPECT_EQ(admin(kOpenReceipt, std::string(1, static_cast<char>(type))).result, 0);
    for (const std::string& i : items) EXPECT_EQ(rc(kAddItem, i), 0);
    const Answer a = call(kCloseReceipt, payment(cash, card));
    EXPECT_EQ(a.result, 0);
    return a;
  }
  Answer cash(bool deposit, int64_t amount) {
    EXPECT_EQ(admin(deposit ? kOpenDeposit : kOpenPayout).result, 0);
    const Answer a = call(deposit ? kCloseDeposit : kClosePayout, u64(static_cast<uint64_t>(amount)));
    EXPECT_EQ(a.result, 0);
    return a;
  }

  // The paper: receipts between cuts (complete up to the last paper query).
  std::vector<std::vector<sim::PaperLine>> receipts() const { return sim::printedReceipts(dir()); }
  // All printed text lines, in order.
  std::vector<std::string> lines() const {
    return sim::texts(sim::readPaper(dir() + "/printer/raw.bin"));
  }
  size_t lineCount() const { return lines().size(); }
  std::vector<std::string> linesFrom(size_t first) const {
    const std::vector<std::string> all = lines();
    return first < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(first), all.end())
                              : std::vector<std::string>();
  }
  void setPaper(const std::string& state) { ASSERT_TRUE(sim_.setPaper(state)); }

 private:
  SimProcess sim_;
  uint32_t id_ = 0x1000;
};

// Lines with the blanks around tab padding squeezed to one: "ИТОГ 100.00".
inline std::string squeezed(const std::string& line) {
  std::string out;
  bool blank = false;
  for (char c : line) {
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& l : lines)
    if (squeezed(l) == wanted) return true;
  return false;
}
inline size_t findLine(const std::vector<std::string>& lines, const std::string& wanted, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (squeezed(lines[i]) == wanted) return i;
  return std::string::npos;
}

// Some line begins with prefix (blanks squeezed).
inline bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (squeezed(l).compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace regtest
