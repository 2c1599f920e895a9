// A closing whose answer was lost is never made twice, never lost and never
// left half-printed: fiscal-sim cut at each write of a receipt's closing,
// a shift closing and a deposit, then the same closing sent again with the
// same id; hosts that reuse ids; 0x05 and the request query after a start;
// the record file damaged; the copy after a cut before the printout; the
// cancellation notice after a paper-out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "support/check_process.h"
#include "client.h"
#include "support/register_session.h"

using namespace regtest;
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kQueryRequest = 0x34;
constexpr uint8_t kReadDocument = 0x35;
constexpr uint64_t kLastDocSlot = 16000200;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string slotOf(const std::string& dir, uint64_t offset) {
  std::ifstream f(dir + "/dev/mmcblk0p1/S0XU58GK", std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  std::string b(64, '\0');
  f.read(&b[0], 64);
  return b;
}
uint32_t lastNumber(const std::string& dir) { return coding::loadU32(slotOf(dir, kLastDocSlot), 1); }

std::string u32(uint32_t v) {
  std::string s;
  coding::putU32(s, v);
  return s;
}

// Squeezed paper lines equal to wanted.
size_t countLines(const std::vector<std::string>& lines, const std::string& wanted) {
  size_t n = 0;
  for (const std::string& l : lines) n += squeezed(l) == wanted ? 1 : 0;
  return n;
}

std::string signLine(uint32_t sign) {
  char b[32];
  std::snprintf(b, sizeof b, "ФП %010u", sign);
  return b;
}

// One request of a document: code and data; the closing is the last.
struct Step {
  uint8_t code;
  std::string data;
};

// The three closings the cut is put into, each after a fiscalized
// register with an open shift (the shift closing: after a receipt).
struct Kind {
  const char* name;
  std::vector<Step> steps;
};

std::vector<Kind> kinds() {
  return {
      {"receipt",
       {{kOpenReceipt, auth() + std::string(1, '\0')}, {kAddItem, item("Хлеб", 4500, 2)},
        {kCloseReceipt, payment(10000, 0)}}},
      {"shift closing", {{kOpenZ, auth()}, {kCloseZ, ""}}},
      {"deposit", {{kOpenDeposit, auth()}, {kCloseDeposit, u64(12300)}}},
  };
}

// The device every cut starts from, made once: factory number,
// fiscalization, shift opening and one receipt (documents 1 to 3).
class ExactlyOnce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new RegisterSession;
    ASSERT_TRUE(base_->start());
    base_->setUp();
    base_->openShift();
    base_->receipt(kSale, {item("Сыр", 30000)}, 30000, 0);
    base_->kill();
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }

  // A copy of the base device in r's directory.
  static void copyBase(RegisterSession& r) {
    fs::create_directories(r.dir());
    for (const auto& e : fs::directory_iterator(base_->dir())) {
      if (e.path().filename() == "host" || e.path().filename() == "fiscal-sim.lock") continue;
      fs::copy(e.path(), fs::path(r.dir()) / e.path().filename(), fs::copy_options::recursive);
    }
  }

  static RegisterSession* base_;
};
RegisterSession* ExactlyOnce::base_ = nullptr;

// The answer a closing gives on the base device when nothing is cut.
struct Reference {
  std::string answer;  // data of the closing's answer
  std::string counters[4];
};

std::string counterBytes(RegisterSession& r, uint8_t code) {
  const Answer a = r.call(code);
  return std::string(1, static_cast<char>(a.result)) + a.data;
}

