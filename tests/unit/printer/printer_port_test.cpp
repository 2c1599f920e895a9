#include "printer/printer_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/result.h"
#include "core/status.h"
#include "scripted_line.h"

namespace {

// The lengths are spelled out here and below because several sequences hold zero bytes, at which a
// plain literal would stop.
const std::string kQuery("\x1D\x72\x01", 3);
const std::string kSetup1("\x1D\x64\x00", 3);
const std::string kSetup2("\x1D\x50\x00\x00", 4);
const std::string kCodePage("\x1B\x74\x07", 3);
const std::string kStatusOff("\x1D\x61\x00", 3);
const std::string kClear("\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08", 10);
const std::string kInit("\x1B\x40", 2);
const std::string kCut("\x1B\x33\xFF\x0A\x1B\x69", 6);

// Masks out the other status flags, which the port must leave alone.
constexpr uint16_t kPrinterFlags = FrStatus::kFlagPrinterNoAnswer | FrStatus::kFlagPaperLow | FrStatus::kFlagPaperOut;

class PrinterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrStatus::reset();
    auto line = std::make_unique<ScriptedLine>();
    line_ = line.get();
    port_ = std::make_unique<PrinterPort>(std::move(line));
    // The recorder keeps the order and length of each wait.
    port_->setSleeper([this](int ms) { sleeps_.push_back(ms); });
  }
  void TearDown() override { FrStatus::reset(); }

  uint16_t printerFlags() const { return FrStatus::flagWord() & kPrinterFlags; }
  std::vector<std::string> queries(size_t n) const { return std::vector<std::string>(n, kQuery); }

  ScriptedLine* line_ = nullptr;
  std::unique_ptr<PrinterPort> port_;
  std::vector<int> sleeps_;
};

