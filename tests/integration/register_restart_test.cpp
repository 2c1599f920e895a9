// Power cuts and card changes on fiscal-sim: what comes back after a
// SIGKILL, the internal storage rebuilt after an interrupted rebuilding or
// when it is missing, a register without its card, a replacement card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/card_files.h"
#include "support/host_file.h"
#include "support/register_session.h"

using namespace regtest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kWarning = {"ВНИМАНИЕ!", "ИДЕТ", "ФОРМИРОВАНИЕ", "ВНУТРЕННЕГО",
                                           "ИДЕТ ФОРМИРОВАНИЕ", "ХРАНИЛИЩА!"};

class RegisterRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r_.start());
    r_.setUp();
  }
  std::string nv(const std::string& name) const { return r_.dir() + "/nv/" + name; }
  std::string card() const { return r_.dir() + "/dev/mmcblk0p1"; }

  // Restarts after a power cut; returns the paper printed by the new start.
  std::vector<std::string> restart(const std::vector<std::string>& options = {}) {
    r_.kill();
    const size_t mark = r_.lineCount();
    EXPECT_TRUE(r_.start(options));
    // The greeting is on the paper once a paper query has been answered.
    EXPECT_EQ(r_.rc(kPaperStatus), 0);
    return r_.linesFrom(mark);
  }

  RegisterSession r_;
};

// Every file of a directory tree, by path, with its bytes.
std::map<std::string, std::string> treeFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = readHostFile(e.path().string());
  return files;
}

// Another register, factory number 0000000077, whose fiscalization was cut
// by a power cut right after its store journal reached the card: the first
// cut that leaves a journal pending. True when one was found.
bool cutDuringForeignFiscalization(SimProcess& sim) {
  for (int n = 1; n <= 60; ++n) {
    sim.kill();
    fs::remove_all(sim.dir());
    if (!sim.start({"--cut-after-writes", std::to_string(n)})) continue;  // cut at the start
    std::vector<std::pair<uint8_t, std::string>> commands = {
        {kFactoryNumber, auth() + "0000000077"}, {kOpenFiscalization, auth()}};
    for (const std::string& i : registrationItems("ООО Василек")) commands.push_back({kAddItem, i});
    commands.push_back({kCloseFiscalization, registrationNumbers()});
    uint32_t id = 0x700;
    bool answered = true;
    for (const auto& c : commands) {
      SimProcess::Answer a;
      answered = sim.request(c.first, ++id, c.second, &a, 20000);
      if (!answered) break;
    }
    if (answered) return false;  // the fiscalization was whole before its journal was seen
    sim.waitExit(5000);
    if (journalPending(sim.dir())) return true;
  }
  return false;
}

