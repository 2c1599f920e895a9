// fiscal-sim's pace options through the host line: a receipt with the
// printer emulator at a printer's speed, and the round trip with a line
// delay, each beside the floor the physics sets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "escpos.h"
#include "figures.h"
#include "printer_emulator.h"
#include "support/register_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace regtest;

// Runs fiscal-sim with one pace option per benchmark, times each exchange by hand on the steady
// clock, and reports the median as a counter and as an info line beside its floor. Both benchmarks
// are registered with one iteration and repeat the exchange themselves, so the framework's own
// time covers the whole batch, session work inside the loop included.
constexpr int kRounds = 20;

void BM_ReceiptAtPrintSpeed(benchmark::State& state) {
  // Must equal the speed given to --print-speed below, because the floor is computed from this
  // constant.
  constexpr double kMmPerS = 2000;
  RegisterSession r;
  if (!r.start({"--print-speed", "2000"})) {
    state.SkipWithError("fiscal-sim did not start");
    return;
  }
  r.setUp();
  r.openShift();
  const std::vector<std::string> items(5, item("Хлеб", 4500));
  std::vector<double> ms, floorMs;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      // The paper file keeps the earlier receipts, so the line count taken here, before the clock
      // starts, marks where this receipt's lines begin.
      const size_t before = sim::readPaper(r.dir() + "/printer/raw.bin").size();
      const auto t = Clock::now();
      r.receipt(kSale, items, 22500, 0);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      const std::vector<sim::PaperLine> paper = sim::readPaper(r.dir() + "/printer/raw.bin");
      double mm = 0;
      for (size_t l = before; l < paper.size(); ++l) mm += sim::PrinterEmulator::feedMm(paper[l]);
      // Millimetres to milliseconds: 100 mm of feed at 2000 mm/s gives a floor of 50 ms.
      floorMs.push_back(mm / kMmPerS * 1000);
    }
  }
  const double med = bench::median(ms), floor = bench::median(floorMs);
  state.counters["median_ms"] = med;
  bench::addInfo("print speed 2000 mm/s: five-operation receipt median", bench::fixed(med, 1) + " ms",
                 "floor " + bench::fixed(floor, 1) + " ms of paper");
}
BENCHMARK(BM_ReceiptAtPrintSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RoundTripWithLineDelay(benchmark::State& state) {
  RegisterSession r;
  if (!r.start({"--line-delay", "20"})) {
    state.SkipWithError("fiscal-sim did not start");
    return;
  }
  std::vector<double> ms;
  // Incremented before each use, so the first request carries 0x71000001 and no two share an id.
  uint32_t id = 0x71000000;
  for (auto _ : state) {
    for (int i = 0; i < kRounds * 5; ++i) {
      SimProcess::Answer a;
      const auto t = Clock::now();
      if (!r.sim().request(0x33, ++id, "", &a, 5000)) {
        state.SkipWithError("no answer");
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
  }
  state.counters["median_ms"] = bench::median(ms);
  bench::addInfo("line delay 20 ms: ReadVersion round trip median", bench::fixed(bench::median(ms), 1) + " ms",
                 "floor 40 ms (20 each way)");
}
BENCHMARK(BM_RoundTripWithLineDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
