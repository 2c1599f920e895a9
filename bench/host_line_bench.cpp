// fiscal-sim as a child process, driven through its host line as a
// point-of-sale program drives it: answer times, idle cost, resident memory
// over a long session and the control tape's cost per receipt. The ARM
// binary's size comes last.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "support/register_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace regtest;

constexpr double kPauseMs = 10.0;  // the protocol's pause before each answer
// With 200 samples the 99th percentile is the 198th smallest, so two samples rank above it.
constexpr int kRequests = 200;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A started, fiscalized register with an open shift.
struct Register {
  RegisterSession r;
  bool ok = false;
  explicit Register(const std::vector<std::string>& options = {}) {
    ok = r.start(options);
    if (!ok) return;
    r.setUp();
    r.openShift();
  }
};

// Median and 99th percentile of one request over kRequests, as multiples of
// the pause.
void latency(benchmark::State& state, const std::string& name, uint8_t code,
             const std::string& data, double goalMedian, double goalP99) {
  Register reg;
  if (!reg.ok) {
    state.SkipWithError("fiscal-sim did not start");
    return;
  }
  std::vector<double> ms;
  uint32_t id = 0x70000000;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      SimProcess::Answer a;
      const auto t = Clock::now();
      // A missing answer leaves before any row is added, so the table does not show figures from a
      // partial run.
      if (!reg.r.sim().request(code, ++id, data, &a, 5000)) {
        state.SkipWithError("no answer");
        return;
      }
      ms.push_back(msSince(t));
    }
  }
  const double med = bench::median(ms), p99 = bench::percentile(ms, 99);
  state.counters["median_ms"] = med;
  state.counters["p99_ms"] = p99;
  auto text = [](double v) {
    return bench::fixed(v, 2) + " ms (" + bench::fixed(v / kPauseMs, 2) + " x pause)";
  };
  // The link-thread query never touches the queue: what it costs over the
  // pause is the line's own, and the figure the others stand beside.
  static double queryMedian = 0, queryP99 = 0;
  // Yields nothing while the query has not been measured, for instance when a filter leaves it
  // out. The statics above outlive the call, so the query's benchmark has to run before those that
  // quote it; the order of registration sees to that.
  auto floor = [](double query) {
    return query > 0 ? "; link-thread query " + bench::fixed(query, 2) + " ms" : std::string();
  };
  // A median goal above zero makes both rows judged, zero makes both information. Only goalMedian
  // is tested, so goalP99 has to be given along with it.
  if (goalMedian > 0) {
    bench::addGoal(name + " median", text(med),
                   "<= " + bench::fixed(goalMedian, 0) + " ms" + floor(queryMedian), med <= goalMedian);
    bench::addGoal(name + " p99", text(p99),
                   "<= " + bench::fixed(goalP99, 0) + " ms" + floor(queryP99), p99 <= goalP99);
  } else {
    if (code == 0x33) {
      queryMedian = med;
      queryP99 = p99;
    }
    // The query passes 0 for itself, so its own row does not quote its figure as a reference.
    bench::addInfo(name + " median", text(med), "floor 10 ms pause" + floor(code == 0x33 ? 0 : queryMedian));
    bench::addInfo(name + " p99", text(p99), "floor 10 ms pause" + floor(code == 0x33 ? 0 : queryP99));
  }
}

void BM_LinkThreadQuery(benchmark::State& state) {
  latency(state, "host line: link-thread query (ReadVersion)", 0x33, "", 0, 0);
}
BENCHMARK(BM_LinkThreadQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ForwardedCommand(benchmark::State& state) {
  latency(state, "host line: forwarded command (document state)", kDocumentState, "", 11, 15);
}
BENCHMARK(BM_ForwardedCommand)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadStatus(benchmark::State& state) {
  latency(state, "host line: ReadStatus", kReadStatus, "", 0, 0);
}
BENCHMARK(BM_ReadStatus)->Iterations(1)->Unit(benchmark::kMillisecond);

// Open, five items, close: seven requests.
void BM_FiveOperationReceipt(benchmark::State& state) {
  Register reg;
  if (!reg.ok) {
    state.SkipWithError("fiscal-sim did not start");
    return;
  }
  const std::vector<std::string> items(5, item("Хлеб", 4500));
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      const auto t = Clock::now();
      reg.r.receipt(kSale, items, 22500, 0);
      ms.push_back(msSince(t));
    }
  }
  const double med = bench::median(ms), p99 = bench::percentile(ms, 99);
  state.counters["median_ms"] = med;
  state.counters["p99_ms"] = p99;
  // Seven pauses take 70 ms, so the goal of 80 ms leaves 10 ms for the work of all seven requests
  // together.
  const std::string floor = "; floor 7 x 10 ms pause";
  bench::addGoal("host line: five-operation receipt median",
                 bench::fixed(med, 1) + " ms (" + bench::fixed(med / kPauseMs, 2) + " x pause)",
                 "<= 80 ms" + floor, med <= 80);
  bench::addInfo("host line: five-operation receipt p99",
                 bench::fixed(p99, 1) + " ms (" + bench::fixed(p99 / kPauseMs, 2) + " x pause)",
                 "floor 70 ms");
}
BENCHMARK(BM_FiveOperationReceipt)->Iterations(1)->Unit(benchmark::kMillisecond);

