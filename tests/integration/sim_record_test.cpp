// fiscal-sim --record FILE and frctl replay FILE: a session recorded on one
// register replays on a fresh one, and a difference is named with its line.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/frctl_support.h"
#include "replay.h"
#include "support/host_file.h"
#include "support/loopback_port.h"
#include "support/register_session.h"
#include "support/tcp_host.h"
#include "values.h"

using namespace regtest;

namespace {

frhost::Recording readRecordingFile(const std::string& path) {
  std::ifstream in(path);
  frhost::Recording r;
  std::string error;
  EXPECT_TRUE(frhost::readRecording(in, &r, &error)) << error;
  return r;
}

// A short day recorded on a register: requests with answers, a resend, a
// frame with a bad CRC.
std::string recordDay(const std::string& file) {
  RegisterSession r;
  if (!r.start({"--record", file})) return "";
  r.setUp();
  r.openShift();
  EXPECT_EQ(r.receipt(kSale, {item("Хлеб", 4500, 2)}, 10000, 0).result, 0);
  SimProcess::Answer a;
  EXPECT_TRUE(r.sim().sendRaw("\x05") && r.sim().readAnswer(&a));
  std::string bad = SimProcess::requestFrame(0x33, 77, "");
  bad.back() ^= 0x01;
  EXPECT_TRUE(r.sim().sendRaw(bad) && r.sim().readAnswer(&a));
  EXPECT_EQ(a.result, 9);
  r.status();
  r.shift();
  EXPECT_EQ(r.rc(0x32), 0);  // the device key: a register's own
  return r.dir();
}

TEST(RecordReplay, ADayRecordedReplaysOnAFreshRegisterOnly) {
  TempDir tmp;
  const std::string file = tmp.path() + "/day.jsonl";
  ASSERT_FALSE(recordDay(file).empty());
  const frhost::Recording rec = readRecordingFile(file);
  size_t requests = 0, answers = 0, resends = 0;
  for (const frhost::RecordedFrame& f : rec.frames) {
    (f.request ? requests : answers) += 1;
    if (f.request && f.bytes == "\x05") ++resends;
  }
  EXPECT_EQ(rec.starts, 1u);
  EXPECT_EQ(requests, answers) << "one answer to each request";
  EXPECT_EQ(resends, 1u);
  EXPECT_GE(requests, 15u);
  for (size_t i = 1; i < rec.frames.size(); ++i) EXPECT_LE(rec.frames[i - 1].t, rec.frames[i].t);

  SimProcess fresh;
  ASSERT_TRUE(fresh.start()) << fresh.stderrText();
  fresh.closeHost();
  const ToolRun same = runFrctl({"--port", fresh.hostPath(), "replay", file});
  EXPECT_EQ(same.exit, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("replayed " + std::to_string(requests) + " requests"), std::string::npos) << same.out;

  // Once more on the same register: the factory number is set already.
  const ToolRun again = runFrctl({"--port", fresh.hostPath(), "--json", "replay", file});
  EXPECT_EQ(again.exit, 1) << again.out << again.err;
  size_t factoryAnswer = 0;
  for (size_t i = 0; i + 1 < rec.frames.size() && factoryAnswer == 0; ++i) {
    if (rec.frames[i].request && rec.frames[i].bytes.size() > 3 && rec.frames[i].bytes[3] == 0x3F)
      factoryAnswer = rec.frames[i + 1].line;
  }
  EXPECT_NE(again.err.find("line " + std::to_string(factoryAnswer) + ": the answer to command 0x3F differs: the result"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.out.find("\"error\":\"difference\""), std::string::npos) << again.out;
}

// Only the register's own bytes may differ: a changed byte elsewhere in a
// recorded answer is the first difference, named with its line.
TEST(RecordReplay, AChangedAnswerIsNamed) {
  TempDir tmp;
  const std::string file = tmp.path() + "/day.jsonl";
  ASSERT_FALSE(recordDay(file).empty());
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // The answer to the shift opening's close: its shift number (data byte 12).
  size_t changed = 0;
  for (size_t i = 0; i + 1 < lines.size() && changed == 0; ++i) {
    if (lines[i].find("\"hex\":\"040500120") != std::string::npos) changed = i + 1;  // close shift opening
  }
  ASSERT_NE(changed, 0u);
  const size_t at = lines[changed].find("\"hex\":\"") + 7 + 2 * (8 + 12);
  lines[changed][at + 1] = lines[changed][at + 1] == '9' ? '8' : '9';
  {
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& l : lines) out << l << "\n";
  }
  SimProcess fresh;
  ASSERT_TRUE(fresh.start()) << fresh.stderrText();
  fresh.closeHost();
  const ToolRun r = runFrctl({"--port", fresh.hostPath(), "replay", file});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("line " + std::to_string(changed + 1) + ": the answer to command 0x12 differs: data byte 12"),
            std::string::npos)
      << r.err;
}

