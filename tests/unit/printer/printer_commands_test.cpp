/*
 * Covers the stored printer settings and the functions that turn a command's data into printer
 * bytes and a result code. Setting commands go through the file in the simulated /nv and, for the
 * width, on into the process-wide default that new formats use. Print commands decode attributes,
 * build a job and send it through a PrinterPort whose scripted line records each write and
 * supplies the status answers. The paper width and the status flags are shared by the whole
 * process, so the fixtures put them back to known values.
 */
#include "firmware/printer_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/cp866.h"
#include "core/result.h"
#include "core/status.h"
#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "printer/printer_settings.h"
#include "scripted_line.h"
#include "support/host_file.h"
#include "support/sim_fixture.h"

namespace {

class PrinterSettingsTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    setDefaultPaperWidth(60);
  }
  void TearDown() override { setDefaultPaperWidth(60); }

  // Writes the host file directly, so a test can set up lengths that save() would not produce.
  void writeFile(const std::string& bytes) {
    std::ofstream(hostPath("/nv/PRINTER_SETTINGS"), std::ios::binary) << bytes;
  }
  std::string readFile() {
    return readHostFile(hostPath("/nv/PRINTER_SETTINGS"));
  }
};

TEST_F(PrinterSettingsTest, LoadTakesWhatTheFileHolds) {
  // With no file the defaults apply: width 60 and no options.
  PrinterSettings none = PrinterSettings::load();
  EXPECT_EQ(none.paperWidth(), 60);
  EXPECT_EQ(none.options(), 0u);

  // The letter P is 0x50, a width of 80.
  writeFile("P");  // width only
  EXPECT_EQ(PrinterSettings::load().paperWidth(), 'P');
  EXPECT_EQ(PrinterSettings::load().options(), 0u);

  writeFile(std::string("P\x01\x02\x03", 4));  // options cut short: ignored
  EXPECT_EQ(PrinterSettings::load().options(), 0u);

  // The options follow the width byte, lowest byte first: 78 56 34 12 reads as 0x12345678.
  writeFile(std::string("\x50\x78\x56\x34\x12", 5));
  EXPECT_EQ(PrinterSettings::load().options(), 0x12345678u);
}

TEST_F(PrinterSettingsTest, SetAndGetValues) {
  PrinterSettings s;
  // Refused for different reasons: value 1 lacks its width byte, and there is no value 3.
  EXPECT_FALSE(s.set(1, ""));
  EXPECT_FALSE(s.set(3, "x"));
  // Only the first byte counts as the width, and the rest is dropped.
  EXPECT_TRUE(s.set(1, "\x50zz"));
  EXPECT_EQ(s.get(1), "\x50");
  EXPECT_TRUE(s.set(2, "\x01\x02"));  // missing bytes count as 0
  EXPECT_EQ(s.get(2), std::string("\x01\x02\x00\x00", 4));
  EXPECT_TRUE(s.set(2, "\x05\x00\x00\x00\xFF"));  // bytes after the fourth ignored
  EXPECT_EQ(s.options(), 5u);
  EXPECT_TRUE(s.hasOption(PrinterSettings::kShowSection));
  // 5 has bit 0 but not bit 1. A mask of both answers false, so hasOption wants every bit of its
  // mask.
  EXPECT_FALSE(s.hasOption(0x3));
  s.setOption(PrinterSettings::kShowSection, false);
  EXPECT_EQ(s.options(), 4u);
  EXPECT_EQ(s.get(0), "");
  EXPECT_EQ(s.get(3), "");
  // A set alone does not reach the layout.
  EXPECT_EQ(defaultPaperWidth(), 60);
}

