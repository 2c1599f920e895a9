/*
 * Feeds ESC/POS byte streams to the printer emulator and checks the paper lines it decodes, with
 * their text, modes, alignment, cuts and status requests. The streams come both from the
 * firmware's own print blocks and from hand-written sequences, so the two sides are held to the
 * same protocol. The decoded lines then go through the tape text, receipt splitting and HTML
 * writers. decode handles a whole stream at once, while the interpreter class takes it in pieces
 * and needs finish before its lines are taken.
 */
#include "escpos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cp866.h"
#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "printer_emulator.h"
#include "support/temp_dir.h"
#include "tape_writer.h"

namespace sim {
namespace {

using namespace std::string_literals;

std::string cp(const std::string& utf8) { return cp866::fromUtf8(utf8); }

PrintFormat format(unsigned font, uint32_t flags) {
  PrintFormat f;
  f.setFont(font);
  f.setFlags(flags);
  return f;
}

// The bytes the firmware sends for a job: set-up, then the blocks.
std::string firmwareJob(const std::string& blocks) {
  return PrinterPort::setup1Bytes() + PrinterPort::setup2Bytes() + PrinterPort::codePageBytes() + blocks;
}

TEST(EscPos, DecodesFirmwareBlocksWithAttributes) {
  // The width is a process-wide default and must be set before the blocks are rendered, since it
  // decides the padding checked below.
  setDefaultPaperWidth(60);
  PrintBlock notice;
  notice.setFormat(format(3, PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize));
  notice.addText(cp("ВНИМАНИЕ!"));
  PrintBlock body;
  body.setFormat(format(0, PrintFormat::kAlignLeft));
  body.addText(cp("ИТОГО\t123.00"));
  PrintBlock rev;
  rev.setFormat(format(2, PrintFormat::kReverse | PrintFormat::kAlignRight));
  rev.addText("x");

  const std::vector<PaperLine> lines =
      decode(firmwareJob(notice.render(false) + body.render(false) + rev.render(true)));
  ASSERT_EQ(lines.size(), 5u);  // notice, total, x, the feed line, the cut

  EXPECT_EQ(lines[0].text(), "    ВНИМАНИЕ!");
  EXPECT_TRUE(lines[0].mode.bold);
  EXPECT_TRUE(lines[0].mode.doubleSize());
  EXPECT_FALSE(lines[0].mode.smallFont);
  EXPECT_EQ(lines[0].align, Align::Left);  // the narrow layout aligns with spaces
  EXPECT_EQ(lines[0].lineSpacing, 1);

  // The tab pushes the amount to the right edge of the 44 columns: 5 + 33 + 6.
  EXPECT_EQ(lines[1].text(), "ИТОГО" + std::string(33, ' ') + "123.00");
  EXPECT_TRUE(lines[1].mode.smallFont);
  EXPECT_FALSE(lines[1].mode.bold);

  EXPECT_TRUE(lines[2].mode.reverse);
  // Right alignment is done with spaces here too: 33 + 1 = 34 columns in this font, against 44 in
  // the small one.
  EXPECT_EQ(lines[2].text(), std::string(33, ' ') + "x");

  EXPECT_EQ(lines[3].text(), "");
  // The line before the cut is empty and gets its height from the maximum line spacing of 255.
  EXPECT_EQ(lines[3].lineSpacing, 255);
  EXPECT_TRUE(lines[4].isCut());
  EXPECT_TRUE(lines[4].partialCut);
  // A marker stands for bytes the emulator did not understand, so none may appear in real firmware
  // output.
  for (const PaperLine& l : lines) EXPECT_FALSE(l.hasMarker()) << l.display();
}

TEST(EscPos, UnderstandsEveryFirmwareSequence) {
  // Mode byte 0x39 joins the small font, bold, double height and double width (0x01 + 0x08 + 0x10
  // + 0x20), and the last sequence turns reverse on. The literal holds no zero byte, so it can be
  // appended without a length.
  const std::string all = PrinterPort::clearBuffersBytes() + PrinterPort::initializeBytes() +
                          PrinterPort::paperQueryBytes() + PrinterPort::setup1Bytes() +
                          PrinterPort::setup2Bytes() + PrinterPort::codePageBytes() +
                          PrinterPort::statusBackOffBytes() + "\x1B\x61\x02\x1B\x33\x47\x1B\x21\x39\x1D\x42\x01" +
                          "ok\n" + feedAndCutBytes();
  EscPosInterpreter in;
  in.feed(all);
  in.finish();
  const std::vector<PaperLine> lines = in.takeLines();
  // The printed line, the feed line and the cut; the set-up and query bytes leave nothing on the
  // paper.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].display(), "ok");
  EXPECT_EQ(lines[0].align, Align::Right);
  EXPECT_TRUE(lines[0].mode.bold && lines[0].mode.doubleSize() && lines[0].mode.reverse && lines[0].mode.smallFont);
  EXPECT_TRUE(lines[2].isCut());
  const std::vector<StatusRequest> rq = in.takeRequests();
  // Of all these sequences, only the paper query asks the printer for an answer.
  ASSERT_EQ(rq.size(), 1u);
  EXPECT_EQ(rq[0].kind, StatusRequest::Kind::Paper);
  EXPECT_EQ(rq[0].n, 1);
}

TEST(EscPos, UnknownSequencesShowTheirBytes) {
  // The explicit lengths keep zero bytes in the inputs. A literal is split after \x35 because a
  // following b would be read as another hex digit. Each marker lists the bytes that were
  // consumed, and decoding resumes with the next one: 1B 35 becomes a marker and b prints
  // normally.
  struct Case {
    const char* name;
    std::string in;
    std::string display;
  } cases[] = {
      {"unknown ESC", std::string("a\x1B\x35" "b\n", 5), "a[? 1B 35]b"},
      {"unknown GS", std::string("\x1D\x99z\n", 4), "[? 1D 99]z"},
      {"lone control byte", std::string("\x07\x00q\n", 4), "[? 07][? 00]q"},
      {"bad cut mode", std::string("\x1D\x56\x07\n", 4), "[? 1D 56 07]"},
      {"other code page", std::string("\x1B\x74\x00" "x\n", 5), "[? 1B 74 00]x"},
      {"cut short at the end", std::string("tail\x1D\x21", 6), "tail[? 1D 21]"},
      {"unknown DLE DC4 function", std::string("\x10\x14\x09z\n", 5), "[? 10 14 09]z"},
  };
  for (const Case& c : cases) {
    const std::vector<PaperLine> lines = decode(c.in);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].display(), c.display) << c.name;
    EXPECT_TRUE(lines[0].hasMarker()) << c.name;
  }
  // Markers stay out of text() and take no paper.
  const PaperLine l = decode(std::string("a\x1B\x35" "b\n", 5))[0];
  EXPECT_EQ(l.text(), "ab");
  // Two font A characters wide: the marker between them adds no dots.
  EXPECT_EQ(l.dots(), 2 * kFontADots);
}