// What /proc says about the process and all its threads.
struct ProcSample {
  // Switches and ticks are running totals, so the difference of two samples describes an interval;
  // rssKb is the value of the moment.
  uint64_t switches = 0;  // voluntary and involuntary context switches
  uint64_t cpuTicks = 0;  // user and system time
  uint64_t rssKb = 0;
};

// The key has to open the line, so "voluntary_ctxt_switches:" does not match the
// "nonvoluntary_ctxt_switches:" line. stoull skips the blanks after the key and stops at the unit:
// "VmRSS:   5120 kB" gives 5120. A file that cannot be opened or lacks the key gives 0.
uint64_t statusField(const std::string& path, const std::string& key) {
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

ProcSample sample(pid_t pid) {
  ProcSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  s.rssKb = statusField(base + "/status", "VmRSS:");
  // The kernel reports context switches per thread, so they are summed over the task directory;
  // the status file of the process itself would show the main thread's only.
  if (DIR* d = ::opendir((base + "/task").c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = base + "/task/" + e->d_name;
      s.switches += statusField(task + "/status", "voluntary_ctxt_switches:");
      s.switches += statusField(task + "/status", "nonvoluntary_ctxt_switches:");
      std::ifstream st(task + "/stat");
      // The thread name in brackets may itself hold blanks and brackets, so fields are counted
      // from the last closing bracket. Two characters on begins field 3, the state; utime and
      // stime are fields 14 and 15.
      std::string all((std::istreambuf_iterator<char>(st)), {});
      const size_t close = all.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(all.substr(close + 2));
      std::string field;
      uint64_t utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      s.cpuTicks += utime + stime;
    }
    ::closedir(d);
  }
  return s;
}

std::string mib(uint64_t kb) { return bench::fixed(kb / 1024.0, 2) + " MiB"; }

// Whether the process has a TLS or compression library mapped.
std::string heavyLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line, found;
  for (const char* lib : {"libssl", "libcrypto", "libz.so", "libbrotli"}) {
    maps.clear();
    maps.seekg(0);
    while (std::getline(maps, line)) {
      if (line.find(lib) != std::string::npos) {
        found += (found.empty() ? "" : ", ") + std::string(lib);
        break;
      }
    }
  }
  return found;
}

// Wake-ups a second over secs of doing nothing, all threads.
double idleWakeups(pid_t pid, int secs, double* cpu) {
  const ProcSample a = sample(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  const ProcSample b = sample(pid);
  const double s = msSince(t0) / 1000;
  *cpu = 100.0 * (b.cpuTicks - a.cpuTicks) / sysconf(_SC_CLK_TCK) / s;
  return (b.switches - a.switches) / s;
}

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A fiscalized register with an open shift doing nothing, with its host
// line held open and then with none, without and with its panel; and its
// resident memory at start-up without the panel.
constexpr int kIdleSeconds = 5;

void BM_Idle(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const bool web : {false, true}) {
    std::vector<std::string> options;
    if (web) options = {"--web", std::to_string(freeLoopbackPort())};
    RegisterSession r;
    if (!r.start(options)) {
      state.SkipWithError("fiscal-sim did not start");
      return;
    }
    const pid_t pid = r.sim().pid();
    if (!web) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const uint64_t rss = sample(pid).rssKb;
      bench::addGoal("resident memory after start-up, no panel", mib(rss), "<= 5 MiB", rss <= 5 * 1024);
      const std::string libs = heavyLibraries(pid);
      bench::addGoal("TLS or compression libraries loaded, no panel", libs.empty() ? "none" : libs, "none",
                     libs.empty());
    }
    r.setUp();
    r.openShift();
    const std::string panel = web ? ", panel" : ", no panel";
    for (const bool host : {true, false}) {
      if (!host) r.sim().closeHost();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      double cpu = 0;
      const double w = idleWakeups(pid, kIdleSeconds, &cpu);
      const std::string name = std::string("idle wake-ups, ") + (host ? "host line open" : "no host") + panel;
      bench::addGoal(name, bench::fixed(w, 1) + " /s (CPU " + bench::fixed(cpu, 2) + " %)", "<= 1 /s", w <= 1);
    }
  }
}
BENCHMARK(BM_Idle)->Iterations(1)->Unit(benchmark::kMillisecond);