TEST_F(PrinterSettingsTest, WidthWrittenAppliesAtOnceAndAfterRestart) {
  // The first byte of the data picks the value, 1 for the width or 2 for the options, and the rest
  // is the new content.
  EXPECT_EQ(writePrinterSetting("\x01\x50").code(), RES_OK);
  EXPECT_EQ(defaultPaperWidth(), 80);
  EXPECT_EQ(PrintFormat().lineWidth(), 64u);
  // Setting one value writes the full five-byte record, with the options at their default.
  EXPECT_EQ(readFile(), std::string("\x50\x00\x00\x00\x00", 5));

  setDefaultPaperWidth(60);  // as after a restart
  EXPECT_EQ(PrinterSettings::load().paperWidth(), 80);
  CoreApiResult r = readPrinterSetting("\x01");
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), "\x50");
}

TEST_F(PrinterSettingsTest, OptionsRoundTripThroughCommands) {
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(writePrinterSetting(std::string("\x02\x01\x00\x00\x00", 5)).code(), RES_OK);
  CoreApiResult r = readPrinterSetting("\x02");
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), std::string("\x01\x00\x00\x00", 4));
  EXPECT_TRUE(PrinterSettings::load().hasOption(PrinterSettings::kShowSection));
  EXPECT_EQ(PrinterSettings::load().paperWidth(), 60);  // the width kept its default
}

TEST_F(PrinterSettingsTest, RefusalsChangeNothing) {
  // The file is set up with known bytes, so the comparison after the refused writes would show
  // even a rewrite with other values.
  writeFile(std::string("\x3C\x00\x00\x00\x00", 5));
  // A missing number or missing content is bad data. A number that does not exist, 0 or 3, is
  // answered as having no value even when content follows.
  struct Case {
    std::string rest;
    int code;
  } cases[] = {
      {"", RES_BAD_DATA},
      {"\x01", RES_BAD_DATA},
      {"\x03\x01", RES_NO_VALUE},
      {std::string("\x00\x01", 2), RES_NO_VALUE},
  };
  for (const Case& c : cases) EXPECT_EQ(writePrinterSetting(c.rest).code(), c.code);
  EXPECT_EQ(readFile(), std::string("\x3C\x00\x00\x00\x00", 5));

  EXPECT_EQ(readPrinterSetting("").code(), RES_BAD_DATA);
  CoreApiResult unknown = readPrinterSetting("\x03");
  EXPECT_EQ(unknown.code(), RES_NO_VALUE);
  EXPECT_EQ(unknown.data(), "");
}

TEST_F(PrinterSettingsTest, UnwritableFileAnswers20AndKeepsTheWidth) {
  platform::SimOptions opts;
  opts.failWritesAfter = 1;  // every write fails
  installSim(opts);
  // The width takes effect only after a successful save, so a failed write leaves the layout in
  // step with what a restart would load.
  EXPECT_EQ(writePrinterSetting("\x01\x50").code(), RES_NO_VALUE);
  EXPECT_EQ(defaultPaperWidth(), 60);
  EXPECT_EQ(PrinterSettings::load().paperWidth(), 60);
  EXPECT_FALSE(PrinterSettings().save());
}

class PrinterCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrStatus::reset();
    setDefaultPaperWidth(60);
    // The port takes ownership of the line. The raw pointer kept for inspection is valid as long
    // as port_ lives.
    auto line = std::make_unique<ScriptedLine>();
    line_ = line.get();
    // A standing answer of 0 reports paper present to each query, so tests that don't change it
    // see no retries and no reset.
    line_->standing = 0x00;
    port_ = std::make_unique<PrinterPort>(std::move(line));
    // Retry pauses are skipped, which keeps the silent-printer test fast.
    port_->setSleeper([](int) {});
  }
  void TearDown() override { FrStatus::reset(); }

  // The job: what was sent after the three set-up sequences.
  std::string job() const { return line_->writes.size() >= 4 ? line_->writes[3] : ""; }

  ScriptedLine* line_ = nullptr;
  std::unique_ptr<PrinterPort> port_;
};

