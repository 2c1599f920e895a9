// The host line of fiscal-sim end to end: framing, resend, frame errors,
// pieces and silences, and hosts that come and go.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "pty.h"
#include "support/bytes.h"
#include "support/host_data.h"
#include "support/loopback_port.h"
#include "support/sim_process.h"

namespace {

using Answer = SimProcess::Answer;
using Clock = std::chrono::steady_clock;

const std::string kVersion("\x00\x00\x07", 3);

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class HostLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()) << sim_.stderrText(); }

  // ReadVersion answers normally: the line is in step again.
  void expectInStep(uint32_t id) {
    Answer a;
    ASSERT_TRUE(sim_.request(0x33, id, "", &a));
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.data, kVersion);
    EXPECT_EQ(sim_.drain(150), "");
  }

  SimProcess sim_;
};

TEST(HostLineStart, ResendBeforeAndAfterAnAnswer) {
  SimProcess sim;
  ASSERT_TRUE(sim.start({}, false));
  // The first answer of a fresh register, before any request: 17, id 0.
  Answer first;
  const auto end = Clock::now() + std::chrono::seconds(15);
  bool got = false;
  while (!got && Clock::now() < end) {
    if (!sim.openHost()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    ASSERT_TRUE(sim.sendRaw(bytes({0x05})));
    got = sim.readAnswer(&first, 300);
  }
  ASSERT_TRUE(got) << sim.stderrText();
  EXPECT_EQ(first.raw, SimProcess::wrap(bytes({17, 0, 0, 0, 0})));
  sim.drain(150);  // answers to pings that were read late

  Answer version;
  ASSERT_TRUE(sim.request(0x33, 0x01020304, "", &version));
  EXPECT_EQ(version.result, 0);
  EXPECT_EQ(version.id, 0x01020304u);
  EXPECT_EQ(version.data, kVersion);
  ASSERT_TRUE(sim.sendRaw(bytes({0x05})));
  Answer again;
  ASSERT_TRUE(sim.readAnswer(&again));
  EXPECT_EQ(again.raw, version.raw);
  // Each resend is logged as a byte outside a frame.
  EXPECT_TRUE(sim.waitForOutput("<< 5 ", 2000));
}

TEST_F(HostLineTest, IdsGivenAndMade) {
  Answer a;
  ASSERT_TRUE(sim_.request(0x33, 0xFFFFFFFF, "ignored data", &a));
  EXPECT_EQ(a.id, 0xFFFFFFFFu);
  EXPECT_EQ(a.data, kVersion);

  // Id 0 and a request without id (LEN 1 and 3): the register makes one.
  ASSERT_TRUE(sim_.request(0x33, 0, "", &a));
  EXPECT_NE(a.id, 0u);
  for (const std::string& body : {bytes({0x33}), bytes({0x33, 0xAA, 0xBB})}) {
    ASSERT_TRUE(sim_.sendRaw(SimProcess::wrap(body)));
    ASSERT_TRUE(sim_.readAnswer(&a));
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.hasId);
    EXPECT_NE(a.id, 0u);
    EXPECT_EQ(a.data, kVersion);
  }
}

TEST_F(HostLineTest, CrcErrorAnswers9WithoutLogThenNextFrameNormal) {
  const size_t mark = sim_.firmwareLog().size();
  std::string bad = SimProcess::requestFrame(0x33, 77, "");
  bad[4] ^= 0x40;
  ASSERT_TRUE(sim_.sendRaw(bad));
  Answer a;
  ASSERT_TRUE(sim_.readAnswer(&a));
  EXPECT_EQ(a.raw, SimProcess::wrap(bytes({9, 0, 0, 0, 0})));
  expectInStep(78);
  EXPECT_TRUE(sim_.outputLines("read", mark).empty());
}

