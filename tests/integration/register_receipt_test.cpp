// Receipts through fiscal-sim's host line: the operation types a receipt
// opens with, and what copies and the control tape print of a stored
// receipt after the rounding setting changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_file.h"
#include "support/register_session.h"

using namespace regtest;

namespace {

class RegisterReceipt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r_.start());
    r_.setUp();
    r_.openShift();
  }

  RegisterSession r_;
};

TEST_F(RegisterReceipt, OnlyTheFourCountedOperationTypesOpen) {
  const frhost::StatusRecord before = r_.status();
  const size_t lines = r_.lineCount();
  for (int type : {4, 7, 14, 15, 255}) {
    EXPECT_EQ(r_.admin(kOpenReceipt, std::string(1, static_cast<char>(type))).result, 42) << type;
    EXPECT_EQ(r_.rc(kDocumentState), 29) << type;
  }
  EXPECT_EQ(r_.lineCount(), lines) << joined(r_.linesFrom(lines));
  const frhost::StatusRecord after = r_.status();
  EXPECT_EQ(after.openDocumentKind, 0);
  EXPECT_EQ(after.lastDocNumber, before.lastDocNumber);
  EXPECT_EQ(r_.shift().receipts, 0);
  for (int type : {0, 1, 2, 3}) {
    EXPECT_EQ(r_.admin(kOpenReceipt, std::string(1, static_cast<char>(type))).result, 0) << type;
    EXPECT_EQ(r_.rc(kCancel), 0);
  }
}

// 0.05 x 0.5 is 0.025: 0.03 rounded half up (the default), 0.02 half even.
TEST_F(RegisterReceipt, CopyAndControlTapePrintTheStoredAmounts) {
  frhost::ReceiptItemText nail;
  nail.name = cp866::fromUtf8("Гвоздь");
  nail.price = 5;
  nail.quantity.mantissa = 5;
  nail.quantity.digits = 1;
  nail.tax = 1;
  size_t mark = r_.lineCount();
  const Answer sale = r_.receipt(kSale, {frhost::receiptItem(nail)}, 0, 0);
  ASSERT_EQ(sale.result, 0);
  ASSERT_EQ(coding::loadU64(sale.data, 16), 3u);  // the total
  const uint32_t number = coding::loadU32(sale.data, 0);
  // The operation's lines as printed: name, calculation, tax.
  auto operationLines = [](const std::vector<std::string>& paper) {
    std::vector<std::string> out;
    const size_t at = findLine(paper, "Гвоздь");
    for (size_t i = at; at != std::string::npos && i < paper.size() && i < at + 3; ++i)
      out.push_back(squeezed(paper[i]));
    return out;
  };
  const std::vector<std::string> original = operationLines(r_.linesFrom(mark));
  ASSERT_EQ(original.size(), 3u) << joined(r_.linesFrom(mark));
  EXPECT_EQ(original[1], "0.05 x 0.5 = 0.03");

  ASSERT_EQ(r_.admin(0x41, std::string("\x01\x01", 2)).result, 0);  // half even from now on
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "running" : "after a restart");
    mark = r_.lineCount();
    ASSERT_EQ(r_.admin(kCopy, u32(number)).result, 0);
    std::vector<std::string> paper = r_.linesFrom(mark);
    EXPECT_TRUE(hasLine(paper, "(КОПИЯ)")) << joined(paper);
    EXPECT_EQ(operationLines(paper), original) << joined(paper);
    EXPECT_TRUE(hasLine(paper, "ИТОГО 0.03"));

    mark = r_.lineCount();
    ASSERT_EQ(r_.admin(kControlTape).result, 0);
    paper = r_.linesFrom(mark);
    EXPECT_EQ(operationLines(paper), original) << joined(paper);
    if (round == 0) {
      r_.kill();
      ASSERT_TRUE(r_.start());
    }
  }
  // Every stored item of an operation is read as what it is.
  EXPECT_EQ(readHostFile(r_.dir() + "/firmware.log").find("UNKNOWN TAG"), std::string::npos);

  // A new receipt rounds by the new setting.
  mark = r_.lineCount();
  const Answer again = r_.receipt(kSale, {frhost::receiptItem(nail)}, 0, 0);
  EXPECT_EQ(coding::loadU64(again.data, 16), 2u);
  EXPECT_EQ(operationLines(r_.linesFrom(mark)).at(1), "0.05 x 0.5 = 0.02");
}

}  // namespace
