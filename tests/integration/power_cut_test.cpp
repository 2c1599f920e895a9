// Power cuts and failing writes on fiscal-sim: a short day (factory number,
// fiscalization, shift opening, a receipt, a deposit, Z report) is cut after
// each of its file writes or in the middle of it, or run with writes
// failing for a while or from some point on; the register started again on
// the same device must answer, agree with its archive and internal storage
// (and fiscal-check with both), and finish the day with unbroken numbering
// and the same counters as a day that was never cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/card_files.h"
#include "support/check_process.h"
#include "support/register_session.h"

using namespace regtest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLastDocSlot = 16000200;
constexpr uint64_t kDataStart = 16777220;
constexpr size_t kRecord = 470;

// Document types of the day, in the order they are stored.
const std::vector<uint8_t> kDayTypes = {1, 7, 3, 5, 2};

// One host command of the day; stores document `doc` (1-based) when it
// closes one, 0 otherwise.
struct Command {
  uint8_t code;
  std::string data;
  uint32_t doc;
};

std::vector<Command> dayCommands() {
  std::vector<Command> c;
  c.push_back({kFactoryNumber, auth() + "0123456789", 0});
  c.push_back({kOpenFiscalization, auth(), 0});
  for (const std::string& i : registrationItems()) c.push_back({kAddItem, i, 0});
  c.push_back({kCloseFiscalization, registrationNumbers(), 1});
  c.push_back({kOpenShift, auth(), 0});
  c.push_back({kCloseShiftOpening, "", 2});
  c.push_back({kOpenReceipt, auth() + std::string(1, '\0'), 0});
  c.push_back({kAddItem, item("Хлеб", 4500), 0});
  c.push_back({kCloseReceipt, payment(10000, 0), 3});
  c.push_back({kOpenDeposit, auth(), 0});
  c.push_back({kCloseDeposit, u64(10000), 4});
  c.push_back({kOpenZ, auth(), 0});
  c.push_back({kCloseZ, "", 5});
  return c;
}

// The commands that make document `doc` of the day.
std::vector<Command> commandsOf(uint32_t doc) {
  std::vector<Command> out;
  bool take = false;
  uint32_t prev = 0;
  for (const Command& c : dayCommands()) {
    if (c.code == kFactoryNumber) continue;
    take = prev + 1 == doc;
    if (take) out.push_back(c);
    if (c.doc != 0) prev = c.doc;
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string readAt(const std::string& path, uint64_t off, size_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(off));
  std::string b(n, '\0');
  f.read(&b[0], static_cast<std::streamsize>(n));
  b.resize(static_cast<size_t>(f.gcount()));
  return b;
}

// What the counter commands 54 to 57 answer, result and data.
struct CounterAnswers {
  std::string bytes[4];
};
CounterAnswers counterAnswers(RegisterSession& r) {
  CounterAnswers c;
  const uint8_t codes[4] = {kShiftCounters, kRegCounters, kGrossTotals, kSectionTotals};
  for (int i = 0; i < 4; ++i) {
    const Answer a = r.call(codes[i]);
    c.bytes[i] = std::string(1, static_cast<char>(a.result)) + a.data;
  }
  return c;
}

// The register after a day that was never cut: counter answers after each
// document (index 0: after the factory number), and the counters the internal
// storage keeps for the fiscalization and the Z report.
struct Reference {
  CounterAnswers counters[6];
  std::string storageCounters[2];
};

// Made once for the suite.
Reference* gReference = nullptr;

class PowerCut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gReference = new Reference;
    RegisterSession r;
    ASSERT_TRUE(r.start());
    for (const Command& c : dayCommands()) {
      const Answer a = r.call(c.code, c.data);
      ASSERT_EQ(a.result, 0) << "command " << int(c.code);
      if (c.code == kFactoryNumber) gReference->counters[0] = counterAnswers(r);
      if (c.doc != 0) {
        ASSERT_EQ(coding::loadU32(a.data, 0), c.doc);
        gReference->counters[c.doc] = counterAnswers(r);
      }
    }
    const std::string storage = readFile(r.dir() + "/nv/STORAGE.INT");
    ASSERT_EQ(storage.size(), 2 * kRecord);
    gReference->storageCounters[0] = storage.substr(64, kRecord - 64);
    gReference->storageCounters[1] = storage.substr(kRecord + 64, kRecord - 64);
  }
  static void TearDownTestSuite() {
    delete gReference;
    gReference = nullptr;
  }

};