TEST_F(RegisterRestart, KillWithAnOpenShiftRestoresItAndNumberingGoesOn) {
  r_.openShift();                                           // 2
  r_.receipt(kSale, {item("Хлеб", 4500, 2)}, 10000, 0);     // 3: drawer 90.00
  r_.cash(true, 10000);                                     // 4: drawer 190.00
  r_.receipt(kSale, {item("Сыр", 12000)}, 0, 12000);        // 5: card
  const frhost::StatusRecord before = r_.status();
  const frhost::ShiftState shiftBefore = r_.shift();
  // An open receipt is lost with the power.
  ASSERT_EQ(r_.admin(kOpenReceipt, std::string(1, '\0')).result, 0);
  ASSERT_EQ(r_.rc(kAddItem, item("Молоко", 8990)), 0);

  const std::vector<std::string> greeting = restart();
  EXPECT_TRUE(hasLine(greeting, "ЗОРТ-80-Ф")) << joined(greeting);
  EXPECT_TRUE(hasLine(greeting, "ЗН 0123456789"));
  EXPECT_TRUE(hasLine(greeting, "ООО Ромашка"));
  EXPECT_FALSE(hasLine(greeting, kWarning[0]));  // the internal storage is there

  const frhost::StatusRecord st = r_.status();
  EXPECT_EQ(st.flags & 0x00FF, kFlagMedium | kFlagFiscalized | kFlagShiftOpen | kFlagArchiveReady);
  EXPECT_EQ(st.registrationCount, 1);
  EXPECT_EQ(st.shiftNumber, 1);
  EXPECT_EQ(st.lastDocNumber, 5u);
  EXPECT_EQ(st.lastDocTime, before.lastDocTime);
  EXPECT_EQ(st.shiftReceipts, 2);
  EXPECT_EQ(st.openDocumentKind, 0);
  EXPECT_EQ(st.freeRecords, before.freeRecords);
  const frhost::ShiftState s = r_.shift();
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.record.openDocNumber, 2u);
  EXPECT_EQ(s.record.openTime, shiftBefore.record.openTime);
  EXPECT_EQ(s.record.lastShiftDocNumber, 5u);
  EXPECT_EQ(s.record.closeTime, 0u);
  EXPECT_EQ(s.record.cashInDrawer, 19000u);
  EXPECT_EQ(r_.rc(kDocumentState), 29);

  // Numbering and the receipt count go on; the drawer follows.
  const Answer a = r_.receipt(kSale, {item("Молоко", 8990)}, 10000, 0);
  ASSERT_EQ(a.data.size(), 32u);
  EXPECT_EQ(coding::loadU32(a.data, 0), 6u);
  EXPECT_EQ(coding::loadU16(a.data, 12), 1);  // shift
  EXPECT_EQ(coding::loadU16(a.data, 14), 3);  // receipt number
  EXPECT_EQ(coding::loadU64(a.data, 24), 1010u);
  EXPECT_EQ(r_.shift().record.cashInDrawer, 19000u + 8990u);
  const Answer z = r_.closeShift();
  EXPECT_EQ(coding::loadU32(z.data, 0), 7u);
}

// The internal storage holds the fiscalization and the Z reports; a lock
// file left behind throws it away and rebuilds it to the same bytes, and a
// missing one prints the warning before the greeting.
TEST_F(RegisterRestart, InternalStorageIsRebuiltToTheSameBytes) {
  r_.openShift();
  r_.receipt(kSale, {item("Хлеб", 4500)}, 0, 0);
  r_.closeShift();
  r_.openShift();
  r_.cash(true, 500);
  r_.closeShift();  // document 7
  const std::string storage = readHostFile(nv("STORAGE.INT"));
  ASSERT_EQ(storage.size(), 3u * 470);
  EXPECT_EQ(storage[0], 1);
  EXPECT_EQ(storage[470], 2);
  EXPECT_EQ(coding::loadU32(storage, 940 + 1), 7u);
  EXPECT_FALSE(fs::exists(nv("STORAGE.INT.LOCK")));

  // An interrupted rebuilding: a torn storage and the lock.
  r_.kill();
  writeHostFile(nv("STORAGE.INT"), storage.substr(0, 700));
  writeHostFile(nv("STORAGE.INT.LOCK"), "");
  std::vector<std::string> paper = restart();
  EXPECT_EQ(readHostFile(nv("STORAGE.INT")), storage);
  EXPECT_FALSE(fs::exists(nv("STORAGE.INT.LOCK")));
  EXPECT_FALSE(hasLine(paper, kWarning[0])) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "ЗН 0123456789"));

  // No internal storage: the warning, then the greeting.
  r_.kill();
  fs::remove(nv("STORAGE.INT"));
  paper = restart();
  const size_t warning = findLine(paper, kWarning[0]);
  ASSERT_NE(warning, std::string::npos) << joined(paper);
  for (size_t i = 1; i < kWarning.size(); ++i) EXPECT_EQ(squeezed(paper[warning + i]), kWarning[i]);
  const size_t greeting = findLine(paper, "ЗН 0123456789");
  ASSERT_NE(greeting, std::string::npos) << joined(paper);
  EXPECT_LT(warning, greeting);
  EXPECT_EQ(readHostFile(nv("STORAGE.INT")), storage);
  EXPECT_FALSE(fs::exists(nv("STORAGE.INT.LOCK")));

  // A torn record at the end (a cut during an append) is written over by
  // the next append instead of shifting every later record.
  r_.kill();
  writeHostFile(nv("STORAGE.INT"), storage + std::string(100, '\x5A'));
  restart();
  r_.openShift();
  r_.closeShift();  // document 9, shift 3
  const std::string grown = readHostFile(nv("STORAGE.INT"));
  ASSERT_EQ(grown.size(), 4u * 470);
  EXPECT_EQ(grown.substr(0, storage.size()), storage);
  EXPECT_EQ(grown[1410], 2);
  EXPECT_EQ(coding::loadU32(grown, 1410 + 1), 9u);
  EXPECT_EQ(coding::loadU16(grown, 1410 + 9), 3);

  // The range report reads the rebuilt storage: shifts 1 and 2.
  const size_t mark = r_.lineCount();
  ASSERT_EQ(r_.admin(kReport, std::string("\x06", 1) + u16(2) + u16(1)).result, 0);
  paper = r_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "ОТЧЕТ ПО ДИАПАЗОНУ СМЕН")) << joined(paper);
  EXPECT_TRUE(hasPrefix(paper, "СМЕНЫ С 1 "));
  EXPECT_TRUE(hasPrefix(paper, "ПО 2 "));
  EXPECT_EQ(r_.admin(kReport, std::string("\x06", 1) + u16(5) + u16(7)).result, 17);
}