TEST_F(HostLineTest, LengthLimit) {
  // LEN 1024: CMD, id and 1019 bytes of data.
  Answer a;
  ASSERT_TRUE(sim_.request(0x33, 1024, std::string(1019, 'd'), &a));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.id, 1024u);

  // LEN 1025, whose body holds a good frame and resend bytes: all of it is
  // dropped, and one 11 comes after the silence.
  const size_t mark = sim_.firmwareLog().size();
  std::string inner = SimProcess::requestFrame(0x33, 5, "") + bytes({0x05, 0x05});
  std::string body = bytes({0x33, 1, 0, 0, 0}) + inner;
  body.resize(1025, '\x05');
  ASSERT_TRUE(sim_.sendRaw(SimProcess::wrap(body)));
  ASSERT_TRUE(sim_.readAnswer(&a));
  EXPECT_EQ(a.raw, SimProcess::wrap(bytes({11, 0, 0, 0, 0})));
  EXPECT_EQ(sim_.drain(300), "");
  EXPECT_TRUE(sim_.waitForOutput("read 117 0104 1025\n", 2000, mark));
  EXPECT_TRUE(sim_.outputLines("<< ", mark).empty());
  expectInStep(6);
}

TEST_F(HostLineTest, LengthZeroAnswers11) {
  ASSERT_TRUE(sim_.sendRaw(SimProcess::wrap("")));
  Answer a;
  ASSERT_TRUE(sim_.readAnswer(&a));
  EXPECT_EQ(a.raw, SimProcess::wrap(bytes({11, 0, 0, 0, 0})));
  expectInStep(1);
}

TEST_F(HostLineTest, UnknownCommandAnswers10WithItsId) {
  for (uint8_t cmd : {uint8_t{0x17}, uint8_t{0xEE}}) {
    Answer a;
    ASSERT_TRUE(sim_.request(cmd, 0xCAFE0000u + cmd, "", &a));
    EXPECT_EQ(a.result, 10);
    EXPECT_EQ(a.id, 0xCAFE0000u + cmd);
    EXPECT_EQ(a.data, "");
  }
}