TEST(EscPos, AnySplitOfTheStreamGivesTheSamePaper) {
  // A raster image 1 byte (8 dots) wide and 2 rows high, so exactly two data bytes follow. They
  // look like a line feed and an escape, and must be skipped by count rather than interpreted.
  std::string img("\x1D\x76\x30\x00\x01\x00\x02\x00\x0A\x1B", 10);  // data holds LF and ESC
  // The QR store command has length 5, three parameter bytes plus "ab", and a second command
  // prints it. The barcode text ends at its zero byte, and the last sequence sets a tab stop at
  // column 3. The s suffix keeps the zeros that a plain literal would lose.
  const std::string stream = firmwareJob(PrintBlock(cp("Чек № 1\tПродажа"), PrintFormat()).render(true)) + img +
                             "\x1D\x28\x6B\x05\x00\x31\x50\x30" "ab" "\x1D\x28\x6B\x03\x00\x31\x51\x30"s +
                             "\x1D\x6B\x04" "123\x00" "\x1B\x44\x03\x00" "\t|\n"s;
  const std::string whole = tapeText(decode(stream));
  EscPosInterpreter in;
  // One byte at a time splits the stream at each possible place, so the interpreter has to keep
  // its state inside commands, lengths and data.
  for (char c : stream) in.feed(std::string(1, c));
  in.finish();
  EXPECT_EQ(tapeText(in.takeLines()), whole);
  // Equal results alone could both be wrong, so the content is checked as well.
  EXPECT_NE(whole.find("[image 8x2]"), std::string::npos) << whole;
  EXPECT_NE(whole.find("[QR: ab]"), std::string::npos) << whole;
  EXPECT_NE(whole.find("[barcode 4: 123]"), std::string::npos) << whole;
  EXPECT_NE(whole.find("\n   |\n"), std::string::npos) << whole;  // tab stop at column 3
}