// A session of one-item receipts in shifts of
// kShiftReceipts: resident memory along the way, and the control tape of the
// current shift after 250 receipts (250 on it) and at the end of every shift
// (2,000 on it; the one after 8,000 is held against the one at 250).
constexpr int kShiftReceipts = 2000;

void BM_Session(benchmark::State& state) {
  Register reg;
  if (!reg.ok) {
    state.SkipWithError("fiscal-sim did not start");
    return;
  }
  const pid_t pid = reg.r.sim().pid();
  const int target = bench::receiptTarget();
  for (auto _ : state) {
    uint64_t rssAt100 = 0, rssAtEnd = 0;
    double tapeAt250 = 0;
    const std::vector<std::string> one = {item("Хлеб", 4500)};
    for (int n = 1; n <= target; ++n) {
      // A shift takes at most 3000 receipts: a new one every kShiftReceipts.
      if (n > 1 && (n - 1) % kShiftReceipts == 0) {
        reg.r.closeShift();
        reg.r.openShift();
      }
      reg.r.receipt(kSale, one, 4500, 0);
      const uint64_t rss = sample(pid).rssKb;
      if (n == 100) rssAt100 = rss;
      if (n == 1000 || n == 10000 || n == target) {
        bench::addInfo("resident memory after " + std::to_string(n) + " receipts", mib(rss),
                       "information");
      }
      // The control tape at 250 (the reference) and at the end of every shift.
      if (n == 250 || n % kShiftReceipts == 0) {
        const int onTape = (n - 1) % kShiftReceipts + 1;
        const auto t = Clock::now();
        const Answer a = reg.r.call(kControlTape, auth(), 300000);
        const double perReceipt = msSince(t) / onTape;
        if (a.result != 0) state.SkipWithError("control tape refused");
        if (n == 250) {
          tapeAt250 = perReceipt;
          bench::addInfo("control tape at 250 receipts", bench::fixed(perReceipt, 3) + " ms per receipt",
                         "reference for the figure below");
        } else if (n == 8000) {
          bench::addGoal("control tape at 8000 receipts (" + std::to_string(onTape) + " on it)",
                         bench::fixed(perReceipt, 3) + " ms per receipt (" +
                             bench::fixed(perReceipt / tapeAt250, 2) + " x at 250)",
                         "the same per receipt as at 250 (<= 1.10 x)", perReceipt <= 1.10 * tapeAt250);
        }
      }
    }
    rssAtEnd = sample(pid).rssKb;  // after the last control tape too
    if (rssAt100 > 0 && target >= 1000) {
      const double growth = double(rssAtEnd) / double(rssAt100);
      bench::addGoal("resident memory, " + std::to_string(target) + " against 100 receipts",
                     bench::fixed(growth, 3) + " x (" + mib(rssAt100) + " at 100)",
                     "flat within 10 % (<= 1.10 x), control tapes included", growth <= 1.10);
    }
  }
}
BENCHMARK(BM_Session)->Iterations(1)->Unit(benchmark::kMillisecond);

// The stripped size of the ARM build's fiscal-core, when one was built.
void BM_ArmSize(benchmark::State& state) {
  const std::string bin = std::string(FISCAL_SOURCE_DIR) + "/build/arm/bin/fiscal-core";
  // Nothing is timed, but the library expects its loop to be run; the size is read after it.
  for (auto _ : state) {
  }
  struct stat st;
  if (::stat(bin.c_str(), &st) != 0) {
    bench::addInfo("stripped ARM fiscal-core", "not built", "make arm");
    return;
  }
  const std::string copy = "/tmp/fiscal-bench-arm-core." + std::to_string(::getpid());
  // Works on a copy named after the process id, so the built binary stays as it is. The host's own
  // strip is tried when the cross tool is absent or fails; if both fail, so does the command.
  const std::string cmd = "cp '" + bin + "' '" + copy + "' && (arm-linux-gnueabihf-strip '" + copy +
                          "' || strip '" + copy + "') 2>/dev/null";
  const bool stripped = std::system(cmd.c_str()) == 0 && ::stat(copy.c_str(), &st) == 0;
  // Without a stripped copy the size is read again from the original, since the stat of the copy
  // may have failed and left st unusable.
  if (!stripped) ::stat(bin.c_str(), &st);
  ::unlink(copy.c_str());
  state.counters["bytes"] = static_cast<double>(st.st_size);
  bench::addInfo(std::string(stripped ? "stripped" : "unstripped (no strip tool)") + " ARM fiscal-core",
                 bench::fixed(st.st_size / 1024.0, 1) + " KiB", "information");
}
BENCHMARK(BM_ArmSize)->Iterations(1);

}  // namespace