// The day run on a register started with `options`, until the process ends
// or the day is done.
struct CutRun {
  bool started = false;
  bool survived = false;  // the whole day was answered
  size_t answered = 0;    // commands answered
  std::vector<int> results;
};

CutRun runDay(SimProcess& sim, const std::vector<std::string>& options) {
  CutRun run;
  run.started = sim.start(options);
  if (!run.started) return run;
  uint32_t id = 0x100;
  for (const Command& c : dayCommands()) {
    Answer a;
    if (!sim.request(c.code, ++id, c.data, &a, 20000)) return run;
    run.results.push_back(a.result);
    ++run.answered;
  }
  run.survived = true;
  return run;
}

// Checks a restarted register against its own archive and the reference;
// returns the number of documents of the day it holds.
uint32_t checkConsistent(RegisterSession& r, const Reference& ref, const std::string& what) {
  SCOPED_TRACE(what);
  const std::string archive = r.dir() + "/dev/mmcblk0p1/S0XU58GK";
  const std::string lastSlot = readAt(archive, kLastDocSlot, 64);
  if (lastSlot.size() == 64 && coding::loadU32(lastSlot, 1) == 0) {
    // The factory number may have been set before the cut.
    const int f = r.admin(kFactoryNumber, "0123456789").result;
    EXPECT_TRUE(f == 0 || f == 24) << f;
  }
  EXPECT_EQ(lastSlot.size(), 64u);
  if (lastSlot.size() != 64) return 0;
  const uint32_t last = coding::loadU32(lastSlot, 1);
  EXPECT_LE(last, kDayTypes.size());
  if (last > kDayTypes.size()) return 0;

  // Every document once, in the day's order, back to back, each data with
  // its authentication code behind it.
  uint64_t offset = kDataStart;
  std::vector<std::string> slots;
  for (uint32_t n = 1; n <= last; ++n) {
    const std::string s = readAt(archive, (uint64_t{n}) * 64 - 56, 64);
    slots.push_back(s);
    EXPECT_EQ(static_cast<uint8_t>(s[0]), kDayTypes[n - 1]) << "document " << n;
    EXPECT_EQ(coding::loadU32(s, 1), n);
    EXPECT_EQ(coding::loadU64(s, 18), offset) << "document " << n;
    offset = coding::loadU64(s, 18) + coding::loadU16(s, 16);
    EXPECT_EQ(coding::loadU32(readAt(archive, offset, 4), 0), DocumentArchive::kCodeMarker)
        << "document " << n;
    offset += DocumentArchive::kCodeTrailerSize;
  }
  if (last > 0) {
    EXPECT_EQ(lastSlot, slots.back());
  }
  // What the formats promise holds, as the offline verifier reads it.
  const CheckRun verdict = runCheck({r.dir()});
  EXPECT_EQ(verdict.status, 0) << verdict.out << verdict.err;
  // The start carried out or threw away any journal a cut left.
  EXPECT_EQ(readAt(archive, DocumentArchive::kJournalOffset, 16), std::string(16, '\0')) << "journal left";

  // Status and shift state as the archive says.
  const frhost::StatusRecord st = r.status();
  const bool open = last >= 2 && last <= 4;
  EXPECT_EQ(st.lastDocNumber, last);
  EXPECT_EQ(st.lastDocTime, last ? coding::loadU32(slots.back(), 5) : 0u);
  EXPECT_EQ(st.registrationCount, last >= 1 ? 1 : 0);
  EXPECT_EQ(st.flags & (kFlagMedium | kFlagArchiveReady | kFlagArchiveClosed),
            kFlagMedium | kFlagArchiveReady);
  EXPECT_EQ((st.flags & kFlagFiscalized) != 0, last >= 1);
  EXPECT_EQ((st.flags & kFlagShiftOpen) != 0, open);
  EXPECT_EQ(st.openDocumentKind, 0);
  EXPECT_EQ(st.shiftNumber, last >= 2 ? 1 : 0);
  EXPECT_EQ(st.shiftReceipts, last >= 3 ? 1 : 0);
  const frhost::ShiftState sh = r.shift();
  EXPECT_EQ(sh.open, open);
  EXPECT_EQ(sh.record.cashInDrawer, (last >= 3 ? 4500u : 0u) + (last >= 4 ? 10000u : 0u));
  if (last >= 2) {
    EXPECT_EQ(sh.record.openDocNumber, 2u);
  }

  // The counters as after the same documents of a day never cut.
  const CounterAnswers c = counterAnswers(r);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(frhost::toHex(c.bytes[i]), frhost::toHex(ref.counters[last].bytes[i]))
        << "counters " << 54 + i;

  // The internal storage: the fiscalization and the Z report, each once,
  // with the archive's descriptors; no lock left.
  const std::string storage = readFile(r.dir() + "/nv/STORAGE.INT");
  std::vector<uint32_t> kept;
  for (uint32_t n = 1; n <= last; ++n)
    if (kDayTypes[n - 1] == 1 || kDayTypes[n - 1] == 2) kept.push_back(n);
  EXPECT_EQ(storage.size(), kept.size() * kRecord);
  for (size_t i = 0; i < kept.size() && (i + 1) * kRecord <= storage.size(); ++i) {
    EXPECT_EQ(frhost::toHex(storage.substr(i * kRecord, 64)), frhost::toHex(slots[kept[i] - 1]));
    EXPECT_EQ(frhost::toHex(storage.substr(i * kRecord + 64, kRecord - 64)),
              frhost::toHex(ref.storageCounters[i]));
  }
  EXPECT_FALSE(fs::exists(r.dir() + "/nv/STORAGE.INT.LOCK"));
  return last;
}

