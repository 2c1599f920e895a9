// fiscal-sim on a desk: one register per DIR, the reset, the quiet
// terminal, the busy TCP line and the control panel, through the process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/host_file.h"
#include "support/http_client.h"
#include "support/register_session.h"
#include "support/repo_paths.h"
#include "support/sim_process.h"

namespace fs = std::filesystem;

namespace {

// The leading slash lets the path be appended to a register's own directory, as in `first.dir() +
// kEeprom`, so the host's real /sys is not touched.
constexpr const char* kEeprom = "/sys/bus/i2c/devices/0-0050/eeprom";

// A loopback port that was free a moment ago.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero here, which makes bind choose an unused one. The socket is closed again
  // before the return, so the number is not reserved: callers should start the register with it at
  // once.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel fills the field in network byte order. Port 8080 is stored as the bytes 1F 90 and
  // needs the swap on a little-endian host.
  return ntohs(a.sin_port);
}

// Repeats the predicate about every 20 ms until it holds or the time is up. It is tried at least
// once, even with a timeout of 0, and not again after it returned true, so a predicate may open a
// connection and keep the descriptor. A slow predicate can overrun the timeout, because the
// deadline is looked at only between tries.
template <typename Pred>
bool eventually(Pred pred, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(SimDesk, SecondStartAndResetRefusedWhileRunningThenResetMakesANewDevice) {
  SimProcess first;
  ASSERT_TRUE(first.start()) << first.stderrText();
  SimProcess::Answer a;
  // The host path is a symbolic link. Its target is kept so that a refused second start which
  // still replaced the link would show up in the comparison below.
  const std::string link = fs::read_symlink(first.hostPath()).string();

  SimProcess other;
  EXPECT_EQ(other.runToEnd({"--root", first.dir()}), 1);
  const std::string why = other.stderrText();
  EXPECT_NE(why.find("already running on " + first.dir()), std::string::npos) << why;
  EXPECT_NE(why.find("process " + std::to_string(first.pid())), std::string::npos) << why;
  // The first keeps its line.
  EXPECT_EQ(fs::read_symlink(first.hostPath()).string(), link);
  // A request after the refused start shows that the first process still answers on its line,
  // beyond the link being unchanged. The answer repeats the request's id, 2.
  ASSERT_TRUE(first.request(0x33, 2, "", &a));
  EXPECT_EQ(a.id, 2u);

  // The reset is refused for the same reason as the start, and has to be refused before it deletes
  // anything: the device memory is still there afterwards.
  EXPECT_EQ(other.runToEnd({"--reset", first.dir()}), 1);
  EXPECT_NE(other.stderrText().find("process " + std::to_string(first.pid())), std::string::npos);
  EXPECT_TRUE(fs::exists(first.dir() + kEeprom));

  // The process has to be gone first, since the same reset was refused while it ran.
  first.kill();
  // A file of the user's beside the device stays.
  writeHostFile(first.dir() + "/notes.txt", "mine");
  EXPECT_EQ(other.runToEnd({"--reset", first.dir()}), 0) << other.stderrText();
  // symlink_status looks at the entry itself. A plain exists follows links, so a link left behind
  // with a missing target would pass as gone.
  for (const char* gone : {kEeprom, "/nv", "/printer", "/firmware.log", "/dev/mmcblk0p1", "/host"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(first.dir() + gone))) << gone;
  }
  EXPECT_EQ(readHostFile(first.dir() + "/notes.txt"), "mine");
  ASSERT_TRUE(first.start()) << first.stderrText();
  // A new device: nothing but the key made at this start in its memory.
  EXPECT_EQ(readHostFile(first.dir() + kEeprom).substr(0, 4080), std::string(4080, '\xFF'));
}

