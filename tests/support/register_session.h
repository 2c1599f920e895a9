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
#include "support/register_data.h"
#include "support/sim_process.h"
#include "values.h"

namespace regtest {

using Answer = SimProcess::Answer;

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
