// Commands to a fiscal-sim register in one call, and what it printed, for
// the integration tests that drive a whole register.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/coding.h"
#include "printer_emulator.h"
#include "support/host_data.h"
#include "support/host_file.h"
#include "support/sim_process.h"

namespace simreg {

using Answer = SimProcess::Answer;

using ::auth;
inline std::string admin() { return auth(20, FISCAL_ADMIN_PASSWORD); }

// The printed text of each line of the last receipt, the sender's spaces
// at both ends left out, without the empty feed line before its cut.
inline std::vector<std::string> lastReceipt(const std::string& dir) {
  const auto receipts = sim::printedReceipts(dir);
  std::vector<std::string> out;
  if (receipts.empty()) return out;
  for (const std::string& t : sim::texts(receipts.back())) {
    const size_t b = t.find_first_not_of(' ');
    out.push_back(b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(' ') - b + 1));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A register on a new device; call() sends one command and returns its answer.
class SimRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()) << sim_.stderrText(); }

  Answer call(uint8_t code, const std::string& data) {
    Answer a;
    const uint32_t id = ++id_;
    if (!sim_.request(code, id, data, &a, 10000)) {
      ADD_FAILURE() << "no answer to command " << static_cast<int>(code);
      a.result = 0xFF;
      return a;
    }
    EXPECT_EQ(a.id, id);
    return a;
  }
  // The result code alone.
  int result(uint8_t code, const std::string& data) { return call(code, data).result; }

  // Power cut and start again on the same device.
  void restart() {
    sim_.kill();
    ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  }

  SimProcess sim_;
  uint32_t id_ = 1000;
};

}  // namespace simreg
