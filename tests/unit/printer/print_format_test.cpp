/*
 * Follows text from a packed format word to the bytes sent to the printer. A PrintFormat yields
 * the line width and a 12-byte prefix, wrapLine and padLine fit text into that width, and
 * PrintBlock joins prefix, lines and an optional cut. The default paper width is process-wide and
 * is taken over when a format is built, so tests set it before building one. On narrow paper
 * alignment is done with spaces, while on wide paper the printer does it.
 */
#include "printer/print_format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cp866.h"

namespace {

// CP866 has one byte per letter, so string sizes in these tests equal printed columns.
std::string cp(const std::string& utf8) { return cp866::fromUtf8(utf8); }

// Restores the process-wide paper width after each test.
class PrintFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { setDefaultPaperWidth(60); }
  void TearDown() override { setDefaultPaperWidth(60); }

  // The width is fixed when f is built here, so a test has to set the default paper width before
  // calling this.
  static PrintFormat format(unsigned font, uint32_t flags) {
    PrintFormat f;
    f.setFont(font);
    f.setFlags(flags);
    return f;
  }
  // The rendered block without its 12-byte prefix.
  static std::string body(const PrintBlock& b, bool cut = false) { return b.render(cut).substr(12); }
};

TEST_F(PrintFormatTest, FieldsAndDefaultWidth) {
  PrintFormat f;
  // The width sits in the low 13 bits and the other fields start at zero, so the whole word is 60.
  EXPECT_EQ(f.word(), 60u);
  // Values too large are masked, not refused: the font keeps 2 bits (7 becomes 3), the spacing 5
  // bits, and the flags only the top byte.
  f.setFont(7);
  f.setLineSpacing(0x3F);
  f.setFlags(0xFFFFFFFFu);
  EXPECT_EQ(f.font(), 3u);
  EXPECT_EQ(f.lineSpacing(), 0x1Fu);
  EXPECT_EQ(f.flags(), 0xFF000000u);
  EXPECT_EQ(f.paperWidth(), 60u);
  f.setFlags(PrintFormat::kAlignCenter);
  EXPECT_TRUE(f.alignCenter());
  EXPECT_FALSE(f.bold());
  EXPECT_EQ(f.font(), 3u);  // lower fields untouched by setFlags
  f.setPaperWidth(0xFFFF);
  EXPECT_EQ(f.paperWidth(), 0x1FFFu);

  setDefaultPaperWidth(80);
  // A width inside a given word is replaced by the current default, while the bits from 13 up are
  // taken as they are.
  PrintFormat fromWord(0xFFFFFFFFu);
  EXPECT_EQ(fromWord.paperWidth(), 80u);
  EXPECT_EQ(fromWord.word() >> 13, 0xFFFFFFFFu >> 13);
  EXPECT_EQ(f.paperWidth(), 0x1FFFu);  // formats already built keep theirs
}

// Paper values 0 and 60 use the narrow layout, 61 and 80 the wide one. Fonts 0 and 1 give 44 or 64
// columns, fonts 2 and 3 give 34 or 48, and double size halves the number.
TEST_F(PrintFormatTest, LineWidthTable) {
  struct Case {
    uint8_t paper;
    unsigned font;
    bool dbl;
    unsigned want;
  } cases[] = {
      {60, 0, false, 44}, {60, 1, false, 44}, {60, 2, false, 34}, {60, 3, false, 34},
      {61, 0, false, 64}, {80, 3, false, 48}, {80, 1, true, 32},  {80, 2, true, 24},
      {60, 0, true, 22},  {0, 3, true, 17},
  };
  for (const Case& c : cases) {
    setDefaultPaperWidth(c.paper);
    PrintFormat f = format(c.font, c.dbl ? PrintFormat::kDoubleSize : 0);
    EXPECT_EQ(f.lineWidth(), c.want) << int(c.paper) << " font " << c.font << " dbl " << c.dbl;
  }
}