// Finishes the day after `last` documents: each new document gets the next
// number; then the whole day is checked.
void finishDay(RegisterSession& r, const Reference& ref, uint32_t last, const std::string& what) {
  SCOPED_TRACE(what);
  for (uint32_t doc = last + 1; doc <= kDayTypes.size(); ++doc) {
    for (const Command& c : commandsOf(doc)) {
      const Answer a = r.call(c.code, c.data);
      ASSERT_EQ(a.result, 0) << "command " << int(c.code) << " of document " << doc;
      if (c.doc != 0) {
        EXPECT_EQ(coding::loadU32(a.data, 0), doc);
      }
    }
  }
  EXPECT_EQ(checkConsistent(r, ref, what + ", day finished"), kDayTypes.size());
}

// Registers run side by side: each mostly waits on its line and its
// pauses, so a few keep two cores far from busy.
constexpr int kWorkers = 4;

void onWorkers(const std::function<void()>& worker) {
  std::vector<std::thread> t;
  for (int i = 0; i < kWorkers; ++i) t.emplace_back(worker);
  for (std::thread& x : t) x.join();
}

// Runs `body(n)` for every n in ns.
void forEach(const std::vector<int64_t>& ns, const std::function<void(int64_t)>& body) {
  std::atomic<size_t> next{0};
  onWorkers([&] {
    for (size_t i = next++; i < ns.size(); i = next++) body(ns[i]);
  });
}

