// The printer commands through the core's dispatch table, on the built-in
// printer as fiscal-sim runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "firmware/core_worker.h"
#include "core/cp866.h"
#include "core/result.h"
#include "core/status.h"
#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "support/printer_fixture.h"

namespace {

class CorePrinterTest : public PrinterFixture {
 protected:
  // Takes the same dispatch path as a real request but keeps only the result code, dropping any
  // answer data.
  int run(CoreWorker& core, uint8_t code, const std::string& data) {
    return core.dispatch(CoreTransaction(code, 1, data)).code();
  }
};

TEST_F(CorePrinterTest, StartUpResetsThePrinterAndReadsItsPaper) {
  // The file must exist before the core starts. Its first byte, 0x50, is the width 80, and four
  // zero option bytes follow.
  std::ofstream(hostPath("/nv/PRINTER_SETTINGS"), std::ios::binary) << std::string("\x50\x00\x00\x00\x00", 5);
  printer_->setPaper("near-end");
  CoreWorker core;
  testing::internal::CaptureStdout();
  core.printGreeting();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(defaultPaperWidth(), 80);
  // Comparing the whole masked field also shows that the other two bits are clear.
  EXPECT_EQ(FrStatus::flagWord() & 0x7000, FrStatus::kFlagPaperLow);
}

TEST_F(CorePrinterTest, PrintTextAndCut) {
  CoreWorker core;
  core.printer().ensureOpen();
  EXPECT_EQ(run(core, 0xC3, std::string("\x07\x01\x02\x19", 4) + cp866::fromUtf8("ЧЕК")), RES_OK);
  EXPECT_EQ(run(core, 0xC4, "raw\n"), RES_OK);
  EXPECT_EQ(run(core, 0xC5, ""), RES_OK);
  EXPECT_EQ(run(core, 0xC0, ""), RES_OK);  // the paper query also waits for the tape
  // The cut asked for in the text's attributes ends the first receipt and command 0xC5 ends the
  // second. The empty line there comes from the line feed inside the cut sequence.
  const auto receipts = sim::splitReceipts(printer_->lines());
  ASSERT_EQ(receipts.size(), 2u);
  ASSERT_FALSE(receipts[0].empty());
  // Double size leaves 17 columns: (17 - 3) / 2 gives 7 spaces.
  EXPECT_EQ(receipts[0][0].text(), "       ЧЕК");
  EXPECT_TRUE(receipts[0][0].mode.bold);
  EXPECT_TRUE(receipts[0][0].mode.doubleSize());
  EXPECT_EQ(sim::texts(receipts[1]), (std::vector<std::string>{"raw", ""}));

  EXPECT_EQ(run(core, 0xC3, "\x00\x00\x00"), RES_BAD_DATA);
  EXPECT_EQ(run(core, 0xC4, ""), RES_BAD_DATA);
}

TEST_F(CorePrinterTest, PaperOutAnswers54AndPrinterOff53) {
  CoreWorker core;
  core.printer().ensureOpen();
  printer_->setPaper("out");
  EXPECT_EQ(run(core, 0xC0, ""), RES_PRINTER_PAPER);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagPaperOut));
  printer_->setPaper("off");
  EXPECT_EQ(run(core, 0xC0, ""), RES_PRINTER_NO_ANSWER);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagPrinterNoAnswer));
  // One good answer clears both the paper-out and the no-answer flag left by the steps before.
  printer_->setPaper("ok");
  EXPECT_EQ(run(core, 0xC0, ""), RES_OK);
  EXPECT_EQ(FrStatus::flagWord() & 0x7000, 0);
}

}  // namespace
