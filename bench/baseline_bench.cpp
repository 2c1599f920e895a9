// The store beside an older tree's, side by side on this machine: with
// --baseline=PATH (that tree's fiscal-bench, built by make bench), the
// store figure at the warmed-up reference point is measured by that binary
// and by this one in turns, three times each, every run in a process of its
// own on a new archive, and the medians compared.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"

namespace {

constexpr int kRounds = 3;
const char kFilter[] = "--benchmark_filter=^BM_StoreAndLoad/10000/";

// The store_us counter of one run of the archive bench at 10,000, or 0.
double storeUs(const std::string& bench) {
  const std::string cmd = "'" + bench + "' '" + kFilter + "' --benchmark_format=json 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  const size_t at = out.find("\"store_us\":");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 11);
}

std::string selfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void BM_StoreAgainstBaseline(benchmark::State& state) {
  for (auto _ : state) {
  }
  const std::string name = "store at 10000 documents against the tree before the store journal's owner and syncs";
  const std::string baseline = bench::baselineBench();
  if (baseline.empty()) {
    bench::addGoal(name, "not measured (no --baseline)", "<= 1.10 x that tree's", false);
    return;
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < kRounds; ++i) {
    theirs.push_back(storeUs(baseline));
    ours.push_back(storeUs(selfPath()));
  }
  const double o = bench::median(ours), t = bench::median(theirs);
  if (o <= 0 || t <= 0) {
    bench::addGoal(name, "not measured (a run gave no figure)", "<= 1.10 x that tree's", false);
    return;
  }
  state.counters["store_us"] = o;
  state.counters["baseline_store_us"] = t;
  bench::addGoal(name, bench::fixed(o, 1) + " us against " + bench::fixed(t, 1) + " us (" + bench::fixed(o / t, 2) + " x)",
                 "<= 1.10 x that tree's", o <= 1.10 * t);
}
BENCHMARK(BM_StoreAgainstBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