TEST_F(PrintFormatTest, PrefixBytes) {
  // Four ESC/POS commands of three bytes each: alignment, line spacing, print mode and reverse.
  // The length is given because the string holds zero bytes.
  EXPECT_EQ(PrintFormat().formatPrefix(), std::string("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x01\x1D\x42\x00", 12));

  // Spacing codes 0..7: 1, 1, 71, 71, 141, 141, 255, 255; 31 gives 255.
  const uint8_t spacing[] = {1, 1, 71, 71, 141, 141, 255, 255};
  for (unsigned code = 0; code < 8; ++code) {
    PrintFormat f;
    f.setLineSpacing(code);
    // The cast is needed where char is signed, since 141 and 255 would otherwise compare as
    // negative numbers.
    EXPECT_EQ(static_cast<uint8_t>(f.formatPrefix()[5]), spacing[code]) << code;
  }

  PrintFormat all = format(3, PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize |
                                  PrintFormat::kReverse);
  // Although the format is centred, the alignment byte stays 0 on narrow paper, where spaces do
  // the centring. Mode 0x38 is bold (0x08) plus double height (0x10) and double width (0x20). Bit
  // 0, the smaller font, is clear.
  EXPECT_EQ(all.formatPrefix(), std::string("\x1B\x61\x00\x1B\x33\x01\x1B\x21\x38\x1D\x42\x01", 12));

  // The wide layout lets the printer align.
  setDefaultPaperWidth(80);
  EXPECT_EQ(format(0, PrintFormat::kAlignCenter).formatPrefix().substr(0, 3), std::string("\x1B\x61\x01", 3));
  // With both the left and the right flag set, right wins.
  EXPECT_EQ(format(0, PrintFormat::kAlignLeft | PrintFormat::kAlignRight).formatPrefix().substr(0, 3),
            std::string("\x1B\x61\x02", 3));
  EXPECT_EQ(format(0, PrintFormat::kAlignLeft).formatPrefix().substr(0, 3), std::string("\x1B\x61\x00", 3));
}

TEST_F(PrintFormatTest, StartupNoticeLayout) {
  const PrintFormat f = format(3, PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize);
  ASSERT_EQ(f.lineWidth(), 17u);
  // Nine letters in 17 columns: (17 - 9) / 2 gives 4 spaces, and nothing is added behind the text.
  EXPECT_EQ(wrapLine(cp("ВНИМАНИЕ!"), f), "    " + cp("ВНИМАНИЕ!"));
  // The space at index 17 is no break point once an earlier space exists.
  EXPECT_EQ(wrapLine(cp("ИДЕТ ФОРМИРОВАНИЕ ВНУТРЕННЕГО"), f),
            "      " + cp("ИДЕТ") + "\n  " + cp("ФОРМИРОВАНИЕ") + "\n   " + cp("ВНУТРЕННЕГО"));
  // Exactly 17 bytes: unchanged and unpadded.
  EXPECT_EQ(wrapLine(cp("ИДЕТ ФОРМИРОВАНИЕ"), f), cp("ИДЕТ ФОРМИРОВАНИЕ"));
}

TEST_F(PrintFormatTest, NarrowWrapping) {
  const PrintFormat f;  // 44 columns, left
  const std::string a44(44, 'A'), b50(50, 'B');
  // A space used as a break is dropped, while a hard cut loses nothing. In the row with 45 letters
  // the only space lies at index 45, past the width, so 44 letters are cut off and "C d" remains.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"first space at the width breaks there", a44 + " xyz", a44 + "\nxyz"},
      {"no space: hard cuts", b50, std::string(44, 'B') + "\n" + std::string(6, 'B')},
      {"first space beyond the width: hard cut", std::string(45, 'C') + " d",
       std::string(44, 'C') + "\n" + "C d"},
      {"short word then a long one", "xyz " + b50, "xyz\n" + std::string(44, 'B') + "\n" + std::string(6, 'B')},
      {"last space before the width", "aa bb " + std::string(40, 'c'), "aa bb\n" + std::string(40, 'c')},
      {"exactly the width: unchanged", a44, a44},
      {"long tab line splits, parts laid out alone", std::string(30, 'L') + "\t" + std::string(20, 'R'),
       std::string(30, 'L') + "\n" + std::string(20, 'R')},
      {"tab line of the width keeps its tab", std::string(20, 'L') + "\t" + std::string(23, 'R'),
       std::string(20, 'L') + "\t" + std::string(23, 'R')},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapLine(c.in, f), c.want) << c.name;
}

