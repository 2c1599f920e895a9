// fiscal-check on a day made through fiscal-sim: the untouched device
// verifies (report, journal with verified fiscal signs), and each byte edit
// of a small table is reported under its own name with exit status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cp866.h"
#include "core/crc.h"
#include "storage/store_journal.h"
#include "support/check_process.h"
#include "support/register_session.h"

using namespace regtest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kIndex = 8;
constexpr uint64_t kShiftCounters = 16001280;
constexpr uint64_t kJournal = 16004096;
constexpr uint64_t kLastDocSlot = 16000200;
constexpr size_t kRecord = 470;
// In a document's data: the type byte, the number and registration items,
// then the cashier's name item (11021).
constexpr uint64_t kCashierNameValue = 1 + 8 + 8 + 4;

std::string archiveOf(const std::string& dir) { return dir + "/dev/mmcblk0p1/S0XU58GK"; }
std::string storageOf(const std::string& dir) { return dir + "/nv/STORAGE.INT"; }
constexpr auto kCopy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
uint64_t slotOf(uint32_t n) { return kIndex + (uint64_t{n} - 1) * 64; }

// One device with a day on it, made once for the suite: fiscalization,
// shift opening, three receipts (sale with two operations, purchase, sale
// return with card), a deposit, a payout, the Z report, a second shift
// opening with one sale.
class FiscalCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    day_ = new TempDir;
    RegisterSession r;
    ASSERT_TRUE(r.start());
    r.setUp();
    r.openShift();
    r.receipt(kSale, {item("Хлеб", 4500), item("Молоко", 8990, 2)}, 30000, 0);
    r.cash(true, 50000);
    r.receipt(kPurchase, {item("Тара", 1000, 3)}, 3000, 0);
    r.receipt(kSaleReturn, {item("Хлеб", 4500)}, 0, 4500);
    r.cash(false, 20000);
    r.closeShift();
    r.openShift();
    r.receipt(kSale, {item("Соль", 2000)}, 2000, 0);
    r.kill();
    fs::copy(r.dir(), day_->path() + "/device", kCopy);
    makePending();
  }

  // The day with one more sale whose store a power cut ended right after
  // its journal was written: cut after write k for k = 1, 2, ... until the
  // journal is there and the document is not yet the newest.
  static void makePending() {
    for (int k = 1; k <= 40; ++k) {
      SimProcess sim;
      fs::copy(day_->path() + "/device", sim.dir(), kCopy);
      if (!sim.start({"--cut-after-writes", std::to_string(k)})) continue;
      SimProcess::Answer a;
      uint32_t id = 0x7000;
      if (sim.request(kOpenReceipt, ++id, auth() + std::string(1, '\0'), &a) &&
          sim.request(kAddItem, ++id, item("Сахар", 9900), &a))
        sim.request(kCloseReceipt, ++id, payment(9900, 0), &a);
      sim.kill();
      const std::string archive = archiveOf(sim.dir());
      uint32_t journalLength = 0;
      if (StoreJournal::bodyLength(readHostRange(archive, kJournal, StoreJournal::kHeaderSize),
                                   &journalLength) &&
          coding::loadU32(readHostRange(archive, kLastDocSlot, 64), 1) == 10) {
        fs::copy(sim.dir(), day_->path() + "/pending", kCopy);
        return;
      }
    }
    FAIL() << "no cut left the sale's journal pending";
  }
  static void TearDownTestSuite() {
    delete day_;
    day_ = nullptr;
  }

  // A fresh copy of the day's device, in the test's folder or in another.
  std::string copyDay() { return copyDay(tmp_); }
  static std::string copyDay(const TempDir& into) {
    const std::string dir = into.path() + "/device";
    fs::copy(day_->path() + "/device", dir, kCopy);
    return dir;
  }

  static TempDir* day_;  // device/ the day, pending/ the day with a journal left
  TempDir tmp_;
};

TempDir* FiscalCheck::day_ = nullptr;

void flipByte(const std::string& path, uint64_t off) {
  std::string b = readHostRange(path, off, 1);
  ASSERT_EQ(b.size(), 1u);
  b[0] = static_cast<char>(b[0] ^ 0x5A);
  writeHostRange(path, off, b);
}

std::set<std::string> names(const nlohmann::json& list) {
  std::set<std::string> s;
  for (const auto& f : list) s.insert(f.at("name").get<std::string>());
  return s;
}