class ExactlyOnceSweep : public ExactlyOnce,
                         public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ExactlyOnceSweep, EveryWriteOfTheClosingCutThenTheSameClosingAgain) {
  ASSERT_NE(base_, nullptr);
  const Kind kind = kinds()[static_cast<size_t>(std::get<0>(GetParam()))];
  const bool torn = std::get<1>(GetParam());
  const uint32_t closeId = 0xC105E000;
  const uint8_t countersCodes[4] = {kShiftCounters, kRegCounters, kGrossTotals, kSectionTotals};

  // The closing uncut, for its totals and the counters after it.
  Reference ref;
  {
    RegisterSession r;
    copyBase(r);
    ASSERT_TRUE(r.start());
    Answer a;
    for (const Step& s : kind.steps) ASSERT_TRUE(r.sim().request(s.code, closeId, s.data, &a)) << kind.name;
    ASSERT_EQ(a.result, 0) << kind.name;
    ref.answer = a.data;
    for (int i = 0; i < 4; ++i) ref.counters[i] = counterBytes(r, countersCodes[i]);
  }

  std::atomic<int> next{1}, survivedAt{0}, cuts{0}, stored{0}, copied{0};
  auto worker = [&] {
    for (int n = next++; survivedAt == 0 || n < survivedAt; n = next++) {
      if (n > 60) return;
      const std::string what = std::string(kind.name) + (torn ? ", torn write " : ", cut after write ") +
                               std::to_string(n);
      SCOPED_TRACE(what);
      RegisterSession r;
      copyBase(r);
      std::vector<std::string> opts = {"--cut-after-writes", std::to_string(n)};
      if (torn) opts.push_back("--torn");
      if (!r.sim().start(opts)) continue;  // cut while starting: before the closing
      const size_t paperBefore = r.lineCount();
      Answer a;
      bool answered = true;
      size_t sent = 0;
      for (const Step& s : kind.steps) {
        if (!r.sim().request(s.code, closeId, s.data, &a, 20000)) {
          answered = false;
          break;
        }
        ++sent;
      }
      if (answered) {
        // No cut within the closing: every later write survives too.
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.data.substr(12), ref.answer.substr(12));
        int none = 0;
        survivedAt.compare_exchange_strong(none, n);
        if (n < survivedAt) survivedAt = n;
        continue;
      }
      EXPECT_EQ(r.sim().waitExit(20000), 137);
      if (sent + 1 < kind.steps.size()) continue;  // cut before the closing was sent
      ++cuts;

      // Started again: the same closing, same id, same bytes.
      if (!r.start()) continue;
      const Step& close = kind.steps.back();
      ASSERT_TRUE(r.sim().request(close.code, closeId, close.data, &a, 20000));
      const uint32_t last = lastNumber(r.dir());
      const std::vector<std::string> paper = r.linesFrom(paperBefore);
      if (a.result == 0) {
        ++stored;
        // Stored once, as document 4, and answered as the closing was.
        EXPECT_EQ(last, 4u);
        ASSERT_EQ(a.data.size(), ref.answer.size());
        const std::string slot = slotOf(r.dir(), kLastDocSlot);
        EXPECT_EQ(coding::loadU32(a.data, 0), 4u);
        EXPECT_EQ(coding::loadU32(a.data, 4), coding::loadU32(slot, 11)) << "fiscal sign";
        EXPECT_EQ(coding::loadU32(a.data, 8), coding::loadU32(slot, 5)) << "time";
        EXPECT_EQ(a.data.substr(12), ref.answer.substr(12)) << "shift, totals, drawer";
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(frhost::toHex(counterBytes(r, countersCodes[i])), frhost::toHex(ref.counters[i]))
              << "counters " << int(countersCodes[i]);
        // The document on the paper whole, its original at most once; a
        // copy only when the printout was not known to be finished.
        const size_t bodies = countLines(paper, signLine(coding::loadU32(slot, 11)));
        const size_t copies = countLines(paper, "(КОПИЯ)");
        EXPECT_GE(bodies, 1u) << joined(paper);
        EXPECT_LE(copies, 1u) << joined(paper);
        EXPECT_LE(bodies, 1u + copies) << joined(paper);
        if (copies == 1) {
          // The copy right under the greeting of the start after the cut.
          ++copied;
          size_t greeting = std::string::npos;
          for (size_t i = 0; i < paper.size(); ++i)
            if (squeezed(paper[i]) == "ЗН 0123456789") greeting = i;
          EXPECT_LT(greeting, findLine(paper, "(КОПИЯ)")) << joined(paper);
        }
        // A further retry: the same answer again, nothing printed.
        const size_t lines = r.lineCount();
        Answer again;
        ASSERT_TRUE(r.sim().request(close.code, closeId, close.data, &again));
        EXPECT_EQ(again.raw, a.raw);
        EXPECT_EQ(r.lineCount(), lines);
      } else {
        EXPECT_EQ(a.result, 29);
        EXPECT_EQ(last, 3u) << "answered 29 but stored";
        EXPECT_EQ(countLines(paper, "(КОПИЯ)"), 0u);
      }
      const CheckRun verdict = runCheck({r.dir()});
      EXPECT_EQ(verdict.status, 0) << verdict.out << verdict.err;
      // Numbering goes on.
      const bool shiftClosed = a.result == 0 && kind.steps.back().code == kCloseZ;
      Answer d;
      ASSERT_TRUE(r.sim().request(shiftClosed ? kOpenShift : kOpenDeposit, 0x51, auth(), &d));
      ASSERT_TRUE(shiftClosed ? r.sim().request(kCloseShiftOpening, 0x52, "", &d)
                              : r.sim().request(kCloseDeposit, 0x52, u64(100), &d));
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(coding::loadU32(d.data, 0), last + 1);
    }
  };
  std::vector<std::thread> t;
  for (int i = 0; i < 2; ++i) t.emplace_back(worker);
  for (std::thread& x : t) x.join();
  EXPECT_GT(survivedAt.load(), 0) << "the closing never survived";
  EXPECT_GT(cuts.load(), 3);
  EXPECT_GT(stored.load(), 0);
  EXPECT_GT(copied.load(), 0) << "no cut fell between the store and the printout";
  std::printf("%s%s: %d cuts in the closing, %d of them stored, %d copies after the greeting; no cut "
              "from write %d on\n",
              kind.name, torn ? " (torn)" : "", cuts.load(), stored.load(), copied.load(), survivedAt.load());
}

