// The printer commands of fiscal-sim on its built-in printer: paper states,
// printed text read back from the tape, and --render of the captured line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/cp866.h"
#include "escpos.h"
#include "printer_emulator.h"
#include "support/host_file.h"
#include "support/sim_process.h"

namespace {

using Answer = SimProcess::Answer;

// GoogleTest builds a new fixture for each test, so each one starts its own simulator and numbers
// its requests from 101.
class PrinterThroughSim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()) << sim_.stderrText(); }

  // Returns the answer's result code, or -1 when the request itself fails; the answer must echo
  // the id and carry no data.
  int command(uint8_t code, const std::string& data) {
    Answer a;
    if (!sim_.request(code, ++id_, data, &a, 10000)) return -1;
    EXPECT_EQ(a.id, id_);
    EXPECT_TRUE(a.data.empty());
    return a.result;
  }
  // The temporary stream closes at the end of the statement, so the state is written out before
  // the next command is sent.
  void setPaper(const std::string& state) { std::ofstream(sim_.dir() + "/printer/paper") << state; }

  SimProcess sim_;
  uint32_t id_ = 100;
};

TEST_F(PrinterThroughSim, PaperStatesAnswerTheStatusCommand) {
  EXPECT_EQ(command(0xC0, ""), 0);
  setPaper("near-end");
  EXPECT_EQ(command(0xC0, ""), 0);
  setPaper("out");
  EXPECT_EQ(command(0xC0, ""), 54);
  setPaper("off");
  EXPECT_EQ(command(0xC0, ""), 53);
  setPaper("ok");
  EXPECT_EQ(command(0xC0, ""), 0);
}

TEST_F(PrinterThroughSim, PrintedTextReachesTheTape) {
  const std::string text = cp866::fromUtf8("СПАСИБО");
  // The explicit length 4 keeps the leading zero byte, at which a plain C string would end.
  ASSERT_EQ(command(0xC3, std::string("\x00\x01\x03\x19", 4) + text), 0);

  const auto receipts = sim::printedReceipts(sim_.dir());
  ASSERT_FALSE(receipts.empty());
  const sim::PaperLine& line = receipts.back().front();
  // Seven letters leave 10 of the 17 columns free, hence five spaces in front.
  EXPECT_EQ(line.text(), "     СПАСИБО");  // centred in 17 columns by the register
  EXPECT_TRUE(line.mode.bold);
  EXPECT_TRUE(line.mode.doubleSize());

  const std::string tape = readHostFile(sim_.dir() + "/printer/tape.txt");
  // On the tape the letters stand apart, so searching for the unspaced word would fail.
  EXPECT_NE(tape.find("С П А С И Б О"), std::string::npos) << tape;
  EXPECT_NE(tape.find("\u2702"), std::string::npos) << tape;
  EXPECT_NE(readHostFile(sim_.dir() + "/printer/tape.html").find("data-double-height=\"1\""), std::string::npos);

  // The captured line renders to the same tape.
  SimProcess render;
  ASSERT_EQ(render.runToEnd({"--render", sim_.dir() + "/printer/raw.bin"}), 0);
  // The whole output must match, not just the text searched for above.
  EXPECT_EQ(render.stdoutText(), tape);
}

}  // namespace