TEST_F(PrintFormatTest, TabsAndAlignment) {
  const PrintFormat left;
  const std::string total = cp("ИТОГО") + "\t123.00";
  const std::string padded = padLine(total, left);
  // 5 + 6 bytes of text leave 33 of the 44 columns for the tab to fill.
  EXPECT_EQ(padded, cp("ИТОГО") + std::string(33, ' ') + "123.00");
  EXPECT_EQ(padded.size(), 44u);
  // Only the first tab stretches and the second turns into one space: 44 - 1 - 3 gives 40.
  EXPECT_EQ(padLine("a\tb\tc", left), "a" + std::string(40, ' ') + "b c");

  // A long tab line's right part is flush right only when aligned right.
  const std::string longTab = std::string(30, 'L') + "\t" + std::string(20, 'R');
  // The line has 51 bytes and splits at its tab. Each part is then set to the right alone, with 44
  // - 30 = 14 and 44 - 20 = 24 spaces.
  EXPECT_EQ(wrapLine(longTab, format(0, PrintFormat::kAlignLeft | PrintFormat::kAlignRight)),
            std::string(14, ' ') + std::string(30, 'L') + "\n" + std::string(24, ' ') + std::string(20, 'R'));

  EXPECT_EQ(padLine("abc", format(0, PrintFormat::kAlignLeft | PrintFormat::kAlignRight)),
            std::string(41, ' ') + "abc");
  EXPECT_EQ(padLine("abcd", format(0, PrintFormat::kAlignCenter)), std::string(20, ' ') + "abcd");
  EXPECT_EQ(padLine("", format(0, PrintFormat::kAlignCenter)), std::string(22, ' '));
}

TEST_F(PrintFormatTest, WideLayoutLeavesAlignmentToPrinter) {
  setDefaultPaperWidth(80);
  const PrintFormat f = format(0, PrintFormat::kAlignCenter);
  const std::string longLine = std::string(40, 'x') + " " + std::string(40, 'y');
  // These 81 bytes exceed the 64 columns but are neither broken nor padded.
  EXPECT_EQ(wrapLine(longLine, f), longLine);
  EXPECT_EQ(wrapLine("abc", f), "abc");
  // Tabs are still filled with spaces here, 64 - 2 = 62 of them.
  EXPECT_EQ(wrapLine("a\tb", f), "a" + std::string(62, ' ') + "b");
}

TEST_F(PrintFormatTest, BlockRendering) {
  PrintBlock b;
  b.addText("a\nb\n");
  // The last line feed starts a third, empty line, and rendering ends each line with its own feed.
  ASSERT_EQ(b.lines().size(), 3u);
  EXPECT_EQ(body(b), "a\nb\n\n");

  PrintBlock empty;
  empty.addText("");
  EXPECT_EQ(empty.lines().size(), 1u);

  // setFormat applies to lines added before; an empty centred line is
  // floor(W/2) spaces.
  PrintBlock centred;
  centred.addText("");
  centred.setFormat(format(0, PrintFormat::kAlignCenter));
  EXPECT_EQ(body(centred), std::string(22, ' ') + "\n");

  PrintBlock none;
  // A block with no lines renders only the prefix, unlike one given an empty text, which holds one
  // line.
  EXPECT_EQ(none.render(false), PrintFormat().formatPrefix());
  // The cut first sets the line spacing to its largest value, so that a single line feed moves the
  // paper far enough, and then cuts.
  EXPECT_EQ(none.render(true), PrintFormat().formatPrefix() + std::string("\x1B\x33\xFF\x0A\x1B\x69", 6));
}

TEST_F(PrintFormatTest, SingleLineKeepsLineFeeds) {
  const PrintFormat f = format(0, PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize);
  ASSERT_EQ(f.lineWidth(), 22u);
  const std::string text = "\n" + cp("ДОКУМЕНТ ОТМЕНЕН") + "\n";
  ASSERT_EQ(text.size(), 18u);
  // The constructor keeps the text as one line where addText would split it at the feeds.
  PrintBlock b(text, f);
  ASSERT_EQ(b.lines().size(), 1u);
  // Both feeds count as bytes, so the pad is (22 - 18) / 2 = 2. It goes before the leading feed,
  // and the words themselves start at the left edge.
  EXPECT_EQ(body(b), "  \n" + cp("ДОКУМЕНТ ОТМЕНЕН") + "\n\n");
}

}  // namespace
