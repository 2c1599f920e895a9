// fiscal-sim --fault: faults placed at moments of the host protocol, seen
// through the TCP host line as a point-of-sale program sees them.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#if FISCAL_SIM_PANEL
#include <httplib.h>

#include <nlohmann/json.hpp>
#endif

#include "support/check_process.h"
#include "support/loopback_port.h"
#include "support/register_session.h"
#include "support/tcp_host.h"

using namespace regtest;

namespace {

// A registered register with a shift open, driven over TCP, with faults.
class FaultRun {
 public:
  explicit FaultRun(const std::vector<std::string>& faults) {
    struct sockaddr_in a {};
    freeLoopbackPort(&a);
    port_ = ntohs(a.sin_port);
    std::vector<std::string> options = {"--host-tcp", std::to_string(port_)};
    for (const std::string& f : faults) {
      options.push_back("--fault");
      options.push_back(f);
    }
    tcp_ = std::make_unique<TcpHost>(port_);
    started_ = r.start(options) && tcp_->attach(r.sim());
  }
  bool started() const { return started_; }

  void dayReady() {
    r.setUp();
    r.openShift();
  }
  // After a power cut the register starts again on its own.
  bool reconnect() { return tcp_->attach(r.sim()); }
  uint32_t lastDocument() { return r.status().lastDocNumber; }
  int openDocumentType() {
    const Answer a = r.call(kDocumentState);
    return a.result == 0 && !a.data.empty() ? static_cast<uint8_t>(a.data[0]) : 0;
  }
  std::string stderrText() { return r.sim().stderrText(); }

  RegisterSession r;

 private:
  int port_ = 0;
  bool started_ = false;
  std::unique_ptr<TcpHost> tcp_;
};

const std::string kBread = item("Хлеб", 4500);

// Faults of the printer, the card and the storage at the moments of a
// receipt: the step where the host meets them and the result it gets.
struct RefusalCase {
  const char* fault;
  int refusedStep;   // 0 opening, 1 the item, 2 the closing
  int result;
  bool stored;       // the receipt is in the archive all the same
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.fault; }

class FaultRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FaultRefusals, TheHostMeetsTheFaultAtItsMoment) {
  const RefusalCase& c = GetParam();
  FaultRun run({c.fault});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  const uint32_t before = run.lastDocument();