TEST(EscPos, PrinterWrapsAtThePaperWidthAndTabs) {
  // Font B: 64 columns; double width font A: 24.
  std::vector<PaperLine> lines = decode("\x1B\x21\x01" + std::string(70, 'x') + "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text(), std::string(64, 'x'));
  EXPECT_EQ(lines[1].text(), std::string(6, 'x'));

  lines = decode("\x1B\x21\x20" + std::string(25, 'y') + "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text().size(), 24u);
  // The mode carries over to the wrapped part of the line.
  EXPECT_TRUE(lines[1].mode.doubleWidth);

  // Default tab stops are 8 columns apart, so b lands after seven spaces. ESC D with an immediate
  // zero clears the stops.
  lines = decode("a\tb\n\x1B\x44\x00" "a\tb\n"s);
  EXPECT_EQ(lines[0].text(), "a       b");
  EXPECT_EQ(lines[1].text(), "ab");  // no tab stops left: ignored
}

TEST(EscPos, TapeTextLaysOutAlignmentAndDoubleWidth) {
  const std::vector<PaperLine> lines = decode(
      "\x1B\x21\x01\x1B\x61\x01" "abc\n"           // font B centred: (576-27)/2 dots = 30 columns
      "\x1B\x61\x02" "abc\n"                      // right: 61 columns
      "\x1B\x61\x00\x1B\x21\x30"s + cp("ЗН 12") + "\n"  // double size font A
      "\x1B\x69");
  // Right alignment gives (576 - 27) / 9 = 61 columns. Double-width characters take two columns
  // each, so every one is followed by a space, the blank itself becomes two, and no space trails
  // the last.
  const std::string tape = tapeText(lines);
  EXPECT_EQ(tape, std::string(30, ' ') + "abc\n" + std::string(61, ' ') + "abc\nЗ Н   1 2\n" + cutText(true) + "\n");
}

TEST(EscPos, ReceiptsAndTexts) {
  const std::vector<PaperLine> lines = decode("one\n" + feedAndCutBytes() + "two\nthree\n\x1D\x56\x00" "tail"s);
  // A cut ends a receipt and is left out of its texts, while the feed line before it stays as an
  // empty string. Text after the last cut still forms a receipt.
  const auto receipts = splitReceipts(lines);
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(texts(receipts[0]), (std::vector<std::string>{"one", ""}));
  EXPECT_EQ(texts(receipts[1]), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(texts(receipts[2]), (std::vector<std::string>{"tail"}));
  EXPECT_FALSE(lines[4].partialCut);
}

TEST(EscPos, HtmlLinesCarryTheirAttributes) {
  const std::vector<PaperLine> lines = decode("\x1B\x61\x01\x1B\x21\x38" "<A&B>\n\x1B\x21\x01\x1D\x42\x01" "r\x1B\x35\n");
  const std::string a = htmlLine(lines[0]);
  EXPECT_NE(a.find("class=\"line line-b line-dw line-dh\""), std::string::npos) << a;
  EXPECT_NE(a.find("data-align=\"center\""), std::string::npos) << a;
  EXPECT_NE(a.find("data-bold=\"1\" data-double-width=\"1\" data-double-height=\"1\" data-reverse=\"0\""),
            std::string::npos)
      << a;
  // Printed text must be escaped, or the markup characters in it would become part of the page.
  EXPECT_NE(a.find("&lt;A&amp;B&gt;"), std::string::npos) << a;
  const std::string b = htmlLine(lines[1]);
  EXPECT_NE(b.find("data-font=\"B\""), std::string::npos) << b;
  // The unknown sequence gets a span of its own, without the reverse and font classes of the text
  // beside it.
  EXPECT_NE(b.find("<span class=\"t rev fb\">r</span><span class=\"t marker\">[? 1B 35]</span>"),
            std::string::npos)
      << b;

  const std::string page = htmlPage(lines, false);
  // The page reloads itself only when asked to.
  EXPECT_EQ(page.find("refresh"), std::string::npos);
  EXPECT_NE(htmlHead(true).find("http-equiv=\"refresh\""), std::string::npos);
}

TEST(EscPos, RenderCapture) {
  TempDir dir;
  const std::string path = dir.path() + "/raw.bin";
  // The temporary stream is destroyed at the end of this statement, which closes the file and
  // writes its bytes out before renderCapture reads it.
  std::ofstream(path, std::ios::binary) << "\x1B\x40" + cp("Привет") + "\n\x1B\x69";
  std::ostringstream text, html;
  EXPECT_EQ(renderCapture(path, false, text), 0);
  EXPECT_EQ(text.str(), "Привет\n" + cutText(true) + "\n");
  EXPECT_EQ(renderCapture(path, true, html), 0);
  EXPECT_NE(html.str().find("<span class=\"t\">Привет</span>"), std::string::npos);
  std::ostringstream none;
  // A file that cannot be opened is reported through the return value 1.
  EXPECT_EQ(renderCapture(dir.path() + "/missing", false, none), 1);
}

}  // namespace
}  // namespace sim
