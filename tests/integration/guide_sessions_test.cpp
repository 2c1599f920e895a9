// The sessions of docs/protocol.md (section 11) sent to a new fiscal-sim
// register in their order: every answer must be the one the guide shows,
// byte for byte, except the fiscal signs and times, which are the run's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/coding.h"
#include "support/guide_frames.h"
#include "support/sim_process.h"

namespace {

// Offsets in an answer frame (start byte 0, LEN 1-2, RESULT 3, ID 4-7, data
// from 8) that carry the run's own fiscal sign or time.
std::set<size_t> ownBytes(uint8_t cmd) {
  std::set<size_t> own;
  auto range = [&own](size_t dataFrom, size_t n) {
    for (size_t i = 0; i < n; ++i) own.insert(8 + dataFrom + i);
  };
  switch (cmd) {
    case 0x09: case 0x12: case 0x14: case 0x16: case 0x19: case 0xA3: case 0xA5:
      range(4, 8);  // fiscal sign, time
      break;
    case 0x30:
      range(10 + 10, 4);  // after the factory number: time of the last document
      break;
    case 0x10:
      range(5 + 4, 4);  // opening time in the shift record
      break;
    default:
      break;
  }
  return own;
}

TEST(GuideSessions, EveryAnswerIsTheRegistersOwn) {
  if (FISCAL_ADMIN_PASSWORD != 30u) GTEST_SKIP() << "the sessions use the default password 30";
  const std::string section = guideSection(guideText(), "## 11. ");
  ASSERT_FALSE(section.empty()) << "no section 11 in docs/protocol.md";
  std::vector<std::string> frames;
  for (const std::string& g : hexGroups(section)) ASSERT_TRUE(splitFrames(g, &frames));
  ASSERT_GE(frames.size(), 40u);
  ASSERT_EQ(frames.size() % 2, 0u) << "requests and answers come in pairs";

  SimProcess sim;
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  for (size_t i = 0; i < frames.size(); i += 2) {
    const std::string& request = frames[i];
    const std::string& shown = frames[i + 1];
    const uint8_t cmd = static_cast<uint8_t>(request[3]);
    SimProcess::Answer a;
    ASSERT_TRUE(sim.sendRaw(request) && sim.readAnswer(&a, 20000)) << "command " << int(cmd);
    ASSERT_EQ(a.raw.size(), shown.size()) << "answer to command " << int(cmd);
    const std::set<size_t> own = ownBytes(cmd);
    for (size_t b = 0; b + 2 < shown.size(); ++b) {
      if (own.count(b) != 0) continue;
      EXPECT_EQ(static_cast<uint8_t>(a.raw[b]), static_cast<uint8_t>(shown[b]))
          << "byte " << b << " of the answer to command " << int(cmd) << ", id "
          << coding::loadU32(request, 4);
    }
  }
}

}  // namespace