// Power cut after every single write of the rebuilding in turn, and in the
// middle of it: each start leaves a prefix of the records and the lock, and
// the next whole start rebuilds the same bytes.
TEST_F(RegisterRestart, PowerCutsDuringTheRebuildingLeaveTheLock) {
  r_.openShift();
  r_.closeShift();
  r_.openShift();
  r_.closeShift();
  const std::string storage = readHostFile(nv("STORAGE.INT"));
  ASSERT_EQ(storage.size(), 3u * 470);

  for (const bool torn : {false, true}) {
    r_.kill();
    fs::remove(nv("STORAGE.INT"));
    int cuts = 0;
    for (int n = 1; n <= 20; ++n) {
      SCOPED_TRACE("cut after write " + std::to_string(n) + (torn ? ", torn" : ""));
      std::vector<std::string> args = {"--cut-after-writes", std::to_string(n)};
      if (torn) args.push_back("--torn");
      if (r_.sim().start(args)) break;  // start-up wrote fewer
      ASSERT_FALSE(r_.sim().running());
      ++cuts;
      const std::string part = readHostFile(nv("STORAGE.INT"));
      EXPECT_EQ(part, storage.substr(0, part.size()));
      if (!part.empty()) {
        EXPECT_TRUE(fs::exists(nv("STORAGE.INT.LOCK")));
      }
    }
    EXPECT_GE(cuts, 2);  // at least the key, then the records in one write
  }
  r_.kill();
  ASSERT_TRUE(r_.start());
  EXPECT_EQ(readHostFile(nv("STORAGE.INT")), storage);
  EXPECT_FALSE(fs::exists(nv("STORAGE.INT.LOCK")));
  EXPECT_EQ(r_.status().lastDocNumber, 5u);
}