std::string sweepName(const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
  static const char* const kNames[] = {"receipt", "shift", "deposit"};
  return std::string(kNames[std::get<0>(i.param)]) + (std::get<1>(i.param) ? "Torn" : "Cut");
}

INSTANTIATE_TEST_SUITE_P(Closings, ExactlyOnceSweep,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Bool()), sweepName);

TEST_F(ExactlyOnce, HostsThatReuseIdsNeverGetAnotherDocumentsAnswer) {
  RegisterSession r;
  copyBase(r);
  ASSERT_TRUE(r.start());
  SimProcess& sim = r.sim();
  auto send = [&sim](uint8_t code, uint32_t id, const std::string& data) {
    Answer a;
    EXPECT_TRUE(sim.request(code, id, data, &a)) << int(code);
    return a;
  };
  const std::string pay = payment(5000, 0);
  const std::string bread = item("Хлеб", 4500);
  struct Case {
    const char* host;
    std::function<void()> run;
  };
  uint32_t expected = 4;
  // One receipt whose closing is answered 0 with the next number.
  auto stores = [&](uint32_t openId, uint32_t itemId, uint32_t closeId) {
    EXPECT_EQ(send(kOpenReceipt, openId, auth() + std::string(1, '\0')).result, 0);
    EXPECT_EQ(send(kAddItem, itemId, bread).result, 0);
    const Answer a = send(kCloseReceipt, closeId, pay);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(coding::loadU32(a.data, 0), expected++);
  };
  const std::vector<Case> cases = {
      {"one id for every request",
       [&] {
         stores(7, 7, 7);
         // The next receipt opened and cancelled; its closing comes after.
         EXPECT_EQ(send(kOpenReceipt, 7, auth() + std::string(1, '\0')).result, 0);
         EXPECT_EQ(send(kCancel, 7, "").result, 0);
         EXPECT_EQ(send(kCloseReceipt, 7, pay).result, 29);
         stores(7, 7, 7);
       }},
      {"one id for the closings of two receipts with equal payments",
       [&] {
         stores(0x101, 0x102, 0x555);
         EXPECT_EQ(send(kOpenReceipt, 0x103, auth() + std::string(1, '\0')).result, 0);
         EXPECT_EQ(send(kCancel, 0x104, "").result, 0);
         EXPECT_EQ(send(kCloseReceipt, 0x555, pay).result, 29);
         stores(0x105, 0x106, 0x555);
       }},
      {"the closing's id reused on a query",
       [&] {
         stores(0x201, 0x202, 0x666);
         EXPECT_EQ(send(kReadStatus, 0x666, "").result, 0);
         EXPECT_EQ(send(kCloseReceipt, 0x666, pay).result, 29);
       }},
      {"the closing's id reused on a refused closing",
       [&] {
         stores(0x301, 0x302, 0x777);
         EXPECT_EQ(send(kCloseReceipt, 0x777, payment(5001, 0)).result, 29);
         EXPECT_EQ(send(kCloseReceipt, 0x777, pay).result, 29);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    c.run();
    EXPECT_EQ(lastNumber(r.dir()), expected - 1);
  }
  // A retry that is one: the same closing, nothing else since.
  stores(0x401, 0x402, 0x888);
  const Answer first = send(kCloseReceipt, 0x888, pay);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(coding::loadU32(first.data, 0), expected - 1);
  EXPECT_EQ(send(kCloseDeposit, 0x888, u64(100)).result, 29) << "another command with the id";
}

TEST_F(ExactlyOnce, AfterAStartResendQueryAndDamagedRecords) {
  RegisterSession r;
  copyBase(r);
  ASSERT_TRUE(r.start());
  Answer close;
  ASSERT_TRUE(r.sim().request(kOpenDeposit, 0x11, auth(), &close));
  ASSERT_TRUE(r.sim().request(kCloseDeposit, 0x12345678, u64(700), &close));
  ASSERT_EQ(close.result, 0);
  r.kill();

  // 0x05 first thing after the start: the answer of the last closing.
  ASSERT_TRUE(r.sim().start({}, false));
  for (int i = 0; i < 200 && !r.sim().openHost(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A 05 the line took before the register read it may be lost with the
  // line's set-up: sent again, it resends the same answer.
  Answer resent;
  bool got = false;
  for (int i = 0; i < 20 && !got; ++i)
    got = r.sim().sendRaw(std::string(1, '\x05')) && r.sim().readAnswer(&resent, 1000);
  ASSERT_TRUE(got);
  EXPECT_EQ(frhost::toHex(resent.raw), frhost::toHex(close.raw));
  r.kill();

  // The card out: the query still answers from /nv.
  fs::rename(r.dir() + "/dev/mmcblk0p1", r.dir() + "/card-aside");
  ASSERT_TRUE(r.start());
  Answer q = r.call(kQueryRequest, u32(0x12345678));
  ASSERT_EQ(q.result, 0);
  frhost::RequestRecordAnswer rec;
  ASSERT_TRUE(frhost::decodeRequestRecord(q.data, &rec));
  EXPECT_EQ(rec.command, kCloseDeposit);
  EXPECT_EQ(rec.digest, frhost::requestDigest(u64(700)));
  EXPECT_TRUE(rec.printed);
  EXPECT_EQ(rec.docNumber, 4u);
  EXPECT_EQ(rec.answer.result, 0);
  EXPECT_EQ(rec.answer.id, 0x12345678u);
  EXPECT_EQ(rec.answer.data, close.data);
  q = r.call(kQueryRequest, u32(0x9999));
  EXPECT_EQ(q.result, 17);
  EXPECT_EQ(q.data, std::string(1, '\x04'));
  EXPECT_EQ(r.call(kQueryRequest, "abc").result, 22);
  EXPECT_EQ(r.call(kReadDocument, u32(4)).result, 15);
  r.kill();
  fs::rename(r.dir() + "/card-aside", r.dir() + "/dev/mmcblk0p1");

  // The record file cut short: the register starts, knows no closing and
  // stores on.
  fs::resize_file(r.dir() + "/nv/REQUESTS", 1000);
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.call(kQueryRequest, u32(0x12345678)).result, 17);
  Answer again;
  ASSERT_TRUE(r.sim().request(kCloseDeposit, 0x12345678, u64(700), &again));
  EXPECT_EQ(again.result, 29);
  const Answer d = r.cash(true, 100);
  EXPECT_EQ(coding::loadU32(d.data, 0), 5u);
  EXPECT_EQ(readFile(r.dir() + "/nv/REQUESTS").size(), 8192u);

  // The stored document as data: descriptor fields and items.
  const Answer doc = r.call(kReadDocument, u32(3));
  ASSERT_EQ(doc.result, 0);
  ASSERT_GE(doc.data.size(), 24u);
  EXPECT_EQ(static_cast<uint8_t>(doc.data[0]), 3);
  EXPECT_EQ(coding::loadU32(doc.data, 1), 3u);
  EXPECT_EQ(coding::loadU16(doc.data, 20), doc.data.size() - 24);
  EXPECT_EQ(coding::loadU16(doc.data, 22), 0u);
  EXPECT_NE(doc.data.find(cp866::fromUtf8("Сыр")), std::string::npos);
  EXPECT_EQ(r.call(kReadDocument, u32(6)).result, 17);
  EXPECT_EQ(r.call(kReadDocument, u32(0)).result, 17);
}

TEST_F(ExactlyOnce, PaperOutAtTheClosingOwesTheCancellationBeforeTheNextDocument) {
  RegisterSession r;
  copyBase(r);
  ASSERT_TRUE(r.start());
  ASSERT_EQ(r.admin(kOpenReceipt, std::string(1, '\0')).result, 0);
  ASSERT_EQ(r.rc(kAddItem, item("Хлеб", 4500)), 0);
  r.setPaper("out");
  EXPECT_EQ(r.rc(kCloseReceipt, payment(5000, 0)), 54);
  const size_t from = r.lineCount();
  r.setPaper("ok");
  const Answer d = r.cash(true, 100);
  ASSERT_EQ(d.result, 0);
  const std::vector<std::string> paper = r.linesFrom(from);
  const size_t notice = findLine(paper, "ДОКУМЕНТ ОТМЕНЕН");
  const size_t next = findLine(paper, "ФД 4 ЗОРТ-80-Ф 0123456789");
  ASSERT_NE(notice, std::string::npos) << joined(paper);
  ASSERT_NE(next, std::string::npos) << joined(paper);
  EXPECT_LT(notice, next);
  EXPECT_EQ(countLines(paper, "ДОКУМЕНТ ОТМЕНЕН"), 1u);
  // Cut between them: the notice ends a piece of paper of its own.
  const auto pieces = r.receipts();
  bool alone = false;
  for (const auto& piece : pieces) {
    const std::vector<std::string> texts = sim::texts(piece);
    if (hasLine(texts, "ДОКУМЕНТ ОТМЕНЕН")) alone = !hasLine(texts, "ФД 4 ЗОРТ-80-Ф 0123456789");
  }
  EXPECT_TRUE(alone) << joined(paper);
}

}  // namespace
