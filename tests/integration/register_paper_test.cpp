// fiscal-sim's register against its printer's paper and against its
// limits: paper out at the opening, after an operation's lines and at the
// closing, near end, a silent printer, the control tape cut short by the
// paper and continued; a small card (--capacity) and the shift age.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/register_session.h"
#include "support/scripted_printer.h"

using namespace regtest;

namespace {

class RegisterPaper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.attach(r_.dir()));
    ASSERT_TRUE(r_.start());
    r_.setUp();
    r_.openShift();
  }

  uint32_t lastDoc() { return r_.status().lastDocNumber; }
  std::string sale() const { return std::string(1, static_cast<char>(kSale)); }

  ScriptedPrinter printer_;
  RegisterSession r_;
};

TEST_F(RegisterPaper, PaperOutNearEndAndSilent) {
  const uint32_t last = lastDoc();

  // Out at the opening: nothing is opened.
  printer_.setState(ScriptedPrinter::kOut);
  EXPECT_EQ(r_.admin(kOpenReceipt, sale()).result, 54);
  EXPECT_EQ(r_.admin(kOpenDeposit).result, 54);
  EXPECT_EQ(r_.rc(kDocumentState), 29);
  EXPECT_TRUE(r_.flags() & kFlagPaperOut);
  printer_.setState(ScriptedPrinter::kOk);
  EXPECT_EQ(r_.rc(kPaperStatus), 0);
  EXPECT_FALSE(r_.flags() & kFlagPaperOut);

  // Out once the operation's lines are printed: 54, the receipt is gone.
  ASSERT_EQ(r_.admin(kOpenReceipt, sale()).result, 0);
  ASSERT_EQ(r_.rc(kAddItem, item("Хлеб", 4500)), 0);
  printer_.outOnceLine("Сыр", printer_.lineCount());
  EXPECT_EQ(r_.rc(kAddItem, item("Сыр", 30000)), 54);
  EXPECT_TRUE(hasLine(printer_.lines(), "Сыр"));
  EXPECT_EQ(r_.rc(kDocumentState), 29);
  EXPECT_EQ(r_.call(kCloseReceipt, payment(0, 0)).result, 29);
  frhost::StatusRecord st = r_.status();
  EXPECT_EQ(st.openDocumentKind, 0);
  EXPECT_EQ(st.lastDocNumber, last);
  EXPECT_EQ(st.shiftReceipts, 0);

  // Out at the closing: 54 before anything is stored, the receipt is gone.
  // The paper loaded since the last query is seen by the next opening.
  printer_.setState(ScriptedPrinter::kOk);
  ASSERT_EQ(r_.admin(kOpenReceipt, sale()).result, 0);
  ASSERT_EQ(r_.rc(kAddItem, item("Хлеб", 4500)), 0);
  printer_.setState(ScriptedPrinter::kOut);
  EXPECT_EQ(r_.call(kCloseReceipt, payment(0, 0)).result, 54);
  EXPECT_EQ(r_.rc(kDocumentState), 29);
  EXPECT_EQ(lastDoc(), last);

  // Near end: flagged, and printing goes on to the end of the receipt.
  printer_.setState(ScriptedPrinter::kNearEnd);
  EXPECT_EQ(r_.rc(kPaperStatus), 0);
  const size_t mark = printer_.lineCount();
  Answer a = r_.receipt(kSale, {item("Хлеб", 4500)}, 5000, 0);
  ASSERT_EQ(a.data.size(), 32u);
  EXPECT_EQ(coding::loadU32(a.data, 0), last + 1);
  EXPECT_EQ(coding::loadU16(a.data, 14), 1);  // the lost receipts took no number
  st = r_.status();
  EXPECT_TRUE(st.flags & kFlagPaperLow);
  EXPECT_FALSE(st.flags & kFlagPaperOut);
  const std::vector<std::string> paper = printer_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "ИТОГО 45.00")) << joined(paper);
  EXPECT_TRUE(hasPrefix(paper, "ФД " + std::to_string(last + 1) + " "));
  EXPECT_TRUE(hasPrefix(paper, "ФП "));

  // Silent printer: 53, and the status says so.
  printer_.setState(ScriptedPrinter::kSilent);
  EXPECT_EQ(r_.admin(kOpenReceipt, sale()).result, 53);
  EXPECT_TRUE(r_.flags() & kFlagPrinterSilent);
  EXPECT_EQ(r_.admin(kReport, "\x01").result, 53);
  // Answering again: the next opening sees it at once.
  printer_.setState(ScriptedPrinter::kOk);
  EXPECT_EQ(r_.admin(kOpenReceipt, sale()).result, 0);
  EXPECT_EQ(r_.rc(kCancel), 0);
  EXPECT_EQ(r_.flags() & (kFlagPrinterSilent | kFlagPaperLow | kFlagPaperOut), 0);

  // So does a report: out at one, loaded before the next.
  printer_.setState(ScriptedPrinter::kOut);
  EXPECT_EQ(r_.admin(kReport, "\x01").result, 54);
  printer_.setState(ScriptedPrinter::kOk);
  EXPECT_EQ(r_.admin(kReport, "\x01").result, 0);
}

