/*
 * Runs the report commands against the fixture's archive and printer and judges them by result
 * code and printed text. Shifts and deposits are first made through the fixture's own commands,
 * then a new ReportsWorker is built for each report call on the same archive and port. Printed
 * text piles up over a test, so mark has to be called before the command whose output is checked;
 * printedHas searches only what came after it.
 */
#include "firmware/reports_worker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "unit/documents_worker/worker_fixture.h"

namespace {

class Reports : public WorkerFixture {
 protected:
  // The body is the cashier's credentials, then optionally a 32-bit document number from which the
  // tape continues.
  CoreApiResult tape(const std::string& rest = std::string()) {
    return ReportsWorker(archive_.get(), *port_).controlTape(CoreTransaction(58, 1, auth() + rest));
  }
  // The body is the credentials followed by the kind byte and that kind's parameters; who lets a
  // test act as another cashier.
  CoreApiResult report(const std::string& rest, const std::string& who = auth()) {
    return ReportsWorker(archive_.get(), *port_).report(CoreTransaction(177, 1, who + rest));
  }
  CoreApiResult copy(uint32_t n) {
    std::string b;
    coding::putU32(b, n);
    return ReportsWorker(archive_.get(), *port_).copyDocument(CoreTransaction(178, 1, auth() + b));
  }
  // A deposit takes two commands, 162 with the credentials and 163 with the amount, and stores one
  // document. A failed ASSERT leaves only this helper, so the calling test runs on.
  void deposit(uint64_t v) {
    ASSERT_EQ(run(162, auth()).code(), RES_OK);
    ASSERT_EQ(run(163, u64(v)).code(), RES_OK);
  }
  void closeShift() {
    ASSERT_EQ(run(19, auth()).code(), RES_OK);
    ASSERT_EQ(run(20).code(), RES_OK);
  }
  // Lines printed from now on.
  void mark() { from_ = printer_->texts().size(); }
  std::vector<std::string> printed() {
    auto all = printer_->texts();
    // The start is clamped to the list size, so a mark beyond the end gives an empty range instead
    // of an iterator past it.
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from_, all.size())),
                                    all.end());
  }
  bool printedHas(const std::string& utf8) {
    for (const std::string& l : printed())
      if (l.find(utf8) != std::string::npos) return true;
    return false;
  }
  size_t from_ = 0;
};

TEST_F(Reports, ControlTapeOfAShiftAndItsContinuation) {
  fiscalize();
  openShift();
  mark();
  EXPECT_EQ(tape().code(), RES_OK);
  EXPECT_TRUE(printedHas("КОНТРОЛЬНАЯ ЛЕНТА"));
  EXPECT_TRUE(printedHas("ИТОГИ СМЕНЫ"));
  // Registration and shift opening took numbers 1 and 2. The tape itself takes none, as the
  // deposits below become 3 and 4.
  EXPECT_FALSE(printedHas("ФД 3"));

  deposit(10000);  // 3
  deposit(20000);  // 4
  mark();
  EXPECT_EQ(tape().code(), RES_OK);
  EXPECT_TRUE(printedHas("ФД 3"));
  EXPECT_TRUE(printedHas("ФД 4"));

  std::string e;
  coding::putU32(e, 4);
  mark();
  EXPECT_EQ(tape(e).code(), RES_OK);
  EXPECT_TRUE(printedHas("(ПРОДОЛЖЕНИЕ)"));
  EXPECT_FALSE(printedHas("ФД 3"));
  EXPECT_TRUE(printedHas("ФД 4"));
  // The last stored document is 4, so starting at 5 finds nothing.
  coding::storeU32(e, 0, 5);
  EXPECT_EQ(tape(e).code(), RES_NOT_FOUND);
}