TEST_F(HostLineTest, StrayBytesAreLoggedAndIgnored) {
  const size_t mark = sim_.firmwareLog().size();
  ASSERT_TRUE(sim_.sendRaw(bytes({0x00, 0xFF})));
  expectInStep(3);
  const auto lines = sim_.outputLines("<< ", mark);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("<< 0 ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("<< ff ", 0), 0u);
  // The time stamp: seconds since the epoch.
  EXPECT_GT(std::stoll(lines[1].substr(6)), 1600000000LL);
}

TEST_F(HostLineTest, FrameInPiecesIsGathered) {
  const std::string f = SimProcess::requestFrame(0x33, 0xABCD, std::string(40, 'p'));
  // Split inside LEN, then inside the body, with short gaps.
  ASSERT_TRUE(sim_.sendRaw(f.substr(0, 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(sim_.sendRaw(f.substr(2, 10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(sim_.sendRaw(f.substr(12)));
  Answer a;
  ASSERT_TRUE(sim_.readAnswer(&a));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.id, 0xABCDu);
}

TEST_F(HostLineTest, IncompleteFrameAnswers11AfterSilence) {
  const size_t mark = sim_.firmwareLog().size();
  // Command 1 with a password-like secret in its data; the last bytes never come.
  const std::string f = SimProcess::requestFrame(0x01, 0x44332211, "SECRET-PASSWORD");
  ASSERT_TRUE(sim_.sendRaw(f.substr(0, f.size() - 3)));
  const auto sent = Clock::now();
  Answer a;
  ASSERT_TRUE(sim_.readAnswer(&a));
  EXPECT_GE(msSince(sent), 100);
  EXPECT_EQ(a.raw, SimProcess::wrap(bytes({11, 0, 0, 0, 0})));
  EXPECT_TRUE(sim_.waitForOutput("read 124  20 0111223344\n", 2000, mark));
  EXPECT_EQ(sim_.firmwareLog().find("5345435245"), std::string::npos);  // "SECRE" in hex
  expectInStep(2);

  // The length field itself left incomplete.
  ASSERT_TRUE(sim_.sendRaw(bytes({0x04, 0x10})));
  ASSERT_TRUE(sim_.readAnswer(&a));
  EXPECT_EQ(a.result, 11);
  EXPECT_TRUE(sim_.waitForOutput("read 110 10\n", 2000, mark));
  expectInStep(4);
}

TEST_F(HostLineTest, HostsThatComeAndGo) {
  bool hungUpEarly = false;
  for (uint32_t i = 1; i <= 40; ++i) {
    sim_.closeHost();
    ASSERT_TRUE(sim_.openHost());
    // After a host that left without its answer, the next one clears its
    // input first, as any host does on opening the line.
    if (hungUpEarly) sim_.drain(100);
    hungUpEarly = false;
    if (i % 5 == 0) continue;  // opens and closes without a word
    ASSERT_TRUE(sim_.sendRaw(SimProcess::requestFrame(0x33, i, "")));
    if (i % 3 == 0) {
      hungUpEarly = true;  // hangs up before the answer
      continue;
    }
    if (i % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Answer a;
    ASSERT_TRUE(sim_.readAnswer(&a)) << "round " << i;
    EXPECT_EQ(a.id, i);
  }
  sim_.closeHost();
  // Answers that came while nobody listened are gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(sim_.openHost());
  EXPECT_EQ(sim_.drain(100), "");
  expectInStep(1000);
  EXPECT_TRUE(sim_.running());
}

TEST_F(HostLineTest, PowerCutAndRestartOnTheSameDirectory) {
  sim_.kill();
  ASSERT_TRUE(sim_.start()) << sim_.stderrText();
  expectInStep(9);
}

TEST(HostLineOptions, BadCommandLinesExit2WithUsage) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--capacity", "100"},
      {"--root"},
      {"--root", "x", "--bogus", "1"},
      {"--root", "x", "--capacity", "-5"},
      {"--root", "x", "--host-tcp", "70000"},
      {"--root", "x", "--cut-after-writes", "0"},
      {"--root", "x", "--render", "f"},
  };
  for (const auto& args : bad) {
    SimProcess sim;
    EXPECT_EQ(sim.runToEnd(args), 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(sim.stderrText().find("usage: fiscal-sim"), std::string::npos);
  }
}

// Sends out on a connected socket and reads answerSize bytes (fewer when
// the connection ends).
std::string exchange(int s, const std::string& out, size_t answerSize) {
  EXPECT_EQ(::send(s, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  std::string got;
  char buf[512];
  while (got.size() < answerSize) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(HostLineOptions, HostLineOverTcp) {
  struct sockaddr_in a {};
  ASSERT_NO_FATAL_FAILURE(freeLoopbackPort(&a));
  const int port = ntohs(a.sin_port);

  SimProcess sim;
  ASSERT_TRUE(sim.start({"--host-tcp", std::to_string(port)})) << sim.stderrText();
  for (int round = 0; round < 3; ++round) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = SimProcess::requestFrame(0x33, 500 + round, "");
    ASSERT_EQ(::send(s, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[64];
    while (got.size() < 13) {
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, SimProcess::wrap(bytes({0, 500 + round, 1, 0, 0, 0, 0, 7})));
    ::close(s);
  }
  // The serial host line still answers.
  Answer v;
  ASSERT_TRUE(sim.request(0x33, 8, "", &v));
  EXPECT_EQ(v.id, 8u);
}

// A resend request never returns what the register answered the other host:
// the one that asks gets its own last answer, or 17 when it has had none.
TEST(HostLineOptions, TcpAndSerialHostsNeverGetEachOthersAnswers) {
  struct sockaddr_in a {};
  ASSERT_NO_FATAL_FAILURE(freeLoopbackPort(&a));
  SimProcess sim;
  ASSERT_TRUE(sim.start({"--host-tcp", std::to_string(ntohs(a.sin_port))})) << sim.stderrText();
  // The serial host reads the administrator's entry, password included.
  Answer secret;
  ASSERT_TRUE(sim.request(0x01, 77, ::auth(20, FISCAL_ADMIN_PASSWORD) + bytes({1, 20}), &secret));
  ASSERT_EQ(secret.result, 0);
  ASSERT_EQ(secret.data.size(), 263u);

  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto tcp = [s](const std::string& out, size_t answerSize) { return exchange(s, out, answerSize); };
  const std::string none = SimProcess::wrap(bytes({17, 0, 0, 0, 0}));
  EXPECT_EQ(tcp(bytes({0x05}), none.size()), none);
  const std::string version = SimProcess::wrap(bytes({0, 88, 0, 0, 0}) + kVersion);
  EXPECT_EQ(tcp(SimProcess::requestFrame(0x33, 88, ""), version.size()), version);

  // Each side now resends its own answer, in any order.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(sim.sendRaw(bytes({0x05})));
    Answer again;
    ASSERT_TRUE(sim.readAnswer(&again));
    EXPECT_EQ(again.raw, secret.raw);
    EXPECT_EQ(tcp(bytes({0x05}), version.size()), version);
  }
  ::close(s);

  // The TCP side keeps its own answer for its next connection.
  const int t = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(t, 0);
  ASSERT_EQ(::connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(exchange(t, bytes({0x05}), version.size()), version);
  ::close(t);
  EXPECT_EQ(sim.drain(150), "");
}

}  // namespace

namespace {

TEST(HostLineModes, WithoutCoreForwardedCommandsAnswer8AtOnce) {
  SimProcess sim;
  ASSERT_TRUE(sim.start({"--", "-s"})) << sim.stderrText();
  Answer a;
  const auto t0 = Clock::now();
  ASSERT_TRUE(sim.request(0x15, 0x12121212, "", &a));
  EXPECT_EQ(a.result, 8);
  EXPECT_EQ(a.id, 0x12121212u);
  // The status query asks the core first; without one it answers from its
  // record (no model data read in this mode: 13).
  ASSERT_TRUE(sim.request(0x30, 0x13131313, "", &a));
  EXPECT_EQ(a.result, 13);
  EXPECT_EQ(a.id, 0x13131313u);
  EXPECT_LT(msSince(t0), 2000);
}

TEST(HostLineModes, MaintenanceOptionsEnd) {
  SimProcess sim;
  EXPECT_EQ(sim.runToEnd({"--root", sim.dir(), "--", "-d"}), 0);
  EXPECT_EQ(sim.runToEnd({"--root", sim.dir(), "--", "-c"}), 0);
  EXPECT_TRUE(std::filesystem::exists(sim.dir() + "/sys/bus/i2c/devices/0-0050/eeprom"));
  EXPECT_FALSE(std::filesystem::exists(sim.dir() + "/host"));
}

// The caller's own line at DIR/dev/ttyGS0 is used as it is. When the caller
// hangs up, its terminal's number is free for any program on the machine:
// the register does not open the path again but says so and ends, as at a
// power cut.
TEST(HostLineModes, OwnLineThatHangsUpEndsTheRegister) {
  SimProcess sim;
  namespace fs = std::filesystem;
  fs::create_directories(sim.dir() + "/dev");
  auto line = std::make_unique<sim::PtyPair>();
  ASSERT_TRUE(line->open());
  fs::create_symlink(line->slavePath(), sim.dir() + "/dev/ttyGS0");

  ASSERT_TRUE(sim.start({}, false));
  sim.attachHost(line->master());
  ASSERT_TRUE(sim.waitReady()) << sim.stderrText();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sim.dir() + "/host")));
  Answer a;
  ASSERT_TRUE(sim.request(0x33, 31, "", &a));
  EXPECT_EQ(a.id, 31u);

  sim.closeHost();
  line.reset();
  EXPECT_EQ(sim.waitExit(10000), 137) << sim.stderrText();
  EXPECT_NE(sim.stderrText().find("the caller hung up"), std::string::npos) << sim.stderrText();
}

}  // namespace

namespace {

// Without DIR/dev/ttyS0 the printer line is the built-in emulator: the
// start-up's printer bytes land in its capture, which --render reads back.
TEST(HostLineModes, PrinterLineIsTheBuiltInEmulator) {
  SimProcess sim;
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  const std::string raw = sim.dir() + "/printer/raw.bin";
  EXPECT_NE(sim.stderrText().find("/printer/tape.txt"), std::string::npos);
  auto size = [&] {
    std::error_code ec;
    const auto n = std::filesystem::file_size(raw, ec);
    return ec ? 0 : n;
  };
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (size() == 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(size(), 0u);
  SimProcess render;
  EXPECT_EQ(render.runToEnd({"--render", raw}), 0);
  EXPECT_EQ(render.runToEnd({"--render-html", raw}), 0);
  EXPECT_NE(render.stdoutText().find("<html"), std::string::npos);
  EXPECT_EQ(render.runToEnd({"--render", sim.dir() + "/absent.bin"}), 1);
}

}  // namespace
