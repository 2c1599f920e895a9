// The control panel's parts without a process: the request head as the
// server reads it, which requests the panel refuses, and the clock file
// changed by the panel and the clock command at once.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "panel_http.h"
#include "platform/sim/sim_platform.h"
#include "support/host_file.h"
#include "support/temp_dir.h"
#if FISCAL_SIM_PANEL
#include "control_panel.h"
#endif

namespace {

TEST(PanelHttp, ReadsAWholeHeadAndRefusesMalformedOnes) {
  sim::HttpRequest req;
  size_t head = 0;
  const std::string ok =
      "POST /api/clock/forward?seconds=60&x=a%20b HTTP/1.1\r\nHost:  127.0.0.1:80 \r\nX-Panel-Token: t\r\n\r\nBODY";
  ASSERT_EQ(sim::parseRequestHead(ok, &req, &head), sim::HeadParse::kOk);
  // The head's length includes the blank line, so only the 4 bytes of "BODY" lie beyond it.
  EXPECT_EQ(head, ok.size() - 4);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/clock/forward");
  // The names were sent in mixed case and are looked up in lower case. The spaces around the
  // host's value are gone. The pointer is checked first because the next line dereferences it.
  ASSERT_NE(req.header("host"), nullptr);
  EXPECT_EQ(*req.header("host"), "127.0.0.1:80");
  EXPECT_EQ(*req.header("x-panel-token"), "t");
  std::string v;
  EXPECT_TRUE(req.param("seconds", &v));
  EXPECT_EQ(v, "60");
  EXPECT_TRUE(req.param("x", &v));
  EXPECT_EQ(v, "a b");
  // A parameter's name must match whole: "second" is only the beginning of "seconds".
  EXPECT_FALSE(req.param("second", &v));

  // Without the blank line the head may still be arriving, so this is incomplete and not bad.
  EXPECT_EQ(sim::parseRequestHead("GET / HTTP/1.1\r\nHost: a\r\n", &req, &head), sim::HeadParse::kIncomplete);
  // In order: no version, a version other than 1.1, a target without a leading slash, a folded
  // header line, a header without a colon, a bare line feed inside a header, and a method with a
  // character not allowed in a token.
  for (const std::string& bad : std::vector<std::string> {"GET /\r\n\r\n", "GET / HTTP/2\r\n\r\n", "GET x HTTP/1.1\r\n\r\n",
                                "GET / HTTP/1.1\r\n folded: no\r\n\r\n", "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
                                "GET / HTTP/1.1\r\nA\nB: c\r\n\r\n", "G(T / HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(sim::parseRequestHead(bad, &req, &head), sim::HeadParse::kBad) << bad;
  }
}

#if FISCAL_SIM_PANEL
// panelRefusal() returns an empty text for a request to be served. A GET needs one Host header
// with a loopback name and the panel's port. A POST needs that and also either the panel's own
// origin or its token.
TEST(ControlPanel, RefusesForeignHostsAndChangesWithoutItsOriginOrToken) {
  const int port = 8090;
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    bool served;
  };
  // Values are compared whole. Port 8091, a missing port or a second Host header is refused, and
  // so is an origin that differs in scheme or goes on after the port. A token lacking its first
  // character or an empty one does not count.
  const std::vector<Case> cases = {
      {"GET", {{"host", "127.0.0.1:8090"}}, true},
      {"GET", {{"host", "localhost:8090"}}, true},
      {"GET", {{"host", "attacker.example:8090"}}, false},
      {"GET", {{"host", "127.0.0.1:8091"}}, false},
      {"GET", {{"host", "127.0.0.1"}}, false},
      {"GET", {}, false},
      {"GET", {{"host", "127.0.0.1:8090"}, {"host", "attacker.example"}}, false},
      {"POST", {{"host", "127.0.0.1:8090"}}, false},
      {"POST", {{"host", "127.0.0.1:8090"}, {"origin", "http://127.0.0.1:8090"}}, true},
      {"POST", {{"host", "127.0.0.1:8090"}, {"origin", "http://localhost:8090"}}, true},
      {"POST", {{"host", "127.0.0.1:8090"}, {"origin", "https://127.0.0.1:8090"}}, false},
      {"POST", {{"host", "127.0.0.1:8090"}, {"origin", "http://127.0.0.1:8090.attacker.example"}}, false},
      {"POST", {{"host", "127.0.0.1:8090"}, {"origin", "null"}}, false},
      {"POST", {{"host", "127.0.0.1:8090"}, {"x-panel-token", token}}, true},
      {"POST", {{"host", "127.0.0.1:8090"}, {"x-panel-token", token.substr(1)}}, false},
      {"POST", {{"host", "127.0.0.1:8090"}, {"x-panel-token", ""}}, false},
  };
  for (const Case& c : cases) {
    sim::HttpRequest req;
    req.method = c.method;
    req.path = "/api/state";
    req.headers = c.headers;
    std::string what = c.method;
    for (const auto& h : c.headers) what += " " + h.first + "=" + h.second;
    EXPECT_EQ(sim::panelRefusal(req, port, token).empty(), c.served) << what;
  }
}

TEST(ControlPanel, ClockStepsAndTheClockCommandNeverLoseEachOther) {
  TempDir dir;
  // The panel and the simulated platform get the same directory, so both work on the same clock
  // file.
  sim::ControlPanel panel(dir.path(), nullptr, {});
  platform::SimOptions opts;
  opts.root = dir.path();
  platform::SimPlatform sim(opts);
  constexpr int kThreads = 4, kSteps = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda holds references to the panel and the test's locals, so the threads must be
    // joined before any of these goes away. Each step has its own message string.
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        std::string m;
        EXPECT_TRUE(panel.moveClock(1, &m)) << m;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads with 50 steps of one second give exactly "200\n". Two steps that read the same
  // old offset would leave a smaller number.
  EXPECT_EQ(readHostFile(dir.path() + "/rtc"), std::to_string(kThreads * kSteps) + "\n");
  // The clock command sets the offset whole, under the same lock.
  EXPECT_EQ(sim.runShell("date -s '2030-01-01 00:00:00' && hwclock -w"), 0);
  std::string m;
  EXPECT_TRUE(panel.moveClock(3600, &m));
  std::tm tm{};
  strptime("2030-01-01 00:00:00", "%Y-%m-%d %H:%M:%S", &tm);
  // With -1, mktime finds out itself whether daylight saving time applies. The expected time is
  // 01:00:00 local time, and the 5 seconds allow for the time that passes since the clock was set.
  tm.tm_isdst = -1;
  EXPECT_NEAR(static_cast<double>(sim.now()), static_cast<double>(std::mktime(&tm) + 3600), 5.0);
}
#endif

}  // namespace