  const int results[3] = {run.r.admin(kOpenReceipt, std::string(1, kSale)).result,
                          c.refusedStep >= 1 ? run.r.rc(kAddItem, kBread) : -1,
                          c.refusedStep >= 2 ? run.r.rc(kCloseReceipt, payment(4500, 0)) : -1};
  for (int step = 0; step < c.refusedStep; ++step) EXPECT_EQ(results[step], 0) << "step " << step;
  EXPECT_EQ(results[c.refusedStep], c.result) << c.fault;
  EXPECT_EQ(run.lastDocument(), before + (c.stored ? 1 : 0)) << c.fault;
  EXPECT_NE(run.stderrText().find(std::string("fault ") + c.fault + ":"), std::string::npos)
      << "the fault is said when it applies\n" << run.stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    AtTheirMoments, FaultRefusals,
    ::testing::Values(RefusalCase{"paper-out@before:21:1", 0, 54, false},
                      RefusalCase{"printer-off@before:21:1", 0, 53, false},
                      // The item prints at once; the closing asks the printer and cancels.
                      RefusalCase{"paper-out@item:21:1", 2, 54, false},
                      RefusalCase{"write-fail@before:22:1", 2, 5, false},
                      RefusalCase{"card-out@item:21:1", 2, 5, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      std::string name;
      for (const char* p = info.param.fault; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(FaultMoments, NearEndStillPrintsAndShows) {
  FaultRun run({"near-end@after:21:1"});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  EXPECT_EQ(run.r.receipt(kSale, {kBread}, 4500, 0).result, 0);
  EXPECT_NE(run.r.flags() & kFlagPaperLow, 0);
}

// The answer to the second receipt closing never reaches the host: the
// receipt is stored and printed, and a resend brings its answer.
TEST(FaultMoments, LostClosingAnswerComesWithAResend) {
  FaultRun run({"lost-answer@after:22:2"});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  const Answer first = run.r.receipt(kSale, {kBread}, 5000, 0);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(run.r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  ASSERT_EQ(run.r.rc(kAddItem, kBread), 0);
  SimProcess::Answer lost;
  const uint32_t id = 0x7E57;
  EXPECT_FALSE(run.r.sim().request(kCloseReceipt, id, payment(4500, 0), &lost, 1500))
      << "an answer came, result " << int(lost.result);
  SimProcess::Answer again;
  ASSERT_TRUE(run.r.sim().sendRaw("\x05") && run.r.sim().readAnswer(&again, 5000));
  EXPECT_EQ(run.openDocumentType(), 0) << "the receipt is closed";
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.id, id);
  ASSERT_GE(again.data.size(), 4u);
  EXPECT_EQ(coding::loadU32(again.data, 0), coding::loadU32(first.data, 0) + 1) << "the next document";
  EXPECT_EQ(run.lastDocument(), coding::loadU32(again.data, 0));
}

// A power cut between the store of a receipt and its printing: no answer,
// the register starts again with the receipt stored and its totals not yet
// printed (it prints them as a copy after its greeting); the same closing
// sent again is answered from its record, and the archive passes
// fiscal-check.
TEST(FaultMoments, PowerCutBetweenStoreAndPrint) {
  FaultRun run({"power-cut@stored:22:1"});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  const uint32_t before = run.lastDocument();
  ASSERT_EQ(run.r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  ASSERT_EQ(run.r.rc(kAddItem, kBread), 0);
  const size_t printed = run.r.lineCount();
  SimProcess::Answer none;
  EXPECT_FALSE(run.r.sim().request(kCloseReceipt, 0x5107, payment(4500, 0), &none, 5000));
  ASSERT_TRUE(run.reconnect()) << run.stderrText();
  EXPECT_EQ(run.lastDocument(), before + 1);
  EXPECT_EQ(run.openDocumentType(), 0);

  SimProcess::Answer retried;
  ASSERT_TRUE(run.r.sim().request(kCloseReceipt, 0x5107, payment(4500, 0), &retried, 20000));
  EXPECT_EQ(retried.result, 0);
  ASSERT_GE(retried.data.size(), 4u);
  EXPECT_EQ(coding::loadU32(retried.data, 0), before + 1) << "the stored receipt's answer";
  EXPECT_EQ(run.lastDocument(), before + 1) << "stored once";

  const std::vector<std::string> after = run.r.linesFrom(printed);
  const size_t greeting = findLine(after, "ЗОРТ-80-Ф");
  ASSERT_NE(greeting, std::string::npos) << joined(after);
  const std::vector<std::string> beforeCut(after.begin(), after.begin() + static_cast<long>(greeting));
  EXPECT_FALSE(hasPrefix(beforeCut, "ИТОГ")) << joined(beforeCut);
  EXPECT_TRUE(hasPrefix(after, "ФД " + std::to_string(before + 1))) << joined(after);
  const CheckRun check = runCheck({run.r.dir()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// The host that lost a closing's answer sends the same closing again: the
// register answers it from the closing's record and stores nothing more.
TEST(FaultMoments, LostClosingAnswerRetriedIsAnsweredFromItsRecord) {
  FaultRun run({"lost-answer@after:22:1"});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  const uint32_t before = run.lastDocument();
  ASSERT_EQ(run.r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  ASSERT_EQ(run.r.rc(kAddItem, kBread), 0);
  SimProcess::Answer lost;
  EXPECT_FALSE(run.r.sim().request(kCloseReceipt, 0x1D1D, payment(5000, 0), &lost, 1500));
  SimProcess::Answer retried;
  ASSERT_TRUE(run.r.sim().request(kCloseReceipt, 0x1D1D, payment(5000, 0), &retried, 20000));
  EXPECT_EQ(retried.result, 0);
  EXPECT_EQ(retried.id, 0x1D1Du);
  ASSERT_GE(retried.data.size(), 32u);
  EXPECT_EQ(coding::loadU32(retried.data, 0), before + 1);
  EXPECT_EQ(coding::loadU64(retried.data, 24), 500u) << "the change of the one receipt";
  EXPECT_EQ(run.lastDocument(), before + 1) << "stored once";
}

// A cut before the closing reaches the register: nothing is stored, and the
// register starts without an open document.
TEST(FaultMoments, PowerCutBeforeTheClosing) {
  FaultRun run({"power-cut@before:22:1"});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  const uint32_t before = run.lastDocument();
  ASSERT_EQ(run.r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  ASSERT_EQ(run.r.rc(kAddItem, kBread), 0);
  SimProcess::Answer none;
  EXPECT_FALSE(run.r.sim().request(kCloseReceipt, 0x5108, payment(4500, 0), &none, 5000));
  ASSERT_TRUE(run.reconnect()) << run.stderrText();
  EXPECT_EQ(run.lastDocument(), before);
  EXPECT_EQ(run.openDocumentType(), 0);
}

// Counts run over the whole run: after a cut that follows the first
// closing's answer, the second closing of the run loses its answer.
TEST(FaultMoments, CountsGoOnOverAPowerCut) {
  FaultRun run({"power-cut@after:22:1", "lost-answer@after:22:2"});
  ASSERT_TRUE(run.started()) << run.stderrText();
  run.dayReady();
  const Answer first = run.r.receipt(kSale, {kBread}, 4500, 0);
  EXPECT_EQ(first.result, 0) << "the answer goes out before the cut";
  ASSERT_TRUE(run.reconnect()) << run.stderrText();
  const uint32_t stored = run.lastDocument();
  EXPECT_EQ(stored, coding::loadU32(first.data, 0));
  ASSERT_EQ(run.r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  ASSERT_EQ(run.r.rc(kAddItem, kBread), 0);
  SimProcess::Answer lost;
  EXPECT_FALSE(run.r.sim().request(kCloseReceipt, 0x5109, payment(4500, 0), &lost, 1500));
  EXPECT_EQ(run.lastDocument(), stored + 1);
  EXPECT_NE(run.stderrText().find("fault: lost-answer@after:22:1 armed"), std::string::npos)
      << "the restart takes the fault with its count reduced\n" << run.stderrText();
}

#if FISCAL_SIM_PANEL
// The same faults through the panel's API, placed while the register runs.
TEST(FaultMoments, PlacedThroughThePanel) {
  struct sockaddr_in a {};
  ASSERT_NO_FATAL_FAILURE(freeLoopbackPort(&a));
  const int web = ntohs(a.sin_port);
  RegisterSession r;
  ASSERT_TRUE(r.start({"--web", std::to_string(web)}));
  r.setUp();
  r.openShift();
  httplib::Client panel("127.0.0.1", web);
  panel.set_read_timeout(10, 0);
  const httplib::Headers origin = {{"Origin", "http://127.0.0.1:" + std::to_string(web)}};
  auto placed = panel.Post("/api/faults", origin, "lost-answer@after:22:1", "text/plain");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->status, 200) << placed->body;
  auto refused = panel.Post("/api/faults", origin, "{\"fault\":\"lost-answer@before:22\"}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  auto paced = panel.Post("/api/printer/speed?mm-per-s=2000", origin, "", "text/plain");
  ASSERT_TRUE(paced);
  EXPECT_EQ(paced->status, 200) << paced->body;

  ASSERT_EQ(r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  ASSERT_EQ(r.rc(kAddItem, kBread), 0);
  SimProcess::Answer lost;
  EXPECT_FALSE(r.sim().request(kCloseReceipt, 0x9A7E, payment(4500, 0), &lost, 1500));
  SimProcess::Answer again;
  ASSERT_TRUE(r.sim().sendRaw("\x05") && r.sim().readAnswer(&again, 5000));
  EXPECT_EQ(again.id, 0x9A7Eu);
  EXPECT_EQ(again.result, 0);

  auto listed = panel.Get("/api/faults");
  ASSERT_TRUE(listed);
  const nlohmann::json j = nlohmann::json::parse(listed->body);
  ASSERT_EQ(j["faults"].size(), 1u) << listed->body;
  EXPECT_EQ(j["faults"][0]["placement"], "lost-answer@after:22:1");
  EXPECT_TRUE(j["faults"][0]["applied"].get<bool>());
  EXPECT_EQ(j["printSpeed"].get<double>(), 2000.0);
}
#endif

TEST(FaultOptions, BadSpecsExit2WithTheGrammar) {
  for (const char* bad : {"power-cut", "power-cut@", "flood@before:22", "lost-answer@before:22:1",
                          "power-cut@after:22:0", "power-cut@after:256", "paper-out:3@item:1",
                          "card-out@stored:21:1", "power-cut@during:22"}) {
    SimProcess sim;
    EXPECT_EQ(sim.runToEnd({"--root", sim.dir(), "--fault", bad}), 2) << bad;
    EXPECT_NE(sim.stderrText().find("FAULT@MOMENT"), std::string::npos) << bad << "\n" << sim.stderrText();
  }
}

}  // namespace
