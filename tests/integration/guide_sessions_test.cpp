// The sessions of docs/protocol.md (sections 11 and 17) are recordings of
// the host line: replayed to a new fiscal-sim register in their order, with
// the code of frctl replay and the register cut and started again where a
// session has a power cut, every answer must be the one the guide shows,
// byte for byte, except the fiscal signs and times, which are the run's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replay.h"
#include "support/guide_frames.h"
#include "support/sim_process.h"
#include "transport.h"

namespace {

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
  size_t frame = 0;  // frames before the part, for the messages
  for (size_t part = 0; part < parts.size(); ++part) {
    frhost::Recording session;
    for (size_t i = 0; i < parts[part].size(); ++i) {
      frhost::RecordedFrame f;
      f.request = i % 2 == 0;
      f.bytes = parts[part][i];
      f.line = frame + i + 1;  // the frame's place in the sessions
      session.frames.push_back(f);
    }
    frame += parts[part].size();
    // The first start makes the device; a later one is the power cut.
    ASSERT_TRUE(sim.start()) << sim.stderrText();
    sim.closeHost();
    std::string error;
    std::unique_ptr<frhost::Transport> line = frhost::openSerial(sim.hostPath(), &error);
    ASSERT_TRUE(line) << error;
    frhost::ReplayOptions options;
    options.timeoutMs = 20000;
    const frhost::ReplayOutcome r = frhost::replay(*line, session, options);
    EXPECT_TRUE(r.same) << "part " << part + 1 << ", frame " << r.difference;
    EXPECT_EQ(r.answers, parts[part].size() / 2);
  }
}

}  // namespace