// Runs the same exchange with and without --verbose. The firmware's line is awaited first in both,
// so the empty terminal of the quiet run is checked when there was something to show.
TEST(SimDesk, FirmwareDiagnosticsGoToTheLogAndWithVerboseToTheTerminal) {
  for (const bool verbose : {false, true}) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(verbose ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{}));
    ASSERT_TRUE(sim.sendRaw(std::string(1, '\x00')));
    EXPECT_TRUE(sim.waitForOutput("<< 0 ", 5000)) << sim.firmwareLog();
    if (verbose) {
      // The terminal's copy may come later than the one already awaited, so it is polled for.
      EXPECT_TRUE(eventually([&] { return sim.stdoutText().find("<< 0 ") != std::string::npos; }))
          << sim.stdoutText();
    } else {
      EXPECT_EQ(sim.stdoutText(), "");
    }
    // The place of the log is announced on the error output in both modes, which leaves the
    // standard output empty in the quiet one.
    EXPECT_NE(sim.stderrText().find("firmware diagnostics in " + sim.dir() + "/firmware.log"),
              std::string::npos);
  }
}

TEST(SimDesk, EachStoredDocumentIsSaidOnTheTerminal) {
  regtest::RegisterSession r;
  ASSERT_TRUE(r.start());
  r.setUp();
  r.openShift();
  // Two pieces at 4500 kopecks make 9000, said on the terminal as 90.00. The receipt is document
  // 3, after the fiscalization (1) and the shift opening (2).
  r.receipt(0, {regtest::item("Хлеб", 4500, 2)}, 10000, 0);
  const SimProcess& sim = r.sim();
  EXPECT_TRUE(eventually([&] { return sim.stderrText().find("stored receipt 3 (sale), total 90.00") != std::string::npos; }))
      << sim.stderrText();
  // Taken after the receipt's line was seen. The two earlier documents were stored before it, so
  // their lines are looked up without another wait.
  const std::string err = sim.stderrText();
  EXPECT_NE(err.find("stored fiscalization 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("stored shift opening 2, shift 1\n"), std::string::npos) << err;
  // A day without --verbose: no firmware line on the terminal.
  EXPECT_EQ(sim.stdoutText(), "");
}

TEST(SimDesk, SecondTcpClientIsClosedAtOnceAndTheFirstStaysServed) {
  SimProcess sim;
  const int port = freePort();
  ASSERT_TRUE(sim.start({"--host-tcp", std::to_string(port)}));
  int first = -1;
  // The port may not be listening yet when start returns, so the connection is retried. The
  // descriptor is assigned inside the predicate and kept from the try that succeeded.
  ASSERT_TRUE(eventually([&] { return (first = httptest::connectLoopback(port)) >= 0; }));
  const std::string ping = SimProcess::requestFrame(0x33, 7, "");
  ASSERT_EQ(::send(first, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  char buf[64];
  struct pollfd p = {first, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  // Receiving an answer proves that this client is the one being served before the second
  // connects. Without it the two connections could race for the place.
  ASSERT_GT(::recv(first, buf, sizeof buf, 0), 0);

  const int second = httptest::connectLoopback(port);
  ASSERT_GE(second, 0);
  // POLLIN is also raised at the end of the stream, so this poll wakes on the close although no
  // byte was sent.
  struct pollfd q = {second, POLLIN, 0};
  ASSERT_EQ(::poll(&q, 1, 5000), 1);
  EXPECT_EQ(::recv(second, buf, sizeof buf, 0), 0);  // closed, nothing said on the line
  ::close(second);
  EXPECT_TRUE(eventually([&] { return sim.stderrText().find("second client was turned away") != std::string::npos; }));

  // The same frame again on the first connection: turning the second client away must not have
  // disturbed it.
  ASSERT_EQ(::send(first, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_GT(::recv(first, buf, sizeof buf, 0), 0);
  ::close(first);
}

TEST(SimDesk, TcpConnectionThatDoesNotSpeakTheProtocolIsClosedBeforeTheRegisterSeesIt) {
  regtest::RegisterSession r;
  const int port = freePort();
  ASSERT_TRUE(r.start({"--host-tcp", std::to_string(port)}));
  r.setUp();
  // A web page's POST whose body holds a shift opening.
  const std::string open = SimProcess::requestFrame(regtest::kOpenShift, 9, regtest::auth());
  // The body is a complete, valid frame. A register that skipped unknown bytes until it found a
  // frame would open the shift, so the whole connection has to be dropped on its first byte, 0x50,
  // the P of POST.
  const std::string http = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(open.size()) +
                           "\r\n\r\n" + open;
  int fd = -1;
  ASSERT_TRUE(eventually([&] { return (fd = httptest::connectLoopback(port)) >= 0; }));
  // The other side may close while this is being sent. MSG_NOSIGNAL turns the resulting SIGPIPE,
  // which would end the test program, into an error return.
  ASSERT_EQ(::send(fd, http.data(), http.size(), MSG_NOSIGNAL), static_cast<ssize_t>(http.size()));
  char buf[64];
  struct pollfd p = {fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  // Both 0 and -1 count as closed: closing a TCP socket with unread input can reset the
  // connection, and recv then fails instead of reporting the end of the stream.
  EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0);  // closed, nothing answered
  ::close(fd);
  EXPECT_TRUE(eventually([&] {
    return r.sim().stderrText().find("a connection that began with 0x50, not a frame") != std::string::npos;
  })) << r.sim().stderrText();
  // The decisive check: the register is fiscalized by setUp and could have opened a shift, so a
  // closed one means that the frame in the body did not reach it.
  EXPECT_FALSE(r.shift().open);
  // A host that speaks the protocol is served on the same port afterwards.
  ASSERT_TRUE(eventually([&] { return (fd = httptest::connectLoopback(port)) >= 0; }));
  const std::string ping = SimProcess::requestFrame(0x33, 7, "");
  ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
}

// Starts a register with the control panel on a free port. The register is left without a factory
// number and registration; tests that need them call r_.setUp() themselves. Requests to the panel
// go through port_, commands to the register through r_, so each side can be checked against the
// other.
class SimPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = freePort();
    ASSERT_TRUE(r_.start({"--web", std::to_string(port_)}));
  }
  // Fetches a panel path as JSON. A status other than 200 is recorded as a failure and gives a
  // null value: the fatal assertions of gtest can't be used in a function that returns something.
  // Don't call it while the panel may be down, since each failed try fails the test.
  nlohmann::json get(const std::string& path) {
    const httptest::Reply res = httptest::get(port_, path);
    if (res.status != 200) {
      ADD_FAILURE() << "GET " << path << " failed: " << res.status << " " << res.body;
      return nlohmann::json();
    }
    return nlohmann::json::parse(res.body);
  }
  // A change as the panel's own page asks for it.
  int post(const std::string& path) { return httptest::post(port_, path, httptest::sameOrigin(port_)).status; }

  regtest::RegisterSession r_;
  int port_ = 0;
};

TEST_F(SimPanel, ShowsTheStateAndThePaperAndItsControlsChangeTheDevice) {
  const httptest::Reply page = httptest::get(port_, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("paper out"), std::string::npos);

  nlohmann::json s = get("/api/state");
  EXPECT_FALSE(s["register"]["factoryNumberSet"].get<bool>());
  r_.setUp();
  s = get("/api/state");
  EXPECT_EQ(s["register"]["factoryNumber"], "0123456789");
  EXPECT_TRUE(s["register"]["registered"].get<bool>());
  EXPECT_EQ(s["lastDocument"]["number"], 1);
  EXPECT_TRUE(s["card"]["present"].get<bool>());

  // Paper: the greeting and the fiscalization, and only newer lines after a mark.
  nlohmann::json paper = get("/api/paper?after=0");
  ASSERT_FALSE(paper["lines"].empty());
  // The panel's "next" is handed back as "after". Nothing has been printed in between, so the
  // first query with it is empty, and the shift opening then supplies the newer lines.
  const uint64_t mark = paper["next"];
  EXPECT_TRUE(get("/api/paper?after=" + std::to_string(mark))["lines"].empty());
  r_.openShift();
  EXPECT_TRUE(eventually([&] { return !get("/api/paper?after=" + std::to_string(mark))["lines"].empty(); }));

  EXPECT_EQ(post("/api/paper/out"), 200);
  // The panel's control and the file under DIR are the same state: the button writes the word and
  // a newline, and the state query reports it.
  EXPECT_EQ(readHostFile(r_.dir() + "/printer/paper"), "out\n");
  EXPECT_EQ(get("/api/state")["printer"]["paper"], "out");
  // An unknown word is refused by the panel and the file keeps its old content.
  EXPECT_EQ(post("/api/paper/sideways"), 400);
  EXPECT_EQ(readHostFile(r_.dir() + "/printer/paper"), "out\n");
  // fiscal-sim says each paper change, the panel's and anyone's.
  EXPECT_TRUE(eventually([&] { return r_.sim().stderrText().find("printer paper: out\n") != std::string::npos; }));
  // The same word set past the panel is not refused. The printer takes it as ok, and the panel
  // marks it through paperValid.
  ASSERT_TRUE(r_.sim().setPaper("sideways"));
  EXPECT_TRUE(eventually([&] {
    return r_.sim().stderrText().find("paper holds 'sideways', which the printer takes as ok") != std::string::npos;
  })) << r_.sim().stderrText();
  EXPECT_FALSE(get("/api/state")["printer"]["paperValid"].get<bool>());
  EXPECT_EQ(post("/api/paper/ok"), 200);

  // Taking the card out makes its directory disappear from /dev, and putting it in brings the
  // archive back with it.
  EXPECT_EQ(post("/api/card/out"), 200);
  EXPECT_FALSE(fs::exists(r_.dir() + "/dev/mmcblk0p1"));
  EXPECT_FALSE(get("/api/state")["card"]["present"].get<bool>());
  EXPECT_EQ(post("/api/card/in"), 200);
  EXPECT_TRUE(fs::exists(r_.dir() + "/dev/mmcblk0p1/S0XU58GK"));

  EXPECT_EQ(post("/api/clock/forward?seconds=3600"), 200);
  // The file holds the clock's shift in seconds as decimal text. With no file before, one step of
  // 3600 gives exactly 3600.
  EXPECT_EQ(readHostFile(r_.dir() + "/rtc"), "3600\n");
  // A step of zero and a missing parameter are both refused, so a request can't succeed without
  // moving the clock.
  EXPECT_EQ(post("/api/clock/forward?seconds=0"), 400);
  EXPECT_EQ(post("/api/clock/forward"), 400);
  EXPECT_NE(r_.sim().stderrText().find("panel: clock moved forward 1 h"), std::string::npos);
}

TEST_F(SimPanel, PowerCutStartsTheSameRegisterAgainInPlace) {
  r_.setUp();
  r_.openShift();
  const pid_t pid = r_.sim().pid();
  // Counts the program's starts by the line each one prints on the error output. The text
  // accumulates over restarts of the same process, so the count is 1 at first, then 2 and 3 after
  // the cuts.
  auto starts = [&] {
    const std::string err = r_.sim().stderrText();
    size_t n = 0;
    for (size_t p = err.find("fiscal-sim: host port "); p != std::string::npos; p = err.find("fiscal-sim: host port ", p + 1)) ++n;
    return n;
  };
  ASSERT_EQ(starts(), 1u);
  // Twice: the second start in place must keep the lock as the first did.
  for (size_t cut = 1; cut <= 2; ++cut) {
    EXPECT_EQ(post("/api/power-cut"), 200);
    // The test's end of the old host line is dropped, because the restarted program makes a new
    // one. Waiting for readiness before the new start has been counted could still meet the old
    // run.
    r_.sim().closeHost();
    // The program starts again in the same process, with a new host line.
    ASSERT_TRUE(eventually([&] { return starts() == cut + 1; })) << r_.sim().stderrText();
    ASSERT_TRUE(r_.sim().waitReady());
    // An unchanged process id tells a restart in place from a new process, and the open shift
    // shows that the same device memory and card came back.
    EXPECT_EQ(r_.sim().pid(), pid);
    EXPECT_TRUE(r_.shift().open);
    // DIR stays locked.
    SimProcess other;
    // Tried after each restart: a lock lost in the first one would let a second program work on
    // the same files.
    EXPECT_EQ(other.runToEnd({"--root", r_.dir()}), 1);
  }
  // The panel is back, with the paper of before the cut.
  EXPECT_TRUE(eventually([&] {
    // Asks directly instead of through get(), which would record a failure for each try made
    // before the panel listens again.
    const httptest::Reply res = httptest::get(port_, "/api/paper?after=0");
    return res.status == 200 && res.body.find("line") != std::string::npos;
  }));
}

// The page's token for its own requests, as the page carries it.
std::string pageToken(int port) {
  // Cuts the token out of the page's meta tag: the text between the quote that ends the key and
  // the next quote. A page without the tag gives an empty string, which the caller's length check
  // catches.
  const std::string page = httptest::get(port, "/").body;
  const std::string key = "name=\"panel-token\" content=\"";
  const size_t at = page.find(key);
  if (at == std::string::npos) return "";
  // With the key found at 100 and 28 characters long, the token starts at 128. A closing quote at
  // 160 gives a length of 160 - 100 - 28 = 32.
  return page.substr(at + key.size(), page.find('"', at + key.size()) - at - key.size());
}

TEST_F(SimPanel, AnswersOnlyItsOwnHostAndTakesChangesOnlyFromItsOwnPage) {
  r_.setUp();
  const std::string p = std::to_string(port_);
  const std::string token = pageToken(port_);
  // The wrong token in the table below has this length too, so it is refused for its content and
  // not for its size.
  ASSERT_EQ(token.size(), 32u);
  // One refused request: the headers it is sent with and the status expected. 403 stands for a
  // wrong host or origin, 405 for a control asked for with GET.
  struct Case {
    const char* what;
    std::string method, target;
    httptest::Headers headers;
    int status;
  };
  // Each row should fail for its own reason alone. The post to a rebound name carries the right
  // token and an Origin that matches its Host, so only the check of the Host against the panel's
  // own names can refuse it.
  const std::vector<Case> refused = {
      {"a rebound name reads the state", "GET", "/api/state", {{"Host", "attacker.example:" + p}}, 403},
      {"a rebound name reads the paper", "GET", "/api/paper?after=0", {{"Host", "attacker.example:" + p}}, 403},
      {"the right name on another port", "GET", "/api/state", {{"Host", "127.0.0.1:1"}}, 403},
      {"no Host at all", "GET", "/api/state", {{"Host", ""}}, 403},
      {"a cross-site form post", "POST", "/api/power-cut",
       {{"Origin", "http://attacker.example"}, {"Content-Type", "text/plain"}}, 403},
      {"a cross-site post of a sandboxed page", "POST", "/api/card/out", {{"Origin", "null"}}, 403},
      {"a post without Origin or token", "POST", "/api/paper/out", {{"Content-Type", "text/plain"}}, 403},
      {"a wrong token", "POST", "/api/card/out", {{"X-Panel-Token", std::string(32, '0')}}, 403},
      {"a same-origin post to a rebound name", "POST", "/api/card/out",
       {{"Host", "attacker.example:" + p}, {"Origin", "http://attacker.example:" + p}, {"X-Panel-Token", token}},
       403},
      {"a GET of a control", "GET", "/api/card/out", {}, 405},
      {"a GET of the power cut", "GET", "/api/power-cut", {}, 405},
  };
  for (const Case& c : refused) {
    const httptest::Reply res = httptest::roundTrip(port_, httptest::request(c.method, c.target, port_, c.headers));
    EXPECT_EQ(res.status, c.status) << c.what;
    // A refusal must not carry the state in its body either. The number looked for belongs to the
    // registration made by setUp.
    EXPECT_EQ(res.body.find("7701234567"), std::string::npos) << c.what;  // no INN
  }
  // Nothing changed.
  EXPECT_FALSE(fs::exists(r_.dir() + "/printer/paper"));
  EXPECT_TRUE(fs::is_directory(r_.dir() + "/dev/mmcblk0p1"));
  // Still the fiscalization alone, and the register answers: the refused power cuts and card
  // controls had no effect.
  EXPECT_EQ(r_.status().lastDocNumber, 1u);

  // The page's own requests and scripts that say the page's origin or its token.
  EXPECT_EQ(httptest::post(port_, "/api/paper/near-end", {{"X-Panel-Token", token}}).status, 200);
  // The Origin suffices without a token, and localhost is accepted as a name of the panel beside
  // 127.0.0.1.
  EXPECT_EQ(httptest::post(port_, "/api/paper/out", {{"Host", "localhost:" + p}, {"Origin", "http://localhost:" + p}}).status,
            200);
  EXPECT_EQ(post("/api/paper/ok"), 200);
  // Host names are compared without regard to case.
  const httptest::Reply state = httptest::get(port_, "/api/state", {{"Host", "LocalHost:" + p}});
  ASSERT_EQ(state.status, 200);
  EXPECT_NE(state.head.find("X-Frame-Options: DENY"), std::string::npos);
  // The registration number as it was given, without the field's terminating zero.
  EXPECT_EQ(nlohmann::json::parse(state.body)["register"]["registrationNumber"], "0001234567890123");
}

TEST_F(SimPanel, BoundsBodiesRequestTimeAndConnections) {
  // A claimed body beyond the bound is refused before it is read.
  const std::string huge = "POST /api/card/out HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nOrigin: http://127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Length: 4000000000\r\n\r\n";
  // Only the headers are sent. A panel that waited for the 4,000,000,000 bytes would never answer,
  // so getting 413 shows that the claimed length decides.
  EXPECT_EQ(httptest::roundTrip(port_, huge).status, 413);
  const std::string chunked = "POST /api/card/out HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // This request has no Origin or token, yet the answer is 501 and not 403: the transfer coding is
  // judged before the origin.
  EXPECT_EQ(httptest::roundTrip(port_, chunked).status, 501);
  // One header of 20,000 characters goes beyond the bound for the request head, which is separate
  // from the bound for bodies.
  EXPECT_EQ(httptest::roundTrip(port_, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX: " +
                                          std::string(20000, 'a') + "\r\n\r\n")
                .status,
            431);
  EXPECT_TRUE(fs::is_directory(r_.dir() + "/dev/mmcblk0p1"));

  // Forty clients that never finish their request do not keep the panel from
  // answering, and each is closed in the end.
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    const int fd = httptest::connectLoopback(port_);
    ASSERT_GE(fd, 0);
    // Stops in the middle of the Host line, so the empty line that ends the headers never arrives
    // and the panel can only give up by time.
    const std::string part = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:";
    ASSERT_GT(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  // All forty connections are still open here. A panel that served one client to its end before
  // the next would hang on the first of them.
  EXPECT_EQ(httptest::get(port_, "/api/state").status, 200);
  for (int fd : slow) {
    const std::string rest = httptest::readToClose(fd, 30000);
    // A slow client may be closed without a word or be told 408 first; the 12 characters compared
    // are the protocol version, a space and the code. Any other answer would mean that the
    // unfinished request was acted on.
    EXPECT_TRUE(rest.empty() || rest.compare(0, 12, "HTTP/1.1 408") == 0) << rest;
    char c;
    EXPECT_LE(::recv(fd, &c, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
  EXPECT_EQ(httptest::get(port_, "/api/state").status, 200);
}

TEST_F(SimPanel, ClockStepsAreDecimalAndKeepTheClockWithinWhatADocumentStores) {
  const std::string rtc = r_.dir() + "/rtc";
  // Text such as 0x10 is refused as a whole, not read as the 0 before the x or as sixteen. A
  // negative step is refused as well, so the panel doesn't move the clock back.
  EXPECT_EQ(post("/api/clock/forward?seconds=0x10"), 400);
  EXPECT_EQ(post("/api/clock/forward?seconds=-5"), 400);
  EXPECT_FALSE(fs::exists(rtc));
  // Close to the end of 32-bit time: a step past it is refused, one up to it taken.
  const int64_t nearEnd = int64_t{UINT32_MAX} - std::time(nullptr) - 4000;
  // The shift puts the register's clock 4000 seconds before the largest 32-bit time. It needs 64
  // bits here: at a host time of 1,700,000,000 it is 2,594,963,295, more than a signed 32-bit
  // number holds.
  writeHostFile(rtc, std::to_string(nearEnd) + "\n");
  // 86400 seconds are more than the 4000 left, so the step is refused and the file stays as it
  // was. The 60 of the next step fit and are added to the shift already there.
  EXPECT_EQ(post("/api/clock/forward?seconds=86400"), 400);
  EXPECT_EQ(readHostFile(rtc), std::to_string(nearEnd) + "\n");
  EXPECT_EQ(post("/api/clock/forward?seconds=60"), 200);
  EXPECT_EQ(readHostFile(rtc), std::to_string(nearEnd + 60) + "\n");
}

TEST_F(SimPanel, CardOutNeverDeletesACardKeptAside) {
  r_.setUp();
  const std::string dev = r_.dir() + "/dev/";
  EXPECT_EQ(post("/api/card/out"), 200);
  ASSERT_TRUE(fs::exists(dev + "mmcblk0p1.removed/S0XU58GK"));
  // Another card put in by hand, then taken out by the panel: both are kept.
  fs::create_directories(dev + "mmcblk0p1");
  // The file marks this directory as the second card, so the checks below can tell it from the
  // register's own card with its archive.
  writeHostFile(dev + "mmcblk0p1/mine", "second card");
  EXPECT_EQ(post("/api/card/out"), 200);
  EXPECT_TRUE(fs::exists(dev + "mmcblk0p1.removed/S0XU58GK"));
  // The plain .removed name is taken by the first card, so the second gets a numbered one. Reusing
  // the name would replace or mix the first card's files.
  EXPECT_EQ(readHostFile(dev + "mmcblk0p1.removed.2/mine"), "second card");
  // Card in puts back the one taken out last.
  EXPECT_EQ(post("/api/card/in"), 200);
  EXPECT_EQ(readHostFile(dev + "mmcblk0p1/mine"), "second card");
  EXPECT_TRUE(fs::exists(dev + "mmcblk0p1.removed/S0XU58GK"));
}

// The API document says what the panel serves: each documented GET answers
// with the schema's required fields, each documented change is taken (the
// power cut aside, which ends the run), and what it refuses answers 403.
TEST_F(SimPanel, ServesItsApiAsItsOpenApiDocumentSays) {
  r_.setUp();
  // Exceptions are switched off for the parse: a missing or broken document becomes a discarded
  // value, which the is_object check then reports as an ordinary failure.
  const nlohmann::json doc =
      nlohmann::json::parse(readHostFile(repoRoot() + "/docs/sim-panel.openapi.json"), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  const nlohmann::json& schemas = doc["components"]["schemas"];
  const std::vector<std::pair<std::string, std::string>> gets = {
      {"/api/state", "State"}, {"/api/paper", "Paper"}, {"/api/faults", "Faults"}};
  for (const auto& g : gets) {
    ASSERT_TRUE(doc["paths"].contains(g.first)) << g.first;
    const nlohmann::json got = get(g.first);
    // Only the names in the schema's own "required" list are looked for at the top level of the
    // answer; types and nested fields are not compared.
    for (const auto& field : schemas[g.second]["required"]) EXPECT_TRUE(got.contains(field)) << g.first << " " << field;
  }
  // Every documented change, with a target and body its parameters allow.
  const std::map<std::string, std::pair<std::string, std::string>> example = {
      {"/api/paper/{state}", {"/api/paper/ok", ""}},
      {"/api/card/{action}", {"/api/card/in", ""}},
      {"/api/clock/forward", {"/api/clock/forward?seconds=1", ""}},
      {"/api/faults", {"/api/faults", "paper-out@before:21:99"}},
      {"/api/printer/speed", {"/api/printer/speed?mm-per-s=0", ""}}};
  for (const auto& path : doc["paths"].items()) {
    if (!path.value().contains("post") || path.key() == "/api/power-cut") continue;
    // A change added to the document without an example stops the test here, so new controls can't
    // go untried. The check also has to precede at(), which throws for an unknown key.
    ASSERT_EQ(example.count(path.key()), 1u) << "no example for " << path.key();
    const auto& [target, body] = example.at(path.key());
    EXPECT_EQ(httptest::post(port_, target, httptest::sameOrigin(port_), body).status, 200) << target;
    // The same request without Origin or token: the rule for changes has to hold for each
    // documented control, not just the ones tried by name above.
    EXPECT_EQ(httptest::post(port_, target, {}, body).status, 403) << target << " without Origin or token";
  }
}

TEST(SimDevice, KeepsTheDeviceMemoryAndTablesToItsOwner) {
  SimProcess sim;
  ASSERT_TRUE(sim.start());
  for (const std::string& f : {std::string(kEeprom), std::string("/nv/CASHIERS"), std::string("/nv/SECTIONS"),
                              std::string("/nv/DISCOUNTS")}) {
    const fs::perms p = fs::status(sim.dir() + f).permissions();
    // Keeps the group and others bits alone. Mode 0600 leaves nothing and passes; 0644 leaves 0044
    // and fails. The owner's own bits are not checked.
    EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << f;
  }
}

}  // namespace