// Calls cut(n) for n = first, first + step, ... until it reports that
// nothing was cut; returns the first such n (0 when none up to the limit).
int64_t sweepCuts(int64_t first, int64_t step, const std::function<bool(int64_t)>& cut,
                  int64_t limit = 400) {
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> survived{0};
  onWorkers([&] {
    for (int64_t n = first + step * next++; n <= limit && survived == 0;
         n = first + step * next++) {
      if (!cut(n)) {
        int64_t none = 0;
        survived.compare_exchange_strong(none, n);
      }
    }
  });
  // Workers may have passed a smaller n that survived too: cuts are
  // monotone, so the first is the smallest one seen.
  return survived.load();
}

std::vector<std::string> cutOptions(int64_t n, bool torn) {
  std::vector<std::string> o = {"--cut-after-writes", std::to_string(n)};
  if (torn) o.push_back("--torn");
  return o;
}

// Runs the day on a new register cut at write n; true when it was cut.
// *answered: the commands answered before the cut.
bool cutDay(RegisterSession& r, int64_t n, bool torn, const std::string& what,
            size_t* answered = nullptr) {
  CutRun run = runDay(r.sim(), cutOptions(n, torn));
  for (size_t i = 0; i < run.results.size(); ++i)
    EXPECT_EQ(run.results[i], 0) << what << ", command " << i;
  if (answered) *answered = run.answered;
  if (run.survived) return false;
  // The cut ended the process (a start cut short is reaped by start()).
  if (run.started) {
    EXPECT_EQ(r.sim().waitExit(5000), 137) << what;
  }
  return true;
}

// Documents of the day whose closing was answered (0) among the first
// `answered` commands.
uint32_t documentsAnswered(size_t answered) {
  const std::vector<Command> day = dayCommands();
  uint32_t n = 0;
  for (size_t i = 0; i < answered && i < day.size(); ++i)
    if (day[i].doc != 0) n = day[i].doc;
  return n;
}

// Starts again without a cut: consistent, every document answered before
// the cut there, and the day can be finished.
void restartAndFinish(RegisterSession& r, uint32_t answeredDocs, const std::string& what) {
  if (!r.start()) {
    ADD_FAILURE() << what << ": no start after the cut";
    return;
  }
  const uint32_t last = checkConsistent(r, *gReference, what);
  EXPECT_GE(last, answeredDocs) << what << ": a document answered 0 is not in the archive";
  finishDay(r, *gReference, last, what);
}

// Cuts at every write of the day, in kShards ctest entries per kind of
// cut (after the write, or torn in its middle): entry k takes the writes
// k + 1, k + 1 + kShards, ... Where a cut leaves the journal of the
// fiscalization or of the Z report just written, the start that carries it
// out is cut at each of its writes too.
constexpr int kShards = 4;

class PowerCutSweep : public PowerCut, public ::testing::WithParamInterface<std::tuple<bool, int>> {
};

