// fiscal-gateway in front of fiscal-sim: a five-operation receipt through
// HTTP against the same receipt on the line directly, and the gateway's
// resident memory over a long session of receipts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "support/gateway_process.h"
#include "support/register_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace regtest;

// Receipts for each of the three ways, so the first bench prints 600 in all.
constexpr int kReceipts = 200;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Resident memory in kB from the VmRSS line; stoull skips the blanks before the number and stops
// at the unit. Returns 0 when the file or the line is missing.
uint64_t rssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// The cash equals the total, 45.00 an item, so five items pay "225.00", the same sum as the 22500
// of the direct receipt. An empty id leaves requestId out of the body altogether.
Json receipt(int items, const std::string& id) {
  Json list = Json::array();
  for (int i = 0; i < items; ++i) list.push_back({{"name", "Хлеб"}, {"price", "45.00"}, {"quantity", "1"}, {"tax", 1}});
  Json b = {{"type", "sale"}, {"items", list}, {"payments", {{"cash", std::to_string(45 * items) + ".00"}}}};
  if (!id.empty()) b["requestId"] = id;
  return b;
}

// A fiscalized register with an open shift and the gateway in front of it.
struct Desk {
  RegisterSession r;
  GatewayProcess gw;
  bool ok = false;
  // The register is set up and its shift opened over the host line first; the line is then closed
  // so that the gateway can take it. ok stays false when either process fails to start or the
  // register does not come online, and the benches check it before anything else.
  Desk() {
    if (!r.start()) return;
    r.setUp();
    r.openShift();
    r.sim().closeHost();
    ok = gw.start({"--register", "shop=" + r.sim().hostPath()}) && gw.waitOnline("shop");
  }
};

void BM_GatewayFiveOperationReceipt(benchmark::State& state) {
  Desk d;
  if (!d.ok) {
    state.SkipWithError("fiscal-sim or fiscal-gateway did not start");
    return;
  }
  std::vector<double> direct, plain, once;
  const std::vector<std::string> items(5, item("Хлеб", 4500));
  for (auto _ : state) {
    // Taken in turns, each in every position, so that all three see the
    // same machine; the gateway is stopped while the bench has the line.
    for (int i = 0; i < kReceipts; ++i) {
      for (int k = 0; k < 3; ++k) {
        // 0 is plain HTTP, 1 HTTP with a requestId, 2 the line directly. The order rotates with i:
        // 0 1 2, then 1 2 0, then 2 0 1.
        const int which = (i + k) % 3;
        if (which == 2) {
          d.gw.kill();
          const auto t = Clock::now();
          d.r.receipt(kSale, items, 22500, 0);
          direct.push_back(msSince(t));
          // The line is given back before the gateway starts again. Restarting and waiting for it
          // to come online fall outside the timed span, so the next HTTP sample does not pay for
          // the reconnection.
          d.r.sim().closeHost();
          if (!d.gw.start({"--register", "shop=" + d.r.sim().hostPath()}) || !d.gw.waitOnline("shop"))
            return state.SkipWithError("fiscal-gateway did not start again");
          continue;
        }
        // The clock starts before the JSON body is built, so building it counts towards the HTTP
        // figures. Each id carries i and is used once, which makes every receipt a new one.
        const auto t = Clock::now();
        const auto r = d.gw.post("/registers/shop/receipts",
                                 receipt(5, which == 1 ? "bench-" + std::to_string(i) : std::string()));
        (which == 1 ? once : plain).push_back(msSince(t));
        if (r.status != 200) return state.SkipWithError("the gateway refused a receipt");
      }
    }
  }
  // Both HTTP medians are held against the direct one from the same run: with 80 ms directly, 82
  // ms prints as +2.5 % and meets the goal, 85 ms misses it.
  const double md = bench::median(direct), mp = bench::median(plain), mo = bench::median(once);
  state.counters["direct_ms"] = md;
  state.counters["gateway_ms"] = mp;
  state.counters["gateway_id_ms"] = mo;
  bench::addInfo("gateway: five-operation receipt on the line directly, median", bench::fixed(md, 1) + " ms",
                 "reference: open, 5 items, close");
  bench::addGoal("gateway: the same receipt through HTTP, median",
                 bench::fixed(mp, 1) + " ms (+" + bench::fixed(100 * (mp - md) / md, 1) + " %)",
                 "<= 5 % more than directly", mp <= 1.05 * md);
  bench::addGoal("gateway: the same receipt with a requestId, median",
                 bench::fixed(mo, 1) + " ms (+" + bench::fixed(100 * (mo - md) / md, 1) + " %)",
                 "<= 5 % more; floor: one more request (the query) on the line", mo <= 1.05 * md);
}
BENCHMARK(BM_GatewayFiveOperationReceipt)->Iterations(1)->Unit(benchmark::kMillisecond);

// One-item receipts with request ids through the gateway, in shifts of
// 2,000: the gateway's resident memory after 100 against after all.
void BM_GatewayMemory(benchmark::State& state) {
  Desk d;
  if (!d.ok) {
    state.SkipWithError("fiscal-sim or fiscal-gateway did not start");
    return;
  }
  const int target = bench::receiptTarget();
  // at100 stays 0 when the target is below 100 receipts or the memory could not be read; the bench
  // then adds no rows, which also keeps the ratio from dividing by zero.
  uint64_t at100 = 0, atEnd = 0;
  for (auto _ : state) {
    for (int n = 1; n <= target; ++n) {
      // The shift changes before receipts 2001, 4001 and so on, four times in the default 10,000.
      if (n > 1 && (n - 1) % 2000 == 0) {
        d.gw.post("/registers/shop/shift/close", Json::object());
        d.gw.post("/registers/shop/shift/open", Json::object());
      }
      if (d.gw.post("/registers/shop/receipts", receipt(1, "memory-" + std::to_string(n))).status != 200)
        return state.SkipWithError("the gateway refused a receipt");
      // The reference is taken after 100 receipts rather than at the start, so what the gateway
      // allocates while warming up is not counted as growth.
      if (n == 100) at100 = rssKb(d.gw.pid());
    }
    atEnd = rssKb(d.gw.pid());
  }
  if (at100 == 0) return;
  // For example, 10240 kB at 100 receipts and 10752 kB at the end give 1.05, within the goal.
  const double growth = double(atEnd) / double(at100);
  bench::addInfo("gateway: resident memory after " + std::to_string(target) + " receipts",
                 bench::fixed(atEnd / 1024.0, 2) + " MiB", "information");
  bench::addGoal("gateway: resident memory, " + std::to_string(target) + " against 100 receipts",
                 bench::fixed(growth, 3) + " x (" + bench::fixed(at100 / 1024.0, 2) + " MiB at 100)",
                 "flat within 10 % (<= 1.10 x)", growth <= 1.10);
}
BENCHMARK(BM_GatewayMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
