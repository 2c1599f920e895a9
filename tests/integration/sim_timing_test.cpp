// fiscal-sim --print-speed and --line-delay: the register is never faster
// than the paper it feeds and the line it talks through (lower bounds
// only; the figures themselves are the bench's).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "escpos.h"
#include "printer_emulator.h"
#include "support/register_session.h"

using namespace regtest;

namespace {

using Clock = std::chrono::steady_clock;

double paperMm(const std::vector<sim::PaperLine>& lines, size_t from) {
  double mm = 0;
  for (size_t i = from; i < lines.size(); ++i) mm += sim::PrinterEmulator::feedMm(lines[i]);
  return mm;
}

TEST(PrintSpeed, AReceiptTakesAtLeastTheTimeItsPaperFeeds) {
  // Fast enough that no job of the day outlasts the firmware's 200 ms wait for
  // the printer's answer (a late answer is taken by a later question).
  constexpr double kMmPerS = 2000;
  RegisterSession r;
  ASSERT_TRUE(r.start({"--print-speed", "2000"}));
  r.setUp();
  r.openShift();
  ASSERT_EQ(r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.rc(kAddItem, item("Хлеб", 4500)), 0);
  const size_t before = sim::readPaper(r.dir() + "/printer/raw.bin").size();
  const auto start = Clock::now();
  ASSERT_EQ(r.call(kCloseReceipt, payment(20000, 0)).result, 0);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const double mm = paperMm(sim::readPaper(r.dir() + "/printer/raw.bin"), before);
  EXPECT_GT(mm, 20.0) << "the closing prints the receipt's totals";
  EXPECT_GE(took, mm / kMmPerS) << took << " s; " << mm << " mm at " << kMmPerS << " mm/s";
}

TEST(PrintSpeed, DoubleHeightLinesTakeTwiceThePaper) {
  sim::PaperLine plain;
  sim::PaperLine tall;
  tall.mode.doubleHeight = true;
  sim::PaperLine cut;
  cut.kind = sim::PaperLine::Kind::Cut;
  EXPECT_GT(sim::PrinterEmulator::feedMm(plain), 3.0);
  EXPECT_DOUBLE_EQ(sim::PrinterEmulator::feedMm(tall), 6.0);
  EXPECT_EQ(sim::PrinterEmulator::feedMm(cut), 0.0);
}

TEST(LineDelay, EachWayTakesTheDelay) {
  RegisterSession r;
  ASSERT_TRUE(r.start({"--line-delay", "150"}));
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(r.rc(0x33), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300)) << "150 ms to the register and 150 back";
  }
}

TEST(TimingOptions, BadValuesExit2) {
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--print-speed", "0"}, {"--print-speed", "-5"}, {"--print-speed", "fast"}, {"--print-speed", "1e3"},
           {"--line-delay", "60001"}, {"--line-delay", "0.5"}}) {
    SimProcess sim;
    std::vector<std::string> args = {"--root", sim.dir()};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(sim.runToEnd(args), 2) << bad[0] << " " << bad[1];
  }
}

}  // namespace