TEST_P(PowerCutSweep, EveryWriteOfTheDayCutAndRestarted) {
  ASSERT_NE(gReference, nullptr);
  const bool torn = std::get<0>(GetParam());
  const int shard = std::get<1>(GetParam());
  const std::string kind = torn ? "torn write " : "cut after write ";
  const std::vector<Command> day = dayCommands();
  std::atomic<int> startsCut{0};

  // The start after a cut at write n, itself cut at each of its writes.
  auto cutTheStart = [&](int64_t n, uint32_t doc) {
    const int64_t survived = sweepCuts(1, 1, [&](int64_t k) {
      RegisterSession r;
      const std::string what = kind + std::to_string(n) + ", then " + kind + std::to_string(k) +
                               " at the start";
      size_t answered = 0;
      if (!cutDay(r, n, torn, what, &answered)) {
        ADD_FAILURE() << what << ": not cut";
        return false;
      }
      if (r.sim().start(cutOptions(k, torn))) return false;  // the start made fewer writes
      restartAndFinish(r, documentsAnswered(answered), what);
      return true;
    }, 40);
    EXPECT_GT(survived, torn ? 1 : 2) << "journal of document " << doc;
    ++startsCut;
    std::cout << "the start after " << kind << n << " (journal of document " << doc
              << ") cut at each of its " << survived - 1 << " writes\n";
  };

  std::mutex m;
  std::vector<int64_t> cut;
  const int64_t survived = sweepCuts(1 + shard, kShards, [&](int64_t n) {
    RegisterSession r;
    const std::string what = kind + std::to_string(n);
    size_t answered = 0;
    if (!cutDay(r, n, torn, what, &answered)) return false;
    {
      std::lock_guard<std::mutex> g(m);
      cut.push_back(n);
    }
    // The journal written and none of its writes carried out yet: the
    // special slot of the fiscalization or of the Z report is still blank.
    const uint32_t doc = answered < day.size() ? day[answered].doc : 0;
    const std::string archive = r.dir() + "/dev/mmcblk0p1/S0XU58GK";
    const uint64_t special = doc == 1 ? 16000136 : 16000072;
    if ((doc == 1 || doc == 5) && journalPending(r.dir()) &&
        readAt(archive, special, 64) == std::string(64, '\0'))
      cutTheStart(n, doc);
    restartAndFinish(r, documentsAnswered(answered), what);
    return true;
  });
  ASSERT_GT(survived, 20);
  std::sort(cut.begin(), cut.end());
  std::ostringstream list;
  for (int64_t n : cut)
    if (n < survived) list << n << " ";
  std::cout << kind << "cut points of this entry: " << list.str() << "(the day survives write "
            << survived << "); starts cut through: " << startsCut << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Day, PowerCutSweep, ::testing::Combine(::testing::Bool(), ::testing::Range(0, kShards)),
    [](const ::testing::TestParamInfo<std::tuple<bool, int>>& i) {
      return std::string(std::get<0>(i.param) ? "torn" : "cut") + std::to_string(std::get<1>(i.param));
    });

// A card that fails every write from the N-th on: each command still
// answers, a document answered 0 is in the archive after a restart on a
// good card, and the register agrees with its archive again. The N fall
// on the start-up (tables, archive creation), the factory number and each
// document's data, index slot, journal, counters and last write.
TEST_F(PowerCut, WritesFailingFromSomeWriteOn) {
  ASSERT_NE(gReference, nullptr);
  const std::vector<int64_t> ns = {2, 7, 13, 14, 15, 16, 19, 25, 30, 37, 41, 50, 57, 62};
  forEach(ns, [](int64_t n) {
    const std::string what = "writes failing from " + std::to_string(n);
    RegisterSession r;
    if (!r.start({"--fail-writes-after", std::to_string(n)})) {
      ADD_FAILURE() << what << ": no start";
      return;
    }
    // Every command is answered; note the documents answered 0.
    std::vector<std::pair<uint32_t, uint32_t>> stored;  // day document, number
    for (const Command& c : dayCommands()) {
      const Answer a = r.call(c.code, c.data);
      EXPECT_NE(a.result, 0xFF) << what;
      if (c.doc != 0 && a.result == 0) stored.emplace_back(c.doc, coding::loadU32(a.data, 0));
    }
    r.kill();
    if (!r.start()) {
      ADD_FAILURE() << what << ": no start on a good card";
      return;
    }
    const uint32_t last = checkConsistent(r, *gReference, what);
    for (const auto& d : stored) {
      EXPECT_EQ(d.second, d.first) << what;
      EXPECT_LE(d.second, last) << what << ": answered 0 but not in the archive";
    }
    finishDay(r, *gReference, last, what);
  });
}

}  // namespace