// Where in the archive an item of the receipt lies: item `tag` of
// operation `op` (0 based), or a top-level item of the receipt when op is
// -1. Sets *length to the value's length; 0 when there is none.
uint64_t itemAt(const std::string& archive, uint32_t doc, int op, uint16_t tag, size_t* length) {
  const std::string slot = readHostRange(archive, slotOf(doc), 64);
  const uint64_t base = coding::loadU64(slot, 18);
  const std::string data = readHostRange(archive, base, coding::loadU16(slot, 16));
  int seen = -1;
  for (size_t p = 1; p + 4 <= data.size();) {
    const uint16_t t = coding::loadU16(data, p);
    const size_t n = coding::loadU16(data, p + 2);
    if (op < 0 && t == tag) {
      *length = n;
      return base + p + 4;
    }
    if (t == 11059 && ++seen == op) {
      for (size_t q = p + 4; q + 4 <= p + 4 + n;) {
        const size_t m = coding::loadU16(data, q + 2);
        if (coding::loadU16(data, q) == tag) {
          *length = m;
          return base + q + 4;
        }
        q += 4 + m;
      }
    }
    p += 4 + n;
  }
  *length = 0;
  return 0;
}

// Writes v little-endian over item `tag` of operation `op` of document 3
// (the first sale: Хлеб 45.00 × 1, Молоко 89.90 × 2), keeping its length.
void setItem(const std::string& dir, int op, uint16_t tag, uint64_t v) {
  size_t n = 0;
  const uint64_t at = itemAt(archiveOf(dir), 3, op, tag, &n);
  ASSERT_NE(at, 0u) << tag;
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(v >> (8 * i));
  ASSERT_EQ(v >> (8 * n), 0u) << "does not fit the item";
  writeHostRange(archiveOf(dir), at, b);
}

TEST_F(FiscalCheck, TheDayVerifiesWithItsJournal) {
  const std::string dir = copyDay();
  const std::string journal = tmp_.path() + "/journal.jsonl";
  const std::vector<int> types = {1, 7, 3, 5, 3, 3, 6, 2, 7, 3};
  const CheckRun run = runCheck({"--json", "--journal", journal, dir});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_TRUE(report["ok"].get<bool>());
  EXPECT_TRUE(report["findings"].empty()) << report.dump(2);
  EXPECT_EQ(report["documents"], types.size());
  EXPECT_EQ(report["last"], types.size());
  EXPECT_TRUE(report["signs_checked"].get<bool>());

  std::istringstream lines(readHostFile(journal));
  std::vector<nlohmann::json> docs;
  for (std::string line; std::getline(lines, line);) docs.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(docs.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(docs[i]["number"], i + 1);
    EXPECT_EQ(docs[i]["type"], types[i]) << i;
    EXPECT_TRUE(docs[i]["fiscal_sign_verified"].get<bool>()) << docs[i].dump();
    EXPECT_EQ(docs[i]["registration"], 1);
    EXPECT_NE(docs[i]["fiscal_sign"], 0);
  }
  // The sale: two operations with their amounts, cash net of change.
  const auto& sale = docs[2];
  EXPECT_EQ(sale["operation"], "sale");
  EXPECT_EQ(sale["total"], 4500 + 2 * 8990);
  EXPECT_EQ(sale["payments"]["cash"], 4500 + 2 * 8990);
  ASSERT_EQ(sale["operations"].size(), 2u);
  EXPECT_EQ(sale["operations"][0]["name"], "Хлеб");
  EXPECT_EQ(sale["operations"][1]["amount"], 2 * 8990);
  EXPECT_EQ(sale["operations"][1]["quantity"], "2");
  EXPECT_EQ(sale["shift"], 1);
  EXPECT_EQ(docs[5]["payments"]["card"], 4500);
  EXPECT_EQ(docs[6]["amount"], 20000);
  // The Z report carries the shift's counters.
  const auto& z = docs[7]["counters"];
  EXPECT_EQ(z["receipts"], 3);
  EXPECT_EQ(z["blocks"][0]["total"], 4500 + 2 * 8990);
  EXPECT_EQ(z["blocks"][2]["electronic"], 4500);
  EXPECT_EQ(z["deposits"]["sum"], 50000);
  EXPECT_EQ(docs[0]["registration_data"]["inn"], "7701234567");
}