// The paper runs out in the third document of the control tape: the answer
// names the last document printed whole, and sending it back continues.
TEST_F(RegisterPaper, ControlTapeContinuesAfterThePaperRanOut) {
  const uint32_t first = lastDoc() + 1;
  r_.receipt(kSale, {item("Хлеб", 4500)}, 0, 0);     // first
  r_.cash(true, 10000);                              // first + 1
  r_.receipt(kSale, {item("Сыр", 30000)}, 0, 30000);  // first + 2
  r_.cash(false, 2000);                              // first + 3

  const std::string third = "ФД " + std::to_string(first + 2);
  size_t mark = printer_.lineCount();
  printer_.outOnceLine(third, mark);
  Answer a = r_.admin(kControlTape);
  EXPECT_EQ(a.result, 54);
  EXPECT_EQ(a.data, u32(first + 1));
  std::vector<std::string> paper = printer_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "КОНТРОЛЬНАЯ ЛЕНТА")) << joined(paper);
  EXPECT_TRUE(hasLine(paper, "Внесение ФД " + std::to_string(first + 1)));
  EXPECT_FALSE(hasLine(paper, "Выплата ФД " + std::to_string(first + 3)));

  printer_.setState(ScriptedPrinter::kOk);
  mark = printer_.lineCount();
  a = r_.admin(kControlTape, a.data);
  EXPECT_EQ(a.result, 0);
  EXPECT_TRUE(a.data.empty());
  paper = printer_.linesFrom(mark);
  EXPECT_TRUE(hasLine(paper, "(ПРОДОЛЖЕНИЕ)")) << joined(paper);
  EXPECT_FALSE(hasPrefix(paper, "СМЕНА "));
  // From the document named on: it is printed again, then the rest.
  EXPECT_TRUE(hasLine(paper, "Внесение ФД " + std::to_string(first + 1)));
  EXPECT_FALSE(hasLine(paper, "ПРОДАЖА ЧЕК 1 ФД " + std::to_string(first)));
  EXPECT_TRUE(hasLine(paper, "ПРОДАЖА ЧЕК 2 " + third));
  EXPECT_TRUE(hasLine(paper, "Сыр"));
  EXPECT_TRUE(hasLine(paper, "Выплата ФД " + std::to_string(first + 3)));
  EXPECT_TRUE(hasLine(paper, "ЗОРТ-80-Ф 0123456789"));
}

class RegisterLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r_.start());
    r_.setUp();
    r_.openShift();
  }
  int64_t archiveSize() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(r_.dir() + "/dev/mmcblk0p1/S0XU58GK", ec);
    return ec ? -1 : static_cast<int64_t>(n);
  }
  // Restarts on a card with room bytes left beside the archive.
  void restartWithRoom(int64_t room) {
    r_.kill();
    ASSERT_TRUE(r_.start({"--capacity", std::to_string(archiveSize() + room)}));
  }

  RegisterSession r_;
};

// Free records are the card's room times 8/10 over 32,768: below 10 stops
// new receipts, deposits and shifts (6), payouts only below 5.
TEST_F(RegisterLimits, SmallCardStopsDocumentsByFreeRecords) {
  r_.cash(true, 10000);
  restartWithRoom(300000);  // 7 free records
  EXPECT_EQ(r_.status().freeRecords, 7u);
  EXPECT_EQ(r_.admin(kOpenReceipt, std::string(1, '\0')).result, 6);
  EXPECT_EQ(r_.admin(kOpenDeposit).result, 6);
  const Answer a = r_.cash(false, 1000);
  ASSERT_EQ(a.data.size(), 22u);
  EXPECT_EQ(coding::loadU64(a.data, 14), 9000u);
  EXPECT_EQ(r_.status().freeRecords, 7u);

  restartWithRoom(150000);  // 3 free records
  EXPECT_EQ(r_.status().freeRecords, 3u);
  EXPECT_EQ(r_.admin(kOpenPayout).result, 6);
  EXPECT_EQ(r_.shift().record.cashInDrawer, 9000u);
  // The shift can still be closed, but no new one opened.
  r_.closeShift();
  EXPECT_EQ(r_.admin(kOpenShift).result, 6);
  EXPECT_EQ(r_.admin(kOpenFiscalization).result, 6);
  // Reports and copies need no room.
  EXPECT_EQ(r_.admin(kReport, "\x01").result, 0);

  restartWithRoom(0);
  EXPECT_EQ(r_.status().freeRecords, 0u);
  EXPECT_EQ(r_.admin(kOpenShift).result, 6);
}

// A shift older than 86,400 seconds refuses receipts and deposits (51) but
// still pays out and closes; the next shift sells again.
TEST_F(RegisterLimits, ShiftAgeThroughTheClockCommand) {
  r_.cash(true, 10000);
  Answer a = r_.call(kReadClock);
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(a.data.size(), 4u);
  const uint32_t now = coding::loadU32(a.data, 0);
  const uint32_t opened = r_.shift().record.openTime;
  ASSERT_LE(opened, now);

  // Back before the last document: refused.
  EXPECT_EQ(r_.admin(kSetClock, u32(opened - 10)).result, 23);
  // At most a day old: receipts go on.
  a = r_.admin(kSetClock, u32(opened + 86000));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.data, u32(opened + 86000));
  EXPECT_EQ(r_.admin(kOpenReceipt, std::string(1, '\0')).result, 0);
  EXPECT_EQ(r_.rc(kCancel), 0);
  // A day and a bit: 51 for receipts and deposits.
  ASSERT_EQ(r_.admin(kSetClock, u32(opened + 86402)).result, 0);
  a = r_.call(kReadClock);
  EXPECT_GE(coding::loadU32(a.data, 0), opened + 86402);
  EXPECT_LT(coding::loadU32(a.data, 0), opened + 86402 + 60);
  EXPECT_EQ(r_.admin(kOpenReceipt, std::string(1, '\0')).result, 51);
  EXPECT_EQ(r_.admin(kOpenDeposit).result, 51);
  r_.cash(false, 1000);
  a = r_.closeShift();
  ASSERT_EQ(a.data.size(), 14u);
  EXPECT_GE(coding::loadU32(a.data, 8), opened + 86402);
  r_.openShift();
  r_.receipt(kSale, {item("Хлеб", 4500)}, 0, 0);
}

}  // namespace
