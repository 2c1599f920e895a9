/*
 * Runs the printer emulator on a pseudo-terminal and compares what it answers on the line with
 * what it leaves in its files. Bytes reach it either raw through the fixture's ask or from a
 * PrinterPort opened on the same slave path. The results are then read back from the raw, tape and
 * HTML files and from the lines held in memory. A status query sent last doubles as a barrier,
 * since its answer shows that the bytes before it were taken in. FrStatus is global state, so it
 * is reset before and after each test.
 */
#include "printer_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/cp866.h"
#include "core/result.h"
#include "core/status.h"
#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "pty.h"
#include "support/host_file.h"
#include "support/temp_dir.h"

namespace sim {
namespace {

class PrinterEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrStatus::reset();
    emu_ = std::make_unique<PrinterEmulator>(dir_.path());
    ASSERT_TRUE(emu_->ok());
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    FrStatus::reset();
  }

  void setPaper(const std::string& state) { std::ofstream(emu_->paperPath()) << state << "\n"; }

  // Sends bytes on the printer line and returns what comes back within ms.
  std::string ask(const std::string& bytes, int ms) {
    // The descriptor is opened on first use and kept for later calls. A test that replaces the
    // emulator has to close it and set it back to -1, or the next call would write to the old
    // line.
    if (fd_ < 0) {
      fd_ = ::open(emu_->slavePath().c_str(), O_RDWR | O_NOCTTY);
      makeRaw(fd_);
    }
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    struct pollfd p = {fd_, POLLIN, 0};
    // A timeout and a poll error both give an empty string, which is how the tests express
    // silence.
    if (::poll(&p, 1, ms) <= 0) return "";
    char b[16];
    const ssize_t n = ::read(fd_, b, sizeof b);
    return n > 0 ? std::string(b, static_cast<size_t>(n)) : "";
  }

  // Declared before emu_ so that it is destroyed after it: the emulator goes first, then the
  // directory it works in.
  TempDir dir_;
  std::unique_ptr<PrinterEmulator> emu_;
  int fd_ = -1;
};

TEST_F(PrinterEmulatorTest, PaperFileChoosesTheAnswer) {
  const std::string query("\x1D\x72\x01", 3);
  EXPECT_EQ(ask(query, 2000), std::string(1, '\x00'));  // no file: ok
  struct Case {
    const char* state;
    // The ok answer is one zero byte. A plain literal would stop at that byte and become the empty
    // string, which means no answer here.
    std::string answer;
  } cases[] = {{"near-end", "\x03"}, {"out", "\x0C"}, {"ok", std::string(1, '\x00')}, {"off", ""}};
  for (const Case& c : cases) {
    setPaper(c.state);
    // Silence has to be waited out in full, hence the shorter limit; the other cases return as
    // soon as the byte arrives.
    EXPECT_EQ(ask(query, c.answer.empty() ? 300 : 2000), c.answer) << c.state;
  }
  // Five queries were sent, one before the file existed and four in the loop. The one that got no
  // answer under "off" is recorded too.
  EXPECT_EQ(readHostFile(emu_->rawPath()), query + query + query + query + query);
}

TEST_F(PrinterEmulatorTest, PrinterPortPrintsOntoTheTape) {
  PrinterPort port(makeSerialPrinterLine(emu_->slavePath()));
  port.setSleeper([](int) {});
  EXPECT_EQ(port.reset(), RES_OK);

  PrintFormat f;
  f.setFont(3);
  f.setFlags(PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize);
  const std::string job = PrintBlock(cp866::fromUtf8("ЧЕК"), f).render(true);
  EXPECT_EQ(port.print(job), RES_OK);

  // The job is on the tape once print has returned.
  const std::vector<PaperLine> lines = emu_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text(), "       ЧЕК");
  EXPECT_TRUE(lines[0].mode.bold);
  EXPECT_TRUE(lines[2].isCut());
  const std::string tape = readHostFile(emu_->tapePath());
  // Double size takes two columns a character on the tape, so the 7 leading spaces of the line's
  // text become 14 and the letters are spaced apart.
  EXPECT_EQ(tape.substr(0, tape.find('\n')), "              Ч Е К");
  EXPECT_NE(readHostFile(emu_->htmlPath()).find("data-bold=\"1\""), std::string::npos);
  EXPECT_NE(readHostFile(emu_->rawPath()).find(job), std::string::npos);
  EXPECT_EQ(texts(readPaper(emu_->rawPath())), texts(lines));

  setPaper("out");
  EXPECT_EQ(port.queryPaper(), RES_PRINTER_PAPER);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagPaperOut));
  setPaper("off");
  EXPECT_EQ(port.queryPaper(), RES_PRINTER_NO_ANSWER);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagPrinterNoAnswer));
}

TEST_F(PrinterEmulatorTest, TapeContinuesAfterARestart) {
  ask("one\n\x1D\x72\x01", 2000);
  ::close(fd_);
  fd_ = -1;
  // Destroys the old emulator first. Assigning straight away would construct the second one on the
  // same directory while the first was still alive.
  emu_.reset();
  emu_ = std::make_unique<PrinterEmulator>(dir_.path());
  ask("two\n\x1D\x72\x01", 2000);
  EXPECT_EQ(readHostFile(emu_->tapePath()), "one\ntwo\n");
  const std::string html = readHostFile(emu_->htmlPath());
  EXPECT_EQ(html.find("<!DOCTYPE"), html.rfind("<!DOCTYPE"));  // one head
  EXPECT_NE(html.find(">two<"), std::string::npos);
}

TEST_F(PrinterEmulatorTest, LinesKeepTheNewestOfALongSessionInOrder) {
  const size_t total = PrinterEmulator::kKeptLines + 700;
  std::string job;
  for (size_t i = 0; i < total; ++i) job += "L" + std::to_string(i) + "\n";
  ASSERT_EQ(ask(job + "\x1D\x72\x01", 5000).size(), 1u);
  const std::vector<PaperLine> lines = emu_->lines();
  ASSERT_EQ(lines.size(), PrinterEmulator::kKeptLines);
  for (size_t i = 0; i < lines.size(); ++i) {
    // With 700 lines more than are kept, the first line held is L700, then L701 and so on.
    ASSERT_EQ(lines[i].text(), "L" + std::to_string(total - lines.size() + i)) << i;
  }
  // The tape keeps all of it.
  EXPECT_EQ(texts(readPaper(emu_->rawPath())).size(), total);
}

}  // namespace
}  // namespace sim
