/*
 * Checks which command codes CoreWorker dispatches and what its start-up leaves behind with and
 * without a card. The two dispatch tests share kForwarded: one requires the table to equal it, the
 * other sends each remaining byte value, so a change to the table needs the same change in the
 * set. The start-up tests read the result through static FrStatus calls.
 */
#include "firmware/core_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "core/status.h"
#include "support/printer_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every code the host can have executed by the core; 23 is not among them,
// nor the seven codes the link answers itself.
const std::set<uint8_t> kForwarded = {
    0x01, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
    0x18, 0x19, 0x20, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3F, 0x40, 0x41, 0xA2, 0xA3, 0xA4,
    0xA5, 0xB0, 0xB1, 0xB2, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};

// Start-up resets the printer: the built-in one answers.
using CoreWorkerTest = PrinterFixture;

}  // namespace

TEST_F(CoreWorkerTest, DispatchTableHoldsExactlyTheForwardedCodes) {
  const std::vector<uint8_t> codes = CoreWorker::dispatchCodes();
  // Compared as sets, so the order of the table is free, while a missing or an extra code fails.
  EXPECT_EQ(std::set<uint8_t>(codes.begin(), codes.end()), kForwarded);
}

TEST_F(CoreWorkerTest, CodeWithoutHandlerAnswersTenWithNoData) {
  CoreWorker core;
  // The counter is wider than the code: a uint8_t would wrap from 255 to 0 and the loop would
  // never end.
  for (unsigned c = 0; c < 256; ++c) {
    if (kForwarded.count(static_cast<uint8_t>(c)) != 0) continue;
    CoreApiResult r = core.dispatch(CoreTransaction(static_cast<uint8_t>(c), 5, "data"));
    EXPECT_EQ(r.code(), RES_UNKNOWN_COMMAND) << c;
    EXPECT_TRUE(r.data().empty()) << c;
  }
}

TEST_F(CoreWorkerTest, StartUpWithoutCardLeavesMediumAndArchiveFlagsClear) {
  fs::remove_all(hostPath("/dev/mmcblk0p1"));
  // Every bit is set beforehand, so the zero expected below shows that start-up cleared the word.
  FrStatus::setFlagWord(0xFFFF);
  CoreWorker core;
  testing::internal::CaptureStdout();
  core.startUp();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NO SD CARD\n");
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady));
  EXPECT_EQ(FrStatus::flagWord(), 0);  // reset first
  EXPECT_EQ(core.archive(), nullptr);
  EXPECT_EQ(FrStatus::checkReady(), RES_NO_MEDIUM);
}

TEST_F(CoreWorkerTest, StartUpWithCardMountsItAndMakesTheArchiveObject) {
  CoreWorker core;
  testing::internal::CaptureStdout();
  core.startUp();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Equality, not a mask test: a further flag left set fails too.
  EXPECT_EQ(FrStatus::flagWord(), FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady);
  EXPECT_NE(core.archive(), nullptr);
  EXPECT_TRUE(platform::current().sdCardMounted());
  EXPECT_EQ(static_cast<uint8_t>(FrStatus::statusBytes()[3]), 0x32);
}
