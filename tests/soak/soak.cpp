// The soak: a long run of receipts through the host line of fiscal-sim on
// a new device, then fiscal-check on what it left.
//
//   fiscal-soak [--receipts N] [--keep DIR]
//
// Receipts of one to five operations (sales paid in cash with change, now
// and then a sale return or a purchase paid by card); a shift closing and
// a new shift whenever the register refuses a receipt for the shift's
// limits; a power cut and restart every 1,000 receipts. Fails on any result
// code the run does not expect, on a resident memory of fiscal-sim after
// the run more than 10 % above its size after the first 100 receipts, or
// on a finding of fiscal-check. Prints its time and memory figures.
//
// The printer is one of the soak's own on DIR/dev/ttyS0 (paper always
// there): the built-in emulator keeps the newest 100,000 printed lines in
// fiscal-sim's memory for its panel, which would hide the register's own
// memory behind the paper's.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/check_process.h"
#include "support/register_data.h"
#include "support/scripted_printer.h"
#include "support/sim_process.h"

using namespace regtest;

namespace {

constexpr int kRestartEvery = 1000;
constexpr int kBaselineAfter = 100;
constexpr double kRssSlack = 1.10;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Resident memory of a process in KiB, 0 when unknown.
long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

class Soak {
 public:
  explicit Soak(int receipts) : receipts_(receipts), rng_(12345) {}

  int run(const std::string& keep) {
    const auto begin = Clock::now();
    if (!printer_.attach(sim_.dir())) {
      std::fprintf(stderr, "soak: no printer line\n");
      return 1;
    }
    if (!start()) return 1;
    if (!expect(kFactoryNumber, auth() + "0123456789", {0}) || !fiscalize() || !openShift())
      return 1;
    for (int i = 0; i < receipts_; ++i) {
      if (i > 0 && i % kRestartEvery == 0) {
        sim_.kill();  // a power cut
        ++restarts_;
        if (!start()) return 1;
      }
      if (!receipt()) {
        std::fprintf(stderr, "soak: receipt %d failed\n", i + 1);
        return 1;
      }
      if (i + 1 == kBaselineAfter) rssBaseline_ = rssKiB(sim_.pid());
      if ((i + 1) % 1000 == 0)
        std::fprintf(stderr, "soak: %d receipts, %.0f s, %ld KiB\n", i + 1, seconds(begin),
                     rssKiB(sim_.pid()));
    }
    const long rssEnd = rssKiB(sim_.pid());
    const double runTime = seconds(begin);
    sim_.kill();

    const auto checkBegin = Clock::now();
    const CheckRun check = runCheck({sim_.dir()});
    const double checkTime = seconds(checkBegin);
    const int64_t archive = static_cast<int64_t>(
        std::filesystem::file_size(sim_.dir() + "/dev/mmcblk0p1/S0XU58GK"));

    std::printf("soak: %d receipts (%d operations), %d shifts, %d restarts, %u documents\n",
                receipts_, operations_, shifts_, restarts_, documents_);
    std::printf("soak: %.1f s for the receipts (%.1f receipts/s), fiscal-check %.1f s\n", runTime,
                receipts_ / runTime, checkTime);
    std::printf("soak: fiscal-sim resident memory %ld KiB after %d receipts, %ld KiB at the end\n",
                rssBaseline_, std::min(kBaselineAfter, receipts_), rssEnd);
    std::printf("soak: archive %lld bytes\n", static_cast<long long>(archive));
    if (!keep.empty())
      std::filesystem::copy(sim_.dir(), keep,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::copy_symlinks);

    bool ok = true;
    if (rssBaseline_ > 0 && rssEnd > rssBaseline_ * kRssSlack) {
      std::printf("soak: FAILED: resident memory grew by more than 10 %%\n");
      ok = false;
    }
    if (check.status != 0) {
      std::printf("soak: FAILED: fiscal-check exit %d\n%s%s", check.status, check.out.c_str(),
                  check.err.c_str());
      ok = false;
    }
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
  }

 private:
  bool start() {
    if (sim_.start()) return true;
    std::fprintf(stderr, "soak: fiscal-sim did not start\n%s", sim_.stderrText().c_str());
    return false;
  }

  // One command; its result must be one of `allowed`. *result gets it.
  bool expect(uint8_t code, const std::string& data, const std::vector<int>& allowed,
              int* result = nullptr, SimProcess::Answer* answer = nullptr) {
    SimProcess::Answer a;
    if (!sim_.request(code, ++id_, data, &a, 20000) || a.id != id_) {
      std::fprintf(stderr, "soak: no answer to command %d\n", code);
      return false;
    }
    if (result) *result = a.result;
    if (answer) *answer = a;
    for (int r : allowed)
      if (a.result == r) return true;
    std::fprintf(stderr, "soak: command %d answered %d\n", code, a.result);
    return false;
  }

  bool stored(uint8_t code, const std::string& data) {
    SimProcess::Answer a;
    if (!expect(code, data, {0}, nullptr, &a)) return false;
    ++documents_;
    return true;
  }

  bool fiscalize() {
    if (!expect(kOpenFiscalization, auth(), {0})) return false;
    for (const std::string& i : registrationItems())
      if (!expect(kAddItem, i, {0})) return false;
    return stored(kCloseFiscalization, registrationNumbers());
  }

  bool openShift() {
    ++shifts_;
    return expect(kOpenShift, auth(), {0}) && stored(kCloseShiftOpening, "");
  }

  bool closeShift() { return expect(kOpenZ, auth(), {0}) && stored(kCloseZ, ""); }

  bool receipt() {
    const int roll = static_cast<int>(rng_() % 20);
    const uint8_t type = roll == 0 ? kSaleReturn : roll == 1 ? kPurchase : kSale;
    int r = 0;
    const std::string open = auth() + std::string(1, static_cast<char>(type));
    if (!expect(kOpenReceipt, open, {0, 50, 51}, &r)) return false;
    if (r != 0) {
      // The shift is full or too old: a Z report and a new shift.
      if (!closeShift() || !openShift() || !expect(kOpenReceipt, open, {0})) return false;
    }
    const int ops = 1 + static_cast<int>(rng_() % 5);
    int64_t total = 0;
    for (int k = 0; k < ops; ++k) {
      const int64_t price = 100 + static_cast<int64_t>(rng_() % 500000);
      const uint64_t quantity = 1 + rng_() % 3;
      if (!expect(kAddItem, item("Товар " + std::to_string(k + 1), price, quantity), {0}))
        return false;
      total += price * static_cast<int64_t>(quantity);
      ++operations_;
    }
    const int64_t change = type == kSale ? static_cast<int64_t>(rng_() % 10000) : 0;
    const std::string pay = type == kSale ? payment(total + change, 0) : payment(0, total);
    return stored(kCloseReceipt, pay);
  }

  // The printer outlives the register: a printer line closed under a running
  // register could be opened again by number.
  ScriptedPrinter printer_;
  SimProcess sim_;
  int receipts_;
  std::mt19937 rng_;
  uint32_t id_ = 0x5000;
  int operations_ = 0;
  int shifts_ = 0;
  int restarts_ = 0;
  uint32_t documents_ = 0;
  long rssBaseline_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int receipts = 10000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--receipts" && i + 1 < argc) {
      receipts = std::atoi(argv[++i]);
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fiscal-soak [--receipts N] [--keep DIR]\n");
      return 2;
    }
  }
  if (receipts < 1) {
    std::fprintf(stderr, "fiscal-soak: --receipts needs a number above 0\n");
    return 2;
  }
  return Soak(receipts).run(keep);
}
