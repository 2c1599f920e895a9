// Power cuts and failing writes on fiscal-sim: a short day (factory number,
// fiscalization, shift opening, a receipt, a deposit, Z report) is cut after
// each of its file writes, or run with writes failing from some point on;
// the register started again on the same device must answer, agree with
// its archive and internal storage, and finish the day with unbroken
// numbering and the same counters as a day that was never cut.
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
#include <vector>

#include "support/card_files.h"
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

  // Every document once, in the day's order, back to back.
  uint64_t offset = kDataStart;
  std::vector<std::string> slots;
  for (uint32_t n = 1; n <= last; ++n) {
    const std::string s = readAt(archive, (uint64_t{n}) * 64 - 56, 64);
    slots.push_back(s);
    EXPECT_EQ(static_cast<uint8_t>(s[0]), kDayTypes[n - 1]) << "document " << n;
    EXPECT_EQ(coding::loadU32(s, 1), n);
    EXPECT_EQ(coding::loadU64(s, 18), offset) << "document " << n;
    offset = coding::loadU64(s, 18) + coding::loadU16(s, 16);
  }
  if (last > 0) {
    EXPECT_EQ(lastSlot, slots.back());
  }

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
// pauses, so six keep two cores far from busy.
constexpr int kWorkers = 6;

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

// Calls cut(n) for n = 1, 2, ... until it reports that nothing was cut;
// returns the first such n (0 when none up to the limit).
int64_t sweepCuts(const std::function<bool(int64_t)>& cut, int64_t limit = 400) {
  std::atomic<int64_t> next{1};
  std::atomic<int64_t> survived{0};
  onWorkers([&] {
    for (int64_t n = next++; n <= limit && survived == 0; n = next++) {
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

// Runs the day on a new register cut after write n; true when it was cut.
bool cutDay(RegisterSession& r, int64_t n, const std::string& what, size_t* answered = nullptr) {
  CutRun run = runDay(r.sim(), {"--cut-after-writes", std::to_string(n)});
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

// Starts again without a cut: consistent, and the day can be finished.
void restartAndFinish(RegisterSession& r, const std::string& what) {
  if (!r.start()) {
    ADD_FAILURE() << what << ": no start after the cut";
    return;
  }
  finishDay(r, *gReference, checkConsistent(r, *gReference, what), what);
}

TEST_F(PowerCut, EveryWriteOfTheDayCutAndRestarted) {
  ASSERT_NE(gReference, nullptr);
  // Cut after each write in turn, until the day survives: then every write
  // of the day has been cut once. Where the cut leaves the journal of a
  // fiscalization or a Z report, the start that carries it out is cut too.
  std::mutex m;
  std::vector<std::pair<int64_t, size_t>> cutIn;  // N, commands answered
  std::map<size_t, int64_t> journalAt;            // closing command, first N
  const int64_t survived = sweepCuts([&](int64_t n) {
    RegisterSession r;
    const std::string what = "cut after write " + std::to_string(n);
    size_t answered = 0;
    if (!cutDay(r, n, what, &answered)) return false;
    {
      std::lock_guard<std::mutex> g(m);
      cutIn.emplace_back(n, answered);
      if (journalPending(r.dir()) && (journalAt.count(answered) == 0 || journalAt[answered] > n))
        journalAt[answered] = n;
    }
    restartAndFinish(r, what);
    return true;
  });
  ASSERT_GT(survived, 20);
  const int64_t total = survived - 1;
  std::sort(cutIn.begin(), cutIn.end());
  std::ostringstream spread;
  for (const auto& c : cutIn)
    if (c.first <= total) spread << c.first << ":" << c.second << " ";
  std::cout << "writes of the day: " << total << "; N:commands answered " << spread.str() << "\n";

  // The fiscalization's (EEPROM, internal storage) and the Z report's.
  const std::vector<Command> day = dayCommands();
  for (const auto& j : journalAt) {
    if (j.first >= day.size() || (day[j.first].doc != 1 && day[j.first].doc != 5)) continue;
    const int64_t n = j.second;
    const int64_t startWrites = sweepCuts([n](int64_t k) {
      RegisterSession r;
      const std::string what = "cut after write " + std::to_string(n) + ", then after " +
                               std::to_string(k) + " at the start";
      if (!cutDay(r, n, what)) {
        ADD_FAILURE() << what << ": not cut";
        return false;
      }
      const bool started = r.sim().start({"--cut-after-writes", std::to_string(k)});
      if (started) return false;  // the start made fewer writes
      restartAndFinish(r, what);
      return true;
    }, 40);
    EXPECT_GT(startWrites, 2) << "journal of document " << day[j.first].doc;
  }
  EXPECT_EQ(journalAt.size(), 5u);
}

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