// A card from another register with that register's fiscalization pending
// changes nothing of this register (device memory, its files) and nothing
// on the card: the register reports the card as another model's. With its
// own card back it works as before, and the other register carries its
// fiscalization out when it gets its card back.
TEST_F(RegisterRestart, ForeignCardWithAPendingFiscalizationChangesNothing) {
  SimProcess other;
  ASSERT_TRUE(cutDuringForeignFiscalization(other));
  const std::string foreign = readHostFile(cardArchivePath(other.dir()));

  r_.kill();
  const std::string eeprom = r_.dir() + "/sys/bus/i2c/devices/0-0050/eeprom";
  const std::string memory = readHostFile(eeprom);
  const std::map<std::string, std::string> nvFiles = treeFiles(r_.dir() + "/nv");
  fs::rename(cardArchivePath(r_.dir()), r_.dir() + "/own-card");
  fs::copy_file(cardArchivePath(other.dir()), cardArchivePath(r_.dir()));
  restart();
  EXPECT_EQ(r_.flags() & (0x0004 | kFlagMedium), 0x0004 | kFlagMedium);
  EXPECT_EQ(r_.admin(kOpenArchiveClose).result, 32);
  r_.kill();
  EXPECT_TRUE(readHostFile(eeprom) == memory) << "device memory changed";
  EXPECT_TRUE(treeFiles(r_.dir() + "/nv") == nvFiles) << "files under /nv changed";
  EXPECT_TRUE(readHostFile(cardArchivePath(r_.dir())) == foreign) << "the card changed";

  // Its own card back.
  fs::remove(cardArchivePath(r_.dir()));
  fs::rename(r_.dir() + "/own-card", cardArchivePath(r_.dir()));
  const std::vector<std::string> paper = restart();
  EXPECT_TRUE(hasLine(paper, "ООО Ромашка")) << joined(paper);
  EXPECT_EQ(r_.flags() & 0x00FF, kFlagMedium | kFlagFiscalized | kFlagArchiveReady);
  const Answer a = r_.openShift();
  ASSERT_EQ(a.data.size(), 14u);
  EXPECT_EQ(coding::loadU32(a.data, 0), 2u);

  // The other register with its card: the fiscalization is carried out.
  ASSERT_TRUE(other.start());
  SimProcess::Answer st;
  ASSERT_TRUE(other.request(kReadStatus, 0x7F0, "", &st, 20000));
  frhost::StatusAnswer s;
  ASSERT_TRUE(frhost::decodeStatusAnswer(st.data, &s));
  EXPECT_EQ(s.status.flags & 0x00FF, kFlagMedium | kFlagFiscalized | kFlagArchiveReady);
  EXPECT_EQ(s.status.lastDocNumber, 1u);
  EXPECT_EQ(s.status.registrationCount, 1);
}