namespace {

// The day as a point-of-sale program drives it on a card whose writes fail
// for a while: a command answered with an error is sent again, up to a few
// times, unless it took effect all the same (the factory number set, the
// document stored although the answer was 5). Stops at the first command
// that keeps failing. Returns the documents answered 0: (day document,
// number).
std::vector<std::pair<uint32_t, uint32_t>> faultyDay(RegisterSession& r) {
  std::vector<std::pair<uint32_t, uint32_t>> answered;
  for (const Command& c : dayCommands()) {
    Answer a = r.call(c.code, c.data);
    bool done = a.result == 0;
    for (int tries = 0; !done && a.result != 0xFF && tries < 4; ++tries) {
      if (c.code == kFactoryNumber && a.result == 24) {
        done = true;  // set by the attempt whose answer failed
        break;
      }
      // A closing whose document is no longer open was stored.
      if (c.doc != 0 && r.rc(kDocumentState) == 29) {
        done = true;
        break;
      }
      a = r.call(c.code, c.data);
      done = a.result == 0;
    }
    if (!done) break;
    if (c.doc != 0 && a.result == 0) answered.emplace_back(c.doc, coding::loadU32(a.data, 0));
  }
  return answered;
}

// Runs the faulty day on a new register started with options, then starts
// it again (first with restartOptions, whose faults hit the start, when
// given, then on a good card): nothing answered 0 is lost, nothing is
// stored twice (the archive holds the day's documents once each, in
// order), and finishing the day numbers on without a repeat.
void faultyDayThenRestart(const std::vector<std::string>& options, const std::string& what,
                          const std::vector<std::string>& restartOptions = {}) {
  RegisterSession r;
  if (!r.start(options)) {
    ADD_FAILURE() << what << ": no start";
    return;
  }
  const auto answered = faultyDay(r);
  r.kill();
  if (!restartOptions.empty()) {
    if (!r.start(restartOptions)) {
      ADD_FAILURE() << what << ": no start with faults";
      return;
    }
    if (!answered.empty()) {
      EXPECT_GE(r.status().lastDocNumber, answered.back().second)
          << what << ": a start with faults lost a document";
    }
    r.kill();
  }
  if (!r.start()) {
    ADD_FAILURE() << what << ": no start on a good card";
    return;
  }
  const uint32_t last = checkConsistent(r, *gReference, what);
  for (const auto& d : answered) {
    EXPECT_EQ(d.second, d.first) << what;
    EXPECT_LE(d.second, last) << what << ": answered 0 but not in the archive";
  }
  finishDay(r, *gReference, last, what);
}

// Writes N to N+M-1 fail, the later ones succeed again: N spread over the
// start, the factory number and each document's data, index slot,
// journal, carried-out writes and clearing; one ctest entry per M.
class FaultWindow : public PowerCut, public ::testing::WithParamInterface<int> {};

TEST_P(FaultWindow, DayWithWritesFailingForAWhileThenARestart) {
  ASSERT_NE(gReference, nullptr);
  const int m = GetParam();
  const std::vector<int64_t> ns = {1,  2,  5,  9,  13, 14, 15, 16, 17, 19, 21, 24, 26, 28,
                                   29, 31, 34, 37, 38, 40, 43, 46, 47, 50, 53, 55, 58, 61};
  forEach(ns, [m](int64_t n) {
    const std::string window = std::to_string(n) + ":" + std::to_string(m);
    // The next start fails too, after the device key: a journal left by the
    // day is not carried out then, and stays for the start after it.
    faultyDayThenRestart({"--fail-writes-after", window}, "writes " + window + " failing",
                         {"--fail-writes-after", "2:" + std::to_string(m)});
  });
}

INSTANTIATE_TEST_SUITE_P(Day, FaultWindow, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "writes" + std::to_string(i.param);
                         });

// Every write to one device file fails: the internal storage, the archive,
// the device memory.
TEST_F(PowerCut, WritesToOneFileFailing) {
  ASSERT_NE(gReference, nullptr);
  const std::vector<std::string> paths = {"/nv/STORAGE.INT", "/mnt/sd/S0XU58GK",
                                          "/sys/bus/i2c/devices/0-0050/eeprom"};
  std::atomic<size_t> next{0};
  onWorkers([&] {
    for (size_t i = next++; i < paths.size(); i = next++)
      faultyDayThenRestart({"--fail-writes-to", paths[i]}, "writes to " + paths[i] + " failing");
  });
}

}  // namespace