TEST_F(FiscalCheck, PlainReportAndUsage) {
  const std::string dir = copyDay();
  CheckRun run = runCheck({dir});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("all holds"), std::string::npos) << run.out;
  // The archive file alone: no signs, no storage, still good.
  run = runCheck({archiveOf(dir)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("not verified"), std::string::npos) << run.out;
  // The three files named one by one: signs verified again.
  run = runCheck({"--json", "--storage", storageOf(dir), "--eeprom",
                  dir + "/sys/bus/i2c/devices/0-0050/eeprom", archiveOf(dir)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(nlohmann::json::parse(run.out)["signs_checked"].get<bool>());
  EXPECT_EQ(runCheck({}).status, 2);
  EXPECT_EQ(runCheck({"--frobnicate", dir}).status, 2);
  EXPECT_EQ(runCheck({tmp_.path() + "/nothing"}).status, 2);
  EXPECT_EQ(runCheck({"--storage", storageOf(dir), dir}).status, 2);
}

// A new card on the same register: the archive starts after the internal
// storage's last record with the sums of its shift closings, which the
// verifier recomputes from those records.
TEST_F(FiscalCheck, AReplacementCardContinuesFromTheInternalStorage) {
  RegisterSession r;
  fs::copy(day_->path() + "/device", r.dir(), kCopy);
  const std::string card = r.dir() + "/dev/mmcblk0p1";
  auto swapCards = [&] {
    fs::rename(card, r.dir() + "/card-aside");
    if (fs::exists(r.dir() + "/other-card")) fs::rename(r.dir() + "/other-card", card);
    else fs::create_directory(card);
    fs::rename(r.dir() + "/card-aside", r.dir() + "/other-card");
  };
  // Shift 2 is open on the day's card with one sale: a new card is refused
  // and nothing is written to it.
  swapCards();
  ASSERT_TRUE(r.start());
  frhost::StatusRecord s = r.status();
  EXPECT_EQ(s.flags & 0x0019, 0x0009);  // card, shift open, archive not ready
  EXPECT_EQ(s.shiftNumber, 2);
  EXPECT_EQ(s.lastDocNumber, 10u);
  r.kill();
  EXPECT_TRUE(fs::is_empty(card));
  // Closed on the old card, the shift's sales are in the internal storage.
  swapCards();
  ASSERT_TRUE(r.start());
  r.closeShift();
  r.kill();
  swapCards();
  ASSERT_TRUE(r.start());
  r.fiscalize("ООО Василёк");
  const auto opened = r.openShift();
  EXPECT_EQ(coding::loadU32(opened.data, 0), 13u);
  EXPECT_EQ(r.status().shiftNumber, 3);
  r.receipt(kSale, {item("Мёд", 70000)}, 70000, 0);
  r.kill();
  const CheckRun run = runCheck({"--json", r.dir()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["base"], 11);  // the second Z report, the newest record kept
  EXPECT_EQ(report["documents"], 3);
  EXPECT_TRUE(report["notes"].empty()) << report.dump(2);

  // The since-registration counters the new fiscalization carries come
  // from the storage: a wrong sum there is found.
  const std::string storage = readHostFile(storageOf(r.dir()));
  ASSERT_EQ(storage.size(), 4 * kRecord);
  flipByte(storageOf(r.dir()), kRecord + 64 + 22);  // the Z report's receipt count
  const CheckRun bad = runCheck({"--json", r.dir()});
  EXPECT_EQ(bad.status, 1);
  const std::set<std::string> found = names(nlohmann::json::parse(bad.out)["findings"]);
  EXPECT_TRUE(found.count("carried-counters")) << bad.out;
}

// The day's card lost with shift 2 open on it: once the technician names
// that shift, a new card goes on after its last document and the shift
// after it; the verifier notes the gap and finds nothing.
TEST_F(FiscalCheck, ALostCardGoesOnAfterItsLastDocument) {
  RegisterSession r;
  fs::copy(day_->path() + "/device", r.dir(), kCopy);
  fs::remove_all(r.dir() + "/dev/mmcblk0p1");
  fs::create_directory(r.dir() + "/dev/mmcblk0p1");
  writeHostFile(r.dir() + "/nv/LOST.SHIFT", "2\n");
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.status().flags & 0x0019, 0x0011);  // card, archive ready, no shift open
  r.fiscalize("ООО Василёк");
  const auto opened = r.openShift();
  EXPECT_EQ(coding::loadU32(opened.data, 0), 12u);
  EXPECT_EQ(r.status().shiftNumber, 3);
  r.kill();
  const CheckRun run = runCheck({"--json", r.dir()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["base"], 10);
  EXPECT_TRUE(report["findings"].empty()) << report.dump(2);
  EXPECT_TRUE(names(report["notes"]).count("lost-documents")) << report.dump(2);
}

// A tax-free operation stores no tax sum item: its tax sum is its amount,
// as the register adds it to the receipt's, and the verifier does the same.
TEST_F(FiscalCheck, TaxFreeSalesVerify) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  ASSERT_EQ(r.admin(kFactoryNumber, "0123456789").result, 0);
  r.fiscalize(registrationItems("ООО Ромашка", {taxEntry(1, 1, 2000, "НДС 20%"),
                                                taxEntry(2, 0, 0, "БЕЗ НДС"),
                                                taxEntry(3, 1, 0, "НДС 0%")}));
  r.openShift();
  r.receipt(kSale, {item("Книга", 50000, 1, 2)}, 50000, 0);
  r.receipt(kSale, {item("Хлеб", 4500, 2, 1), item("Газета", 3000, 1, 2), item("Вода", 1000, 3, 3)},
            15000, 0);
  r.kill();
  const CheckRun run = runCheck({"--json", r.dir()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_TRUE(report["findings"].empty()) << report.dump(2);
}

// A second registration and the archive's closing: the documents of the
// first registration load with its data and their signs verify; the
// closing carries the gross totals of both.
TEST_F(FiscalCheck, ReRegistrationAndArchiveClosingVerify) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  r.setUp();
  r.openShift();
  r.receipt(kSale, {item("Хлеб", 4500)}, 5000, 0);
  r.cash(true, 1000);
  r.closeShift();
  r.fiscalize("ООО Второе");
  r.openShift();
  r.receipt(kSale, {item("Хлеб", 4500)}, 5000, 0);
  r.closeShift();
  EXPECT_EQ(r.admin(kOpenArchiveClose).result, 0);
  EXPECT_EQ(r.call(kCloseArchiveClose).result, 0);
  r.kill();
  const CheckRun run = runCheck({"--journal", "-", r.dir()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  std::vector<nlohmann::json> docs;
  for (std::string line; std::getline(lines, line) && line[0] == '{';)
    docs.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(docs.size(), 10u);
  EXPECT_EQ(docs[2]["registration"], 1);
  EXPECT_EQ(docs[2]["registration_number"], "0001234567890123");
  EXPECT_EQ(docs[7]["registration"], 6);
  for (const auto& d : docs) EXPECT_TRUE(d["fiscal_sign_verified"].get<bool>()) << d.dump();
  EXPECT_EQ(docs[9]["kind"], "archive-closing");
  EXPECT_EQ(docs[9]["gross_totals"]["receipts"], 2);
  EXPECT_EQ(docs[9]["gross_totals"]["deposits"]["sum"], 1000);
}

// One corruption and the names it must be reported by.
struct Edit {
  const char* what;
  std::set<std::string> names;
  std::function<void(const std::string& dir)> apply;
};

TEST_F(FiscalCheck, EachCorruptionIsReportedByName) {
  const std::vector<Edit> edits = {
      {"header CRC of the deposit", {"descriptor-crc", "document-code"},
       [](const std::string& d) { flipByte(archiveOf(d), slotOf(4) + 38); }},
      // A letter of the cashier's name: sealed by the fiscal sign too.
      {"a data byte of the first sale", {"data-crc", "fiscal-sign", "document-code"},
       [](const std::string& d) {
         const std::string slot = readHostRange(archiveOf(d), slotOf(3), 64);
         flipByte(archiveOf(d), coding::loadU64(slot, 18) + kCashierNameValue + 1);
       }},
      // An operation line lies after the piece that sign and CRCs cover:
      // only the code sees an edit of it.
      {"an operation's name in the first sale", {"document-code"},
       [](const std::string& d) {
         const std::string slot = readHostRange(archiveOf(d), slotOf(3), 64);
         const std::string data =
             readHostRange(archiveOf(d), coding::loadU64(slot, 18), coding::loadU16(slot, 16));
         const size_t at = data.find(cp866::fromUtf8("Молоко"));
         ASSERT_NE(at, std::string::npos);
         flipByte(archiveOf(d), coding::loadU64(slot, 18) + at + 1);
       }},
      // Taking the code off leaves a gap before the next document's data.
      {"the first sale's code taken off", {"document-code-missing", "data-offset"},
       [](const std::string& d) {
         const std::string slot = readHostRange(archiveOf(d), slotOf(3), 64);
         writeHostRange(archiveOf(d), coding::loadU64(slot, 18) + coding::loadU16(slot, 16),
                        std::string(20, '\0'));
       }},
      // Tax 1 of the EEPROM's registration from 20 % to 1 %: the image on
      // the card and its seal do not cover the taxes.
      {"tax 1 in the EEPROM", {"eeprom-registration"},
       [](const std::string& d) {
         const std::string eeprom = d + "/sys/bus/i2c/devices/0-0050/eeprom";
         const uint64_t word = 48 + 796;
         const uint16_t w = coding::loadU16(readHostRange(eeprom, word, 2), 0);
         ASSERT_EQ(w & 0x3FFF, 2000);
         writeHostRange(eeprom, word, u16(static_cast<uint16_t>((w & 0xC000) | 100)));
       }},
      {"the cash in the drawer", {"counters-shift"},
       [](const std::string& d) { flipByte(archiveOf(d), kShiftCounters + 26); }},
      {"the Z report's record in the internal storage", {"storage-missing-record"},
       [](const std::string& d) {
         const std::string s = readHostFile(storageOf(d));
         ASSERT_EQ(s.size(), 2 * kRecord);
         writeHostFile(storageOf(d), s.substr(0, kRecord));
       }},
      {"a pending journal", {"journal-pending"},
       [](const std::string& d) {
         fs::remove_all(d);
         fs::copy(day_->path() + "/pending", d, kCopy);
       }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    TempDir t;
    const std::string dir = copyDay(t);
    e.apply(dir);
    const CheckRun run = runCheck({"--json", dir});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_EQ(names(report["findings"]), e.names) << report.dump(2);
  }
}

// Edits of a receipt's operations and of a date: the document's code sees
// each of them; the arithmetic and time checks see theirs on their own,
// as on documents of an older build (the archive checked alone, without
// the EEPROM's key, so without codes). An edit that keeps every operation
// consistent (swapped, renamed, 179.80 × 1 for 89.90 × 2) only the code
// can see.
struct ReceiptEdit {
  const char* what;
  std::set<std::string> uncoded;  // found without the code
  std::function<void(const std::string& dir)> apply;
};

TEST_F(FiscalCheck, EditedOperationsAndDatesAreReportedByName) {
  const std::vector<ReceiptEdit> edits = {
      {"a price that does not make its amount", {"operation-amount"},
       [](const std::string& d) { setItem(d, 1, 11079, 8890); }},
      {"amounts moved between operations", {"operation-amount", "operation-tax"},
       [](const std::string& d) {
         setItem(d, 0, 11043, 4400);
         setItem(d, 1, 11043, 18080);
       }},
      {"an operation's tax set to zero", {"operation-tax", "receipt-sums"},
       [](const std::string& d) { setItem(d, 1, 11102, 0); }},
      {"179.80 × 1 in place of 89.90 × 2", {},
       [](const std::string& d) {
         setItem(d, 1, 11079, 17980);
         size_t n = 0;
         const uint64_t q = itemAt(archiveOf(d), 3, 1, 11023, &n);
         ASSERT_EQ(n, 2u);  // digits 0, mantissa 2
         writeHostRange(archiveOf(d), q + 1, std::string(1, '\x01'));
       }},
      {"the two operations swapped", {},
       [](const std::string& d) {
         size_t n0 = 0, n1 = 0;
         const uint64_t a = itemAt(archiveOf(d), 3, -1, 11059, &n0) - 4;
         const std::string first = readHostRange(archiveOf(d), a, 4 + n0);
         const std::string second = readHostRange(archiveOf(d), a + 4 + n0, 4);
         n1 = coding::loadU16(second, 2);
         ASSERT_EQ(coding::loadU16(second, 0), 11059);
         writeHostRange(archiveOf(d), a,
                        readHostRange(archiveOf(d), a + 4 + n0, 4 + n1) + first);
       }},
      // The deposit dated a day before the sale ahead of it, its header CRC
      // made again; its data still holds its own date.
      {"a date running backwards", {"document-time", "document-fields"},
       [](const std::string& d) {
         std::string slot = readHostRange(archiveOf(d), slotOf(4), 64);
         const uint32_t sale = coding::loadU32(readHostRange(archiveOf(d), slotOf(3), 64), 5);
         coding::storeU32(slot, 5, sale - 86400);
         std::string head = slot.substr(0, 38);
         std::fill(head.begin() + 28, head.begin() + 32, '\0');
         coding::storeU16(slot, 38, crc::crc16(head));
         writeHostRange(archiveOf(d), slotOf(4), slot);
       }},
  };
  for (const ReceiptEdit& e : edits) {
    SCOPED_TRACE(e.what);
    TempDir t;
    const std::string dir = copyDay(t);
    e.apply(dir);
    CheckRun run = runCheck({"--json", dir});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::set<std::string> coded = e.uncoded;
    coded.insert("document-code");
    EXPECT_EQ(names(nlohmann::json::parse(run.out)["findings"]), coded) << run.out;
    run = runCheck({"--json", archiveOf(dir)});
    EXPECT_EQ(run.status, e.uncoded.empty() ? 0 : 1) << run.out << run.err;
    EXPECT_EQ(names(nlohmann::json::parse(run.out)["findings"]), e.uncoded) << run.out;
  }
}

}  // namespace
