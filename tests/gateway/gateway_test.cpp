// fiscal-gateway in front of fiscal-sim: the register's refusals as HTTP
// answers, a request made once whatever happens to the gateway or the
// register's power, many callers on one line, and the queue's bounds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "support/gateway_process.h"
#include "support/register_session.h"

using namespace regtest;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

Json bread(const std::string& price = "45.00", const std::string& qty = "1") {
  return Json{{"name", "Хлеб"}, {"price", price}, {"quantity", qty}, {"tax", 1}};
}

Json sale(const Json& items, const Json& payments = Json::object(), const std::string& id = "") {
  Json b = {{"type", "sale"}, {"items", items}};
  if (!payments.empty()) b["payments"] = payments;
  if (!id.empty()) b["requestId"] = id;
  return b;
}

Json patched(Json b, const Json& patch) {
  b.merge_patch(patch);
  return b;
}

class Gateway : public ::testing::Test {
 protected:
  // A fiscalized register with its shift open, the gateway in front of it.
  void SetUp() override {
    ASSERT_TRUE(reg_.start());
    reg_.setUp();
    reg_.openShift();
    reg_.sim().closeHost();
    startGateway();
  }
  void startGateway(const std::vector<std::string>& extra = {}) {
    // A loaded machine may hold an answer up for long: no test waits on speed.
    std::vector<std::string> o = {"--register", "shop=" + reg_.sim().hostPath(), "--timeout", "60"};
    o.insert(o.end(), extra.begin(), extra.end());
    ASSERT_TRUE(gw_.start(o)) << gw_.output();
    ASSERT_TRUE(gw_.waitOnline("shop")) << gw_.output();
  }
  Json status() {
    const auto r = gw_.get("/registers/shop/status");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body;
  }
  // The register just started answers its status through the gateway,
  // which has found its new line.
  bool answersThroughTheGateway() {
    for (int i = 0; i < 3000; ++i) {
      if (gw_.get("/registers/shop/status").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The register answers its query of what became of a request.
  bool hasRequestQuery() {
    const auto r = gw_.get("/registers/shop/requests/probe");
    return r.status == 200;
  }

  RegisterSession reg_;
  GatewayProcess gw_;
};

TEST_F(Gateway, RegisterRefusalsAreAnsweredWithStatusCodeNameAndItem) {
  struct Case {
    const char* what;
    Json body;
    int http;
    int code;
    int item;  // -1: none
  };
  Json badTax = bread();
  badTax["tax"] = 4;
  Json badSection = bread();
  badSection["section"] = 21;
  const std::vector<Case> cases = {
      {"tax not registered", sale(Json::array({bread(), badTax})), 422, 45, 1},
      {"section above 20", sale(Json::array({badSection})), 422, 43, 0},
      {"quantity 0", sale(Json::array({bread("45.00", "0")})), 422, 46, 0},
      {"item discount above its cost", sale(Json::array({patched(bread(), {{"discount", "46.00"}}), bread()})), 422, 46, 0},
      {"cash short", sale(Json::array({bread()}), {{"cash", "40.00"}}), 422, 47, -1},
      {"card above the total", sale(Json::array({bread()}), {{"card", "50.00"}}), 422, 48, -1},
      {"wrong password", patched(sale(Json::array({bread()})), {{"cashier", {{"number", 20}, {"password", "1"}}}}), 422, 18,
       -1},
      {"return of more cash than the drawer holds", patched(sale(Json::array({bread("100000.00")})), {{"type", "return"}}),
       422, 40, -1},
  };
  const Json before = status();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = gw_.post("/registers/shop/receipts", c.body);
    EXPECT_EQ(r.status, c.http) << r.body.dump();
    EXPECT_EQ(r.body["error"]["code"], c.code) << r.body.dump();
    EXPECT_EQ(r.body["error"]["name"], resultInfo(c.code)->name);
    if (c.item >= 0) {
      EXPECT_EQ(r.body["error"]["item"], c.item);
    } else {
      EXPECT_FALSE(r.body["error"].contains("item"));
    }
    // Nothing is left open and nothing was stored.
    const Json st = status();
    EXPECT_EQ(st["openDocument"], "none");
    EXPECT_EQ(st["lastDocument"]["number"], before["lastDocument"]["number"]);
  }

  // States: paper out, a second shift opening, a payout of an empty drawer.
  reg_.setPaper("out");
  auto r = gw_.post("/registers/shop/receipts", sale(Json::array({bread()})));
  EXPECT_EQ(r.status, 409) << r.body.dump();
  EXPECT_EQ(r.body["error"]["name"], "RES_PRINTER_PAPER");
  reg_.setPaper("ok");
  r = gw_.post("/registers/shop/shift/open", Json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"]["name"], "RES_SHIFT_OPEN");
  r = gw_.post("/registers/shop/payouts", {{"amount", "1.00"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["error"]["name"], "RES_NO_CASH");
  // And after all that a sale goes through.
  r = gw_.post("/registers/shop/receipts", sale(Json::array({bread()})));
  EXPECT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["receiptNumber"], 1);
}

TEST_F(Gateway, RequestRepeatedAfterTheGatewayWasKilledGetsTheSameDocument) {
  if (!hasRequestQuery()) GTEST_SKIP() << "the register has no request query";
  const Json body = sale(Json::array({bread(), bread("12.50", "2")}), {{"cash", "100.00"}}, "pos-1/receipt-77");
  const auto first = gw_.post("/registers/shop/receipts", body);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.header("Fiscal-Replayed"), "");
  for (int round = 0; round < 2; ++round) {
    gw_.kill();
    startGateway();
    const auto again = gw_.post("/registers/shop/receipts", body);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.header("Fiscal-Replayed"), "true");
  }
  // The Idempotency-Key header names the same request.
  Json noId = body;
  noId.erase("requestId");
  const auto byHeader = gw_.post("/registers/shop/receipts", noId, {{"Idempotency-Key", "pos-1/receipt-77"}});
  EXPECT_EQ(byHeader.body, first.body);
  EXPECT_EQ(status()["lastDocument"]["number"], first.body["number"]);
  // The same id for a different receipt is refused, never answered with the first.
  Json other = body;
  other["payments"]["cash"] = "200.00";
  const auto conflict = gw_.post("/registers/shop/receipts", other);
  EXPECT_EQ(conflict.status, 409) << conflict.body.dump();
  const auto q = gw_.get("/registers/shop/requests/pos-1%2Freceipt-77");
  EXPECT_EQ(q.status, 200);
  EXPECT_EQ(q.body["answer"], first.body);
}

TEST_F(Gateway, ReceiptRepeatedAfterAPowerCutAtEachWriteOfItsClosing) {
  if (!hasRequestQuery()) GTEST_SKIP() << "the register has no request query";
  gw_.kill();
  reg_.kill();
  // The register as it is now, copied afresh for each cut.
  TempDir keep;
  const std::string tmpl = keep.path() + "/device";
  fs::copy(reg_.dir(), tmpl, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const Json body = sale(Json::array({bread(), bread("10.00", "3")}), {{"cash", "80.00"}}, "cut");
  // Without the copied link to the old register's pseudo-terminal, which
  // another program may have now: the gateway waits for the new one.
  fs::remove(tmpl + "/host");
  auto fresh = [&] {
    fs::remove_all(reg_.dir());
    fs::copy(tmpl, reg_.dir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  // The start-up's own writes: a cut at any of them ends the start. The
  // first cut that lets the register start is found by halving.
  int lo = 1, hi = 512;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    fresh();
    const bool started = reg_.sim().start({"--cut-after-writes", std::to_string(mid)});
    reg_.kill();
    if (started) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  bool passedTheClosing = false;
  int cuts = 0;
  // One gateway throughout: it opens each register's line anew by itself.
  std::vector<std::string> o = {"--register", "shop=" + reg_.sim().hostPath(), "--timeout", "60"};
  ASSERT_TRUE(gw_.start(o)) << gw_.output();
  for (int n = lo; n < lo + 400 && !passedTheClosing; ++n) {
    SCOPED_TRACE("cut after write " + std::to_string(n));
    fresh();
    // Started without a word on its line: the gateway has the line and is
    // the only one to read it.
    ASSERT_TRUE(reg_.sim().start({"--cut-after-writes", std::to_string(n)}, false));
    ASSERT_TRUE(answersThroughTheGateway());
    const auto first = gw_.post("/registers/shop/receipts", body);
    if (first.status == 200 && reg_.sim().running()) {
      passedTheClosing = true;  // the closing made fewer than n writes
      break;
    }
    ++cuts;
    reg_.sim().waitExit(15000);
    ASSERT_TRUE(reg_.sim().start({}, false));
    ASSERT_TRUE(answersThroughTheGateway());
    const auto made = gw_.post("/registers/shop/receipts", body);
    ASSERT_EQ(made.status, 200) << made.body.dump() << "\nfirst: " << first.body.dump();
    if (first.status == 200) {
      EXPECT_EQ(made.body, first.body);
    }
    const auto again = gw_.post("/registers/shop/receipts", body);
    EXPECT_EQ(again.body, made.body);
    // One receipt in the shift, whatever the cut left.
    const Json st = status();
    EXPECT_EQ(st["shift"]["receipts"], 1) << st.dump();
    EXPECT_EQ(st["lastDocument"]["number"], made.body["number"]);
  }
  EXPECT_TRUE(passedTheClosing);
  EXPECT_GT(cuts, 0);
  std::cout << "the receipt was cut at each of its " << cuts << " writes\n";
}

TEST_F(Gateway, FiftyCallersAtOnceEachStoredOnceInOrderWithoutGaps) {
  gw_.kill();
  startGateway({"--queue", "64"});
  constexpr int kCallers = 50;
  std::vector<GatewayProcess::Reply> replies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      // Half with a request id, half without.
      const std::string id = i % 2 ? "caller-" + std::to_string(i) : "";
      replies[i] = gw_.post("/registers/shop/receipts",
                            sale(Json::array({bread(std::to_string(i + 1) + ".00")}), Json::object(), id));
    });
  for (std::thread& t : callers) t.join();
  std::set<int> numbers, receiptNumbers;
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_EQ(replies[i].status, 200) << i << ": " << replies[i].body.dump();
    EXPECT_EQ(replies[i].body["total"], std::to_string(i + 1) + ".00");
    numbers.insert(replies[i].body["number"].get<int>());
    receiptNumbers.insert(replies[i].body["receiptNumber"].get<int>());
  }
  ASSERT_EQ(numbers.size(), size_t(kCallers));
  EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), kCallers - 1);
  EXPECT_EQ(*receiptNumbers.begin(), 1);
  EXPECT_EQ(*receiptNumbers.rbegin(), kCallers);
  gw_.kill();
  ASSERT_TRUE(reg_.sim().openHost());
  const frhost::Counters c = reg_.cycleCounters(kShiftCounters);
  EXPECT_EQ(c.op[0].count, uint32_t(kCallers));
  EXPECT_EQ(c.op[0].total, uint64_t(kCallers * (kCallers + 1) / 2 * 100));
}