// Without the card the register starts, greets, and refuses every document,
// report and counter command with the first code its checks give: no
// archive means no free records, so room tests answer 6 before 15 is
// reached. A new card then continues the numbering from the internal
// storage and reports the shift closed.
TEST_F(RegisterRestart, NoCardThenAReplacementCard) {
  r_.openShift();                                        // 2
  r_.receipt(kSale, {item("Хлеб", 4500)}, 5000, 0);      // 3: drawer 45.00
  r_.closeShift();                                       // 4
  r_.kill();
  fs::rename(card(), r_.dir() + "/old-card");

  std::vector<std::string> paper = restart();
  EXPECT_TRUE(hasLine(paper, "ЗН 0123456789")) << joined(paper);
  EXPECT_TRUE(r_.sim().waitForOutput("NO SD CARD\n", 1000)) << r_.sim().firmwareLog();
  const frhost::StatusRecord st = r_.status();
  EXPECT_EQ(st.flags & (kFlagMedium | kFlagArchiveReady | kFlagShiftOpen), 0);
  EXPECT_EQ(st.freeRecords, 0u);

  const std::string sale(1, '\0');
  struct Case {
    const char* what;
    uint8_t code;
    std::string data;
    int result;
  } cases[] = {
      // Every opening names the missing card first.
      {"fiscalization", kOpenFiscalization, auth(), 15},
      {"shift opening", kOpenShift, auth(), 15},
      {"shift closing", kOpenZ, auth(), 15},
      {"receipt", kOpenReceipt, auth() + sale, 15},
      {"archive closing", kOpenArchiveClose, auth(), 15},
      {"deposit", kOpenDeposit, auth(), 15},
      {"payout", kOpenPayout, auth(), 15},
      {"add item", kAddItem, item("Хлеб", 100), 29},
      {"close receipt", kCloseReceipt, payment(0, 0), 29},
      {"cancel", kCancel, "", 29},
      {"state", kDocumentState, "", 29},
      {"preview", 0x20, "", 29},
      {"shift counters", kShiftCounters, "", 5},
      {"registration counters", kRegCounters, "", 5},
      {"gross totals", kGrossTotals, "", 5},
      {"section totals", kSectionTotals, "", 5},
      {"control tape", kControlTape, auth(), 15},
      {"X report", kReport, auth() + "\x01", 15},
      {"period report", kReport, auth() + "\x05" + u32(0) + u32(0xFFFFFFFF), 15},
      {"copy", kCopy, auth() + u32(1), 5},
  };
  for (const Case& c : cases) {
    const Answer a = r_.call(c.code, c.data);
    EXPECT_EQ(a.result, c.result) << c.what;
    EXPECT_TRUE(a.data.empty()) << c.what;
  }

  // A new, empty card.
  fs::create_directories(card());
  paper = restart();
  EXPECT_TRUE(hasLine(paper, "ЗН 0123456789")) << joined(paper);
  const std::string archive = readHostFile(card() + "/S0XU58GK");
  ASSERT_EQ(archive.size(), 16777220u);
  EXPECT_EQ(coding::loadU32(archive, 16777212), 4u);  // base number: the last Z report
  frhost::StatusRecord now = r_.status();
  EXPECT_EQ(now.flags & (kFlagMedium | kFlagArchiveReady | kFlagShiftOpen),
            kFlagMedium | kFlagArchiveReady);
  EXPECT_EQ(now.shiftNumber, 1);
  frhost::ShiftState s = r_.shift();
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.record.lastShiftDocNumber, 4u);
  EXPECT_EQ(s.record.cashInDrawer, 4500u);
  // The since-registration counters carried over from the internal storage.
  const frhost::Counters reg = r_.cycleCounters(kRegCounters);
  EXPECT_EQ(reg.cashInDrawer, 4500u);
  // The carried cash is the new shift counters' drawer too.
  EXPECT_EQ(r_.cycleCounters(kShiftCounters).cashInDrawer, 4500u);
  EXPECT_EQ(reg.op[0].total, 4500u);

  // The new archive records no fiscalization: a document that refers to
  // one is refused at opening, with nothing printed. The register is
  // registered on it again, and the numbering goes on from the internal
  // storage.
  EXPECT_EQ(now.flags & kFlagFiscalized, 0);
  const size_t mark = r_.lineCount();
  EXPECT_EQ(r_.admin(kOpenShift).result, 38);
  EXPECT_EQ(r_.lineCount(), mark);
  Answer a = r_.fiscalize();
  ASSERT_EQ(a.data.size(), 12u);
  EXPECT_EQ(coding::loadU32(a.data, 0), 5u);
  EXPECT_EQ(r_.status().registrationCount, 1);
  a = r_.openShift();
  ASSERT_EQ(a.data.size(), 14u);
  EXPECT_EQ(coding::loadU32(a.data, 0), 6u);
  EXPECT_EQ(coding::loadU16(a.data, 12), 2);
  a = r_.receipt(kSale, {item("Сыр", 20000)}, 20000, 0);
  ASSERT_EQ(a.data.size(), 32u);
  EXPECT_EQ(coding::loadU32(a.data, 0), 7u);
  EXPECT_EQ(coding::loadU16(a.data, 14), 1);
  // Stored from the first slot of the new archive, data from 16,777,220.
  const std::string f = readHostFile(card() + "/S0XU58GK");
  EXPECT_EQ(coding::loadU32(f, 8 + 1), 5u);
  EXPECT_EQ(coding::loadU64(f, 8 + 18), 16777220u);
  EXPECT_EQ(coding::loadU32(f, 8 + 128 + 1), 7u);
  EXPECT_EQ(coding::loadU32(f, 16002331), 5u);  // fiscalization table
  EXPECT_EQ(r_.shift().record.cashInDrawer, 24500u);
  EXPECT_EQ(r_.admin(kCopy, u32(7)).result, 0);
  EXPECT_EQ(r_.admin(kCopy, u32(5)).result, 0);
  EXPECT_EQ(r_.admin(kCopy, u32(4)).result, 5);  // on the old card
}

}  // namespace