TEST_F(Reports, KindsAndTheirRefusals) {
  fiscalize();
  EXPECT_EQ(report(std::string(1, 1)).code(), RES_NOT_FOUND);  // no shift yet
  openShift();
  deposit(5000);
  closeShift();
  openShift();
  closeShift();
  EXPECT_EQ(report(std::string(1, 9)).code(), RES_WRONG_DOCUMENT);
  EXPECT_EQ(report(std::string()).code(), RES_BAD_DATA);
  // Kind 5 takes two 32-bit bounds and kind 6 two 16-bit ones, so 7 and 3 bytes are each one
  // short.
  EXPECT_EQ(report(std::string(1, 5) + std::string(7, '\0')).code(), RES_BAD_DATA);
  EXPECT_EQ(report(std::string(1, 6) + std::string(3, '\0')).code(), RES_BAD_DATA);

  mark();
  EXPECT_EQ(report(std::string(1, 1)).code(), RES_OK);
  EXPECT_TRUE(printedHas("X-Отчет"));
  EXPECT_TRUE(printedHas("ЗАКРЫТА"));

  std::string range(1, 6);
  // The bounds are given in reverse, 2 then 1, and still select both shifts: the one deposit was
  // made in the first of them.
  coding::putU16(range, 2);
  coding::putU16(range, 1);
  mark();
  EXPECT_EQ(report(range).code(), RES_OK);
  EXPECT_TRUE(printedHas("ОТЧЕТ ПО ДИАПАЗОНУ СМЕН"));
  EXPECT_TRUE(printedHas("ГРОСС ИТОГИ"));
  EXPECT_TRUE(printedHas("ВНЕСЕНИЙ 1"));
  std::string none(1, 6);
  // Only shifts 1 and 2 exist, so 7 to 9 is a well-formed range with no result.
  coding::putU16(none, 7);
  coding::putU16(none, 9);
  EXPECT_EQ(report(none).code(), RES_NOT_FOUND);

  for (uint8_t kind : {2, 3, 4}) EXPECT_EQ(report(std::string(1, static_cast<char>(kind))).code(), RES_OK) << int(kind);
  std::string period(1, 5);
  // The period is reversed too and spans every 32-bit time.
  coding::putU32(period, 0xFFFFFFFF);
  coding::putU32(period, 0);
  EXPECT_EQ(report(period).code(), RES_OK);
}

TEST_F(Reports, TapeNeedsTheReturnsRightReportsDoNot) {
  fiscalize();
  openShift();
  Cashier c;
  c.number = 3;
  // This cashier has the sales and reports rights but not the returns right, which is what
  // separates the two commands.
  c.rights = Cashier::kRightSales | Cashier::kRightReports;
  c.password = 77;
  c.name = "KASSIR";
  ASSERT_TRUE(CashierTable::save(c));
  // Credentials are the cashier's number in one byte, then the password as a 32-bit value.
  std::string who(1, 3);
  coding::putU32(who, 77);
  EXPECT_EQ(ReportsWorker(archive_.get(), *port_).controlTape(CoreTransaction(58, 1, who)).code(),
            RES_NO_RIGHT);
  EXPECT_EQ(report(std::string(1, 1), who).code(), RES_OK);
}

TEST_F(Reports, CopiesOfStoredDocuments) {
  fiscalize();
  openShift();
  // Only documents 1 and 2 are stored so far.
  EXPECT_EQ(copy(3).code(), RES_NOT_FOUND);
  mark();
  EXPECT_EQ(copy(2).code(), RES_OK);
  EXPECT_TRUE(printedHas("(КОПИЯ)"));
  EXPECT_TRUE(printedHas("ФД 2"));
  mark();
  EXPECT_EQ(copy(1).code(), RES_OK);
  EXPECT_TRUE(printedHas("OOO ROMASHKA"));
  EXPECT_TRUE(printedHas("(КОПИЯ)"));
  // With the archive gone, the worker gets a null pointer and has to answer with a code.
  archive_.reset();
  EXPECT_EQ(copy(1).code(), RES_NO_STORAGE);
}

}  // namespace