// The line is said online once the register answered the status asked on
// opening it: a caller who waited for that does not queue behind it.
TEST_F(Gateway, LineIsOnlineOnceTheRegisterAnsweredItsFirstStatus) {
  gw_.kill();
  ASSERT_EQ(::kill(reg_.sim().pid(), SIGSTOP), 0);
  std::vector<std::string> o = {"--register", "shop=" + reg_.sim().hostPath(), "--timeout", "60"};
  ASSERT_TRUE(gw_.start(o)) << gw_.output();
  bool opened = false;
  for (int i = 0; i < 1500 && !opened; ++i) {
    opened = gw_.output().find("shop: " + reg_.sim().hostPath() + " open") != std::string::npos;
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(opened) << gw_.output();
  const auto r = gw_.get("/registers");
  EXPECT_EQ(r.body["registers"][0]["online"], false) << r.body.dump();
  ::kill(reg_.sim().pid(), SIGCONT);
  ASSERT_TRUE(gw_.waitOnline("shop")) << gw_.output();
  EXPECT_EQ(gw_.post("/registers/shop/receipts", sale(Json::array({bread()}))).status, 200);
}

TEST_F(Gateway, FullQueueAnswers429AndStatusComesFromTheLastRead) {
  gw_.kill();
  startGateway({"--queue", "1"});
  const Json before = status();
  // The register stops answering: the first request holds the line, the
  // second waits, the third finds the queue full.
  ASSERT_EQ(::kill(reg_.sim().pid(), SIGSTOP), 0);
  auto waiting = [&](bool busy, int n) {
    for (int i = 0; i < 1000; ++i) {
      const auto r = gw_.get("/registers");
      if (r.body["registers"][0]["busy"] == busy && r.body["registers"][0]["waiting"] == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  GatewayProcess::Reply a, b;
  std::thread first([&] { a = gw_.post("/registers/shop/receipts", sale(Json::array({bread()}))); });
  ASSERT_TRUE(waiting(true, 0));
  std::thread second([&] { b = gw_.post("/registers/shop/receipts", sale(Json::array({bread("2.00")}))); });
  ASSERT_TRUE(waiting(true, 1));
  const auto full = gw_.post("/registers/shop/receipts", sale(Json::array({bread("3.00")})));
  EXPECT_EQ(full.status, 429) << full.body.dump();
  const auto st = gw_.get("/registers/shop/status");
  EXPECT_EQ(st.status, 200);
  EXPECT_EQ(st.body["cached"], true);
  EXPECT_EQ(st.body["lastDocument"], before["lastDocument"]);
  ::kill(reg_.sim().pid(), SIGCONT);
  first.join();
  second.join();
  EXPECT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(b.status, 200) << b.body.dump();
  EXPECT_EQ(b.body["receiptNumber"], 2);
  EXPECT_EQ(status()["cached"], false);
}

}  // namespace
