// Layout of printed text: the format word, blocks of lines and their bytes.
//
// Every text the register prints is a PrintBlock: lines that share one
// PrintFormat. render() yields the exact printer bytes: a 12-byte ESC/POS
// prefix that sets the block's format, each line laid out for the column
// count and ended by LF, and optionally the feed-and-cut sequence. All text
// is code page 866, one byte per character; lengths count bytes.
//
// Core thread only (defaultPaperWidth is a plain byte without a lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Paper width code given to every PrintFormat built from now on (start: 60).
uint8_t defaultPaperWidth();
void setDefaultPaperWidth(uint8_t code);

// One 32-bit word of bit fields: paper width (0-12), font (13-14), line
// spacing (15-19), flags byte (24-31). Copied by value.
class PrintFormat {
 public:
  // Flag bits, set together through setFlags.
  static constexpr uint32_t kAlignLeft = 1u << 24;
  static constexpr uint32_t kAlignRight = 1u << 25;
  static constexpr uint32_t kAlignCenter = 1u << 26;
  static constexpr uint32_t kBold = 1u << 27;
  static constexpr uint32_t kStyle1 = 1u << 28;
  static constexpr uint32_t kReverse = 1u << 29;
  static constexpr uint32_t kDoubleSize = 1u << 30;

  // Paper width codes above this select the wide layout.
  static constexpr unsigned kNarrowMaxWidth = 60;

  // paperWidth = defaultPaperWidth, everything else 0.
  PrintFormat();
  // The whole word as given, then paperWidth = defaultPaperWidth.
  explicit PrintFormat(uint32_t word);

  void setFont(unsigned code);
  void setLineSpacing(unsigned code);
  // The flags byte becomes bits 24-31 of value; lower fields stay.
  void setFlags(uint32_t value);
  void setPaperWidth(unsigned code);

  uint32_t word() const { return word_; }
  unsigned paperWidth() const { return word_ & 0x1FFFu; }
  unsigned font() const { return (word_ >> 13) & 0x3u; }
  unsigned lineSpacing() const { return (word_ >> 15) & 0x1Fu; }
  uint32_t flags() const { return word_ & 0xFF000000u; }
  bool alignLeft() const { return (word_ & kAlignLeft) != 0; }
  bool alignRight() const { return (word_ & kAlignRight) != 0; }
  bool alignCenter() const { return (word_ & kAlignCenter) != 0; }
  bool bold() const { return (word_ & kBold) != 0; }
  bool style1() const { return (word_ & kStyle1) != 0; }
  bool reverse() const { return (word_ & kReverse) != 0; }
  bool doubleSize() const { return (word_ & kDoubleSize) != 0; }

  bool wide() const { return paperWidth() > kNarrowMaxWidth; }
  bool largeFont() const { return (font() & 0x2u) != 0; }
  // Columns per printed line: 64/48 wide, 44/34 narrow (small/large font),
  // halved with doubleSize.
  unsigned lineWidth() const;
  // ESC a j, ESC 3 n, ESC ! m, GS B r: 12 bytes.
  std::string formatPrefix() const;

 private:
  uint32_t word_;
};

// One line laid out for the format's column count, breaking the narrow
// layout's long lines at spaces, tabs or hard at the column count. Line
// feeds separate the printed lines; no line feed is added at the end.
std::string wrapLine(const std::string& line, const PrintFormat& format);
// One line padded for alignment and tab (label, tab, value: value flush right).
std::string padLine(const std::string& line, const PrintFormat& format);

// Lines that share one format.
class PrintBlock {
 public:
  PrintBlock() = default;
  // Exactly one line holding the whole text, line feeds included.
  PrintBlock(std::string text, const PrintFormat& format);

  // Applies to every line, those added before included.
  void setFormat(const PrintFormat& format) { format_ = format; }
  // Splits at every LF; the piece after the last LF is a line too.
  void addText(const std::string& text);

  // Prefix, each line wrapped and ended by LF, then feed-and-cut if cut.
  std::string render(bool cut) const;

  const std::vector<std::string>& lines() const { return lines_; }
  const PrintFormat& format() const { return format_; }

 private:
  std::vector<std::string> lines_;
  PrintFormat format_;
};

// ESC 3 255, LF, ESC i: feed and partial cut (1B 33 FF 0A 1B 69).
const std::string& feedAndCutBytes();