TEST_F(PrinterCommandsTest, PrintTextWithAttributes) {
  const std::string text = cp866::fromUtf8("ЧЕК");
  CoreApiResult r = printTextCommand(*port_, std::string("\x07\x01\x02\x19", 4) + text);
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_TRUE(r.data().empty());
  // Spacing code 1 (ESC 3 1), large font bold double size (ESC ! 38), centred
  // in 17 columns by spaces, then the cut.
  EXPECT_EQ(job(), std::string("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x38\x1D\x42\x00", 12) + "       " + text + "\n" +
                       std::string("\x1B\x33\xFF\x0A\x1B\x69", 6));
  // One query is enough, since a good answer leads to neither a retry nor a reset.
  ASSERT_EQ(line_->writes.size(), 5u);  // set-up x3, job, query
}

TEST_F(PrinterCommandsTest, PrintTextAttributeTable) {
  // Each row pairs four attribute bytes with the format they should decode to. In these rows the
  // second byte gives the alignment: 0 is left, 2 is right and 3 falls back to left. A font byte
  // of 7 ends up as font 3.
  struct Case {
    std::string attrs;
    uint32_t flags;
    unsigned font, spacing;
    bool cut;
  } cases[] = {
      {std::string("\x00\x00\x00\x00", 4), PrintFormat::kAlignLeft, 0, 0, false},
      {std::string("\x0B\x02\x07\x06", 4),
       PrintFormat::kAlignLeft | PrintFormat::kAlignRight | PrintFormat::kStyle1 | PrintFormat::kReverse, 3, 5,
       false},
      {std::string("\x06\x03\x01\xF1", 4), PrintFormat::kAlignLeft | PrintFormat::kBold, 1, 0, true},
  };
  for (const Case& c : cases) {
    PrintFormat f;
    f.setLineSpacing(c.spacing);
    f.setFont(c.font);
    f.setFlags(c.flags);
    // The expected bytes come from a block built by hand, so this tests only the decoding of the
    // attributes, not the layout.
    EXPECT_EQ(printTextJob(c.attrs + "abc"), PrintBlock("abc", f).render(c.cut)) << int(c.attrs[0]);
  }
}

TEST_F(PrinterCommandsTest, PrintTextCentresOverTheWholeText) {
  // Centred, small font, 44 columns: "ab\ncd" is 5 bytes, pad 19.
  printTextCommand(*port_, std::string("\x00\x01\x00\x00", 4) + "ab\ncd");
  // The pad stands only before the first line, and "cd" starts at the left edge. Skipping 12 bytes
  // drops the format prefix.
  EXPECT_EQ(job().substr(12), std::string(19, ' ') + "ab\ncd\n");
}

TEST_F(PrinterCommandsTest, ShortDataRefused) {
  // Three bytes are one short of the attribute block. The check comes before any output, so not
  // even the set-up sequences are sent.
  EXPECT_EQ(printTextCommand(*port_, "\x01\x01\x01").code(), RES_BAD_DATA);
  EXPECT_EQ(printRawCommand(*port_, "").code(), RES_BAD_DATA);
  EXPECT_TRUE(line_->writes.empty());
}

TEST_F(PrinterCommandsTest, RawCutAndQuery) {
  EXPECT_EQ(printRawCommand(*port_, "\x1B\x40").code(), RES_OK);
  EXPECT_EQ(feedAndCutCommand(*port_, "ignored").code(), RES_OK);
  // Raw data and the cut go out alone, with no set-up before and no query after. Data given to the
  // cut command is ignored.
  EXPECT_EQ(line_->writes, (std::vector<std::string>{"\x1B\x40", std::string("\x1B\x33\xFF\x0A\x1B\x69", 6)}));
  // Both paper-end bits are set, which the port reports as paper out.
  line_->standing = 0x0C;
  EXPECT_EQ(printerStatusCommand(*port_, "").code(), RES_PRINTER_PAPER);
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagPaperOut));
}

TEST_F(PrinterCommandsTest, PrintAnswersThePaperQuery) {
  // The line accepts the job but never answers. The command's result comes from the query after
  // the job, not from the write.
  line_->standing = ScriptedLine::kNothing;
  EXPECT_EQ(printTextCommand(*port_, std::string("\x00\x00\x00\x00", 4) + "x").code(), RES_PRINTER_NO_ANSWER);
}

}  // namespace
