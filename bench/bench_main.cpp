// fiscal-bench: the benchmarks, then every figure beside its floor or goal.
//   fiscal-bench [--receipts=N] [--baseline=PATH] [benchmark options]
// --receipts scales the long session of the process benches (default 10000);
// --baseline names an older tree's fiscal-bench for side-by-side figures.
// Exit status 1 when a goal was missed.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"

namespace {

// Reads the first "model name" line only, as later processors repeat it, and steps over the colon
// and the blank behind it with c + 2. A file without such a line gives "unknown".
std::string cpuModel() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t c = line.find(':');
      return c == std::string::npos ? line : line.substr(c + 2);
    }
  }
  return "unknown";
}

void printTable() {
  // The widths start at the lengths of the headings, 6, 8 and 13, so short values still line up
  // under them; the last column needs no padding.
  size_t w[3] = {6, 8, 13};
  for (const bench::Figure& f : bench::figures()) {
    w[0] = std::max(w[0], f.name.size());
    w[1] = std::max(w[1], f.value.size());
    w[2] = std::max(w[2], f.reference.size());
  }
  std::printf("\n%-*s  %-*s  %-*s  %s\n", int(w[0]), "figure", int(w[1]), "measured", int(w[2]),
              "floor or goal", "verdict");
  for (const bench::Figure& f : bench::figures()) {
    std::printf("%-*s  %-*s  %-*s  %s\n", int(w[0]), f.name.c_str(), int(w[1]), f.value.c_str(),
                int(w[2]), f.reference.c_str(), f.verdict.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--receipts=", 11) == 0) {
      bench::setReceiptTarget(std::atoi(argv[i] + 11));
      continue;
    }
    if (std::strncmp(argv[i], "--baseline=", 11) == 0) {
      bench::setBaselineBench(argv[i] + 11);
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  cpu_set_t cpus;
  const int nproc = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("machine: nproc %d, %s\n", nproc, cpuModel().c_str());
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  if (bench::anyGoalMissed()) {
    std::printf("\nsome goals were NOT MET\n");
    return 1;
  }
  return 0;
}