TEST_F(PrinterPortTest, StatusByteSetsAndClearsFlags) {
  // A condition counts only when both of its bits are set: 0x03 is paper low and 0x0C paper out,
  // while 0x01, 0x04 or 0x08 alone mean nothing. Low paper still answers OK.
  struct Case {
    int answer;
    int result;
    uint16_t flags;
  } cases[] = {
      {0x00, RES_OK, 0},
      {0x03, RES_OK, FrStatus::kFlagPaperLow},
      {0x01, RES_OK, 0},
      {0x04, RES_OK, 0},
      {0x08, RES_OK, 0},
      {0x0C, RES_PRINTER_PAPER, FrStatus::kFlagPaperOut},
      {0x0F, RES_PRINTER_PAPER, FrStatus::kFlagPaperLow | FrStatus::kFlagPaperOut},
  };
  for (const Case& c : cases) {
    // Start from the opposite state so that clearing is checked too.
    FrStatus::setFlags(kPrinterFlags, true);
    // A flag that has nothing to do with the printer must survive each update.
    FrStatus::setFlags(FrStatus::kFlagShiftOpen, true);
    line_->script = {c.answer};
    EXPECT_EQ(port_->queryPaper(), c.result) << c.answer;
    EXPECT_EQ(printerFlags(), c.flags) << c.answer;
    EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  }
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(PrinterPortTest, AnswerOnThirdAttempt) {
  FrStatus::setFlags(FrStatus::kFlagPrinterNoAnswer, true);
  line_->script = {ScriptedLine::kNothing, ScriptedLine::kNothing, 0x03};
  EXPECT_EQ(port_->queryPaper(), RES_OK);
  EXPECT_EQ(line_->writes, queries(3));
  // One wait follows each of the two silent attempts and none follows the answer.
  EXPECT_EQ(sleeps_, (std::vector<int>{100, 100}));
  EXPECT_EQ(printerFlags(), FrStatus::kFlagPaperLow);
}

TEST_F(PrinterPortTest, NoAnswerAfterFiveAttempts) {
  FrStatus::setFlags(FrStatus::kFlagPaperOut, true);
  EXPECT_EQ(port_->queryPaper(), RES_PRINTER_NO_ANSWER);
  EXPECT_EQ(line_->writes, queries(5));
  EXPECT_EQ(sleeps_, std::vector<int>(5, 100));  // also after the fifth
  // Paper flags keep what the last answer said.
  EXPECT_EQ(printerFlags(), FrStatus::kFlagPrinterNoAnswer | FrStatus::kFlagPaperOut);
}

TEST_F(PrinterPortTest, ReadErrorGivesUpAtOnce) {
  // The good answer behind the error must stay unused: an error ends the query at once, where
  // silence is tried again.
  line_->script = {ScriptedLine::kError, 0x00};
  EXPECT_EQ(port_->queryPaper(), RES_PRINTER_NO_ANSWER);
  EXPECT_EQ(line_->writes, queries(1));
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(printerFlags(), FrStatus::kFlagPrinterNoAnswer);
}

TEST_F(PrinterPortTest, ResetSequenceWaitsForTheAnswer) {
  // The first query inside the reset fails on the error. The reset waits 200 ms and asks again,
  // gets 0x00 and goes on to the set-up.
  line_->script = {ScriptedLine::kError, 0x00};
  EXPECT_EQ(port_->reset(), RES_OK);
  EXPECT_EQ(line_->closes, 1);
  EXPECT_EQ(line_->opens, 1);
  EXPECT_EQ(line_->writes,
            (std::vector<std::string>{kClear, kInit, kQuery, kQuery, kSetup1, kSetup2, kCodePage, kStatusOff}));
  EXPECT_EQ(sleeps_, (std::vector<int>{500, 200}));
}

TEST_F(PrinterPortTest, ResetWithSilentPrinterSendsNoSetup) {
  EXPECT_EQ(port_->reset(), RES_PRINTER_NO_ANSWER);
  std::vector<std::string> want{kClear, kInit};
  // Ten rounds of five attempts each make 50 queries.
  for (int i = 0; i < 50; ++i) want.push_back(kQuery);
  EXPECT_EQ(line_->writes, want);
  std::vector<int> waits{500};
  for (int q = 0; q < 10; ++q) {
    for (int a = 0; a < 5; ++a) waits.push_back(100);
    // No pause follows the last round. The total is 500 + 50 * 100 + 9 * 200 = 7300 ms, the
    // longest a silent printer holds up a reset.
    if (q < 9) waits.push_back(200);
  }
  EXPECT_EQ(sleeps_, waits);
  EXPECT_EQ(printerFlags(), FrStatus::kFlagPrinterNoAnswer);
}

TEST_F(PrinterPortTest, PrintSendsSetupJobAndQuery) {
  line_->standing = 0x00;
  EXPECT_EQ(port_->print("job\n"), RES_OK);
  // The set-up goes out again before the job, so a printer switched off and on in between still
  // prints correctly.
  EXPECT_EQ(line_->writes, (std::vector<std::string>{kSetup1, kSetup2, kCodePage, "job\n", kQuery}));
  EXPECT_EQ(line_->closes, 0);
}

TEST_F(PrinterPortTest, PaperOutDuringJobResetsAndKeepsReporting) {
  line_->standing = 0x0C;
  EXPECT_EQ(port_->print("job\n"), RES_PRINTER_PAPER);
  // The job once, then the reset: reopened, cleared, ten queries, no set-up.
  std::vector<std::string> want{kSetup1, kSetup2, kCodePage, "job\n", kQuery, kClear, kInit};
  // The printer answers each time, so a round takes one query and not five. Paper out counts as
  // not ready, so the reset uses up all ten rounds and ends without set-up.
  for (int i = 0; i < 10; ++i) want.push_back(kQuery);
  EXPECT_EQ(line_->writes, want);
  EXPECT_EQ(line_->closes, 1);
  EXPECT_EQ(sleeps_, (std::vector<int>{500, 200, 200, 200, 200, 200, 200, 200, 200, 200}));
  EXPECT_EQ(printerFlags(), FrStatus::kFlagPaperOut);

  EXPECT_EQ(port_->queryPaper(), RES_PRINTER_PAPER);
  line_->standing = 0x00;  // paper loaded
  // A plain query is enough to clear the flag once paper is loaded.
  EXPECT_EQ(port_->queryPaper(), RES_OK);
  EXPECT_EQ(printerFlags(), 0);
}

TEST_F(PrinterPortTest, RawBytesAndCut) {
  // Empty data succeeds without touching the line.
  EXPECT_EQ(port_->writeRaw(""), RES_OK);
  EXPECT_TRUE(line_->writes.empty());
  // Zero bytes and 0xFF must pass through unchanged.
  const std::string raw("\x00\x1B\x40\xFF", 4);
  EXPECT_EQ(port_->writeRaw(raw), RES_OK);
  EXPECT_EQ(port_->feedAndCut(), RES_OK);
  EXPECT_EQ(line_->writes, (std::vector<std::string>{raw, kCut}));
}

TEST_F(PrinterPortTest, AnOwedJobWaitsForPaperAndGoesFirst) {
  line_->standing = 0x0C;  // out of paper
  port_->owe("notice\n");
  EXPECT_TRUE(port_->owesPaper());
  EXPECT_EQ(port_->queryPaper(), RES_PRINTER_PAPER);
  EXPECT_EQ(line_->writes, (std::vector<std::string>{kQuery}));
  line_->writes.clear();

  // Paper again: the next job's paper query sends the owed one first, once.
  line_->standing = 0x00;
  EXPECT_EQ(port_->print("job\n"), RES_OK);
  EXPECT_EQ(line_->writes, (std::vector<std::string>{kQuery, kSetup1, kSetup2, kCodePage, "notice\n", kQuery,
                                                     kSetup1, kSetup2, kCodePage, "job\n", kQuery}));
  EXPECT_FALSE(port_->owesPaper());
  line_->writes.clear();
  EXPECT_EQ(port_->queryPaper(), RES_OK);
  EXPECT_EQ(line_->writes, (std::vector<std::string>{kQuery}));

  // Raw bytes and a cut wait behind an owed job too.
  port_->owe("notice\n");
  line_->writes.clear();
  EXPECT_EQ(port_->feedAndCut(), RES_OK);
  EXPECT_EQ(line_->writes, (std::vector<std::string>{kQuery, kSetup1, kSetup2, kCodePage, "notice\n", kQuery, kCut}));
}

TEST_F(PrinterPortTest, EnsureOpenOpensOnlyAClosedLine) {
  port_->ensureOpen();
  port_->ensureOpen();
  EXPECT_EQ(line_->opens, 1);
}

TEST(PrinterPortWithoutLine, EveryOperationAnswers53) {
  FrStatus::reset();
  PrinterPort port(nullptr);
  // With no line this has to do nothing rather than use the null pointer.
  port.ensureOpen();
  EXPECT_EQ(port.reset(), RES_PRINTER_NO_ANSWER);
  EXPECT_EQ(port.sendSetup(), RES_PRINTER_NO_ANSWER);
  EXPECT_EQ(port.print("x"), RES_PRINTER_NO_ANSWER);
  EXPECT_EQ(port.feedAndCut(), RES_PRINTER_NO_ANSWER);
  // Even empty data is refused here, so the missing line is checked before the length.
  EXPECT_EQ(port.writeRaw(""), RES_PRINTER_NO_ANSWER);
  // The calls above return without a query, and only queryPaper records the missing answer in the
  // status flags.
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagPrinterNoAnswer));
  EXPECT_EQ(port.queryPaper(), RES_PRINTER_NO_ANSWER);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagPrinterNoAnswer));
  FrStatus::reset();
}

}  // namespace
