// The sessions of docs/protocol.md (section 11) are recordings of the host
// line: replayed to a new fiscal-sim register with the code of frctl
// replay, every answer must be the one the guide shows, byte for byte,
// except the fiscal signs and times, which are the run's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replay.h"
#include "support/guide_frames.h"
#include "support/sim_process.h"
#include "transport.h"

namespace {

TEST(GuideSessions, EveryAnswerIsTheRegistersOwn) {
  if (FISCAL_ADMIN_PASSWORD != 30u) GTEST_SKIP() << "the sessions use the default password 30";
  const std::string section = guideSection(guideText(), "## 11. ");
  ASSERT_FALSE(section.empty()) << "no section 11 in docs/protocol.md";
  std::vector<std::string> frames;
  for (const std::string& g : hexGroups(section)) ASSERT_TRUE(splitFrames(g, &frames));
  ASSERT_GE(frames.size(), 40u);
  ASSERT_EQ(frames.size() % 2, 0u) << "requests and answers come in pairs";
  frhost::Recording session;
  for (size_t i = 0; i < frames.size(); ++i) {
    frhost::RecordedFrame f;
    f.request = i % 2 == 0;
    f.bytes = frames[i];
    f.line = i + 1;  // the frame's place in the section
    session.frames.push_back(f);
  }

  SimProcess sim;
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  sim.closeHost();
  std::string error;
  std::unique_ptr<frhost::Transport> line = frhost::openSerial(sim.hostPath(), &error);
  ASSERT_TRUE(line) << error;
  frhost::ReplayOptions options;
  options.timeoutMs = 20000;
  const frhost::ReplayOutcome r = frhost::replay(*line, session, options);
  EXPECT_TRUE(r.same) << "frame " << r.difference;
  EXPECT_EQ(r.answers, frames.size() / 2);
}

}  // namespace