// --speed keeps the recorded pauses between requests, divided by X.
TEST(RecordReplay, SpeedKeepsThePausesDivided) {
  TempDir tmp;
  const std::string file = tmp.path() + "/paced.jsonl";
  {
    std::ofstream out(file);
    for (int i = 0; i < 2; ++i) {
      const std::string t = std::to_string(100 + i);  // one second apart
      out << "{\"t\":" << t << ",\"dir\":\"request\",\"hex\":\""
          << frhost::toHex(SimProcess::requestFrame(0x33, 90 + i, ""), "") << "\"}\n"
          << "{\"t\":" << t << ".01,\"dir\":\"answer\",\"hex\":\""
          << frhost::toHex(SimProcess::wrap(bytes({0, 90 + i, 0, 0, 0, 0, 0, 7})), "") << "\"}\n";
    }
  }
  SimProcess sim;
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  sim.closeHost();
  const auto start = std::chrono::steady_clock::now();
  const ToolRun r = runFrctl({"--port", sim.hostPath(), "replay", file, "--speed", "4"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(runFrctl({"--port", sim.hostPath(), "replay", file, "--speed", "0"}).exit, 2);
}

// A recording goes on over a power cut, and a bad file is a usage error
// that names its line.
TEST(RecordReplay, RecordingGoesOnOverAPowerCut) {
  TempDir tmp;
  const std::string file = tmp.path() + "/cut.jsonl";
  struct sockaddr_in a {};
  ASSERT_NO_FATAL_FAILURE(freeLoopbackPort(&a));
  const int port = ntohs(a.sin_port);
  RegisterSession r;
  ASSERT_TRUE(r.start({"--record", file, "--host-tcp", std::to_string(port), "--fault", "power-cut@after:63:1"}));
  TcpHost tcp(port);
  ASSERT_TRUE(tcp.attach(r.sim()));
  EXPECT_EQ(r.admin(kFactoryNumber, "0123456789").result, 0);
  ASSERT_TRUE(tcp.attach(r.sim())) << r.sim().stderrText();
  r.fiscalize();
  r.kill();
  const frhost::Recording rec = readRecordingFile(file);
  EXPECT_EQ(rec.starts, 2u);
  bool sawFactory = false, sawFiscalization = false;
  for (const frhost::RecordedFrame& f : rec.frames) {
    if (!f.request || f.bytes.size() < 4) continue;
    sawFactory = sawFactory || f.bytes[3] == 0x3F;
    sawFiscalization = sawFiscalization || f.bytes[3] == 0x09;
  }
  EXPECT_TRUE(sawFactory && sawFiscalization) << readHostFile(file);

  std::ofstream(file, std::ios::app) << "{\"t\":1,\"dir\":\"answer\",\"hex\":\"0405\"}\n";
  const ToolRun bad = runFrctl({"--port", tmp.path() + "/none", "replay", file});
  EXPECT_EQ(bad.exit, 2);
  EXPECT_NE(bad.err.find("line " + std::to_string(rec.frames.back().line + 1) + ": the answer is not one whole frame"),
            std::string::npos)
      << bad.err;
}

}  // namespace
