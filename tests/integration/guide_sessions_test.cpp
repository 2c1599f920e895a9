// The sessions of docs/protocol.md (sections 11 and 17) sent to a new
// fiscal-sim register in their order, with its power cut where a session
// has one: every answer must be the one the guide shows,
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
    case 0x34:
      range(29 + 4, 8);  // the recorded closing answer's fiscal sign, time
      break;
    default:
      break;
  }
  return own;
}

// The line in a session where the power fails and the register starts
// again on the same device.
constexpr const char* kPowerCut = "    (power cut: the register starts again)";

TEST(GuideSessions, EveryAnswerIsTheRegistersOwn) {
  if (FISCAL_ADMIN_PASSWORD != 30u) GTEST_SKIP() << "the sessions use the default password 30";
  const std::string section = guideSection(guideText(), "## 11. ");
  ASSERT_FALSE(section.empty()) << "no section 11 in docs/protocol.md";
  // Section 17 goes on from the register section 11 leaves.
  const std::string after = guideSection(guideText(), "## 17. ");
  ASSERT_FALSE(after.empty()) << "no section 17 in docs/protocol.md";
  // The sessions in parts between power cuts.
  std::vector<std::vector<std::string>> parts(1);
  size_t count = 0;
  for (const std::string& text : {section, after}) {
    size_t from = 0;
    for (;;) {
      const size_t cut = text.find(std::string("\n") + kPowerCut + "\n", from);
      for (const std::string& g : hexGroups(text.substr(from, cut == std::string::npos ? cut : cut - from)))
        ASSERT_TRUE(splitFrames(g, &parts.back()));
      if (cut == std::string::npos) break;
      parts.emplace_back();
      from = cut + 1;
    }
  }
  for (const auto& p : parts) {
    ASSERT_EQ(p.size() % 2, 0u) << "requests and answers come in pairs";
    count += p.size();
  }
  ASSERT_GE(count, 60u);
  ASSERT_GE(parts.size(), 2u);

  SimProcess sim;
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  for (size_t part = 0; part < parts.size(); ++part) {
    if (part > 0) {
      sim.kill();
      ASSERT_TRUE(sim.start()) << sim.stderrText();
    }
    const std::vector<std::string>& frames = parts[part];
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
}

}  // namespace
