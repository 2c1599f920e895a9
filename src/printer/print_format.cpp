/*
 * Turns text into the bytes sent to the printer. render() emits the format prefix once, then
 * passes each stored line to wrapLine, which breaks it and has padLine align the pieces. Both take
 * their column count from lineWidth(), so the format word alone decides the layout. The default
 * paper width is copied into a format when it is built; changing it later leaves existing formats
 * as they are.
 */
#include "printer/print_format.h"

namespace {

uint8_t gDefaultPaperWidth = 60;

constexpr char kLf = '\n';
constexpr char kTab = '\t';

}  // namespace

uint8_t defaultPaperWidth() { return gDefaultPaperWidth; }
void setDefaultPaperWidth(uint8_t code) { gDefaultPaperWidth = code; }

const std::string& feedAndCutBytes() {
  static const std::string kBytes("\x1B\x33\xFF\x0A\x1B\x69", 6);
  return kBytes;
}

PrintFormat::PrintFormat() : word_(defaultPaperWidth()) {}

PrintFormat::PrintFormat(uint32_t word) : word_(word) { setPaperWidth(defaultPaperWidth()); }

// The mask keeps a large code out of the neighbouring fields: code 5 is stored as 1.
void PrintFormat::setFont(unsigned code) { word_ = (word_ & ~(0x3u << 13)) | ((code & 0x3u) << 13); }

void PrintFormat::setLineSpacing(unsigned code) {
  word_ = (word_ & ~(0x1Fu << 15)) | ((code & 0x1Fu) << 15);
}

void PrintFormat::setFlags(uint32_t value) { word_ = (word_ & 0x00FFFFFFu) | (value & 0xFF000000u); }

void PrintFormat::setPaperWidth(unsigned code) { word_ = (word_ & ~0x1FFFu) | (code & 0x1FFFu); }

unsigned PrintFormat::lineWidth() const {
  unsigned w = wide() ? (largeFont() ? 48 : 64) : (largeFont() ? 34 : 44);
  return doubleSize() ? w / 2 : w;
}

std::string PrintFormat::formatPrefix() const {
  uint8_t justify = 0;  // narrow layout: alignment is done with spaces
  // Right wins if both the right and centre flags are set.
  if (wide()) justify = alignRight() ? 2 : alignCenter() ? 1 : 0;

  // The low bit is dropped, so codes 2 and 3 both give 71, 4 and 5 give 141, 0 and 1 give 1, and
  // from 6 on it is 255.
  const unsigned s = lineSpacing() & 0x1Eu;
  const uint8_t spacing = s == 0 ? 1 : s > 5 ? 255 : static_cast<uint8_t>(35 * s + 1);

  uint8_t mode = 0;
  if (doubleSize()) mode |= 0x30;
  if (bold()) mode |= 0x08;
  if (!largeFont()) mode |= 0x01;

  std::string out;
  out.reserve(12);
  out += "\x1B\x61";
  // push_back because the value may be 0, which appending a C string would lose.
  out.push_back(static_cast<char>(justify));
  out += "\x1B\x33";
  out.push_back(static_cast<char>(spacing));
  out += "\x1B\x21";
  out.push_back(static_cast<char>(mode));
  out += "\x1D\x42";
  out.push_back(static_cast<char>(reverse() ? 1 : 0));
  return out;
}

std::string padLine(const std::string& line, const PrintFormat& format) {
  const size_t w = format.lineWidth();
  // Also keeps the unsigned subtractions below from wrapping.
  if (line.size() >= w) return line;

  const size_t tab = line.find(kTab);
  if (tab != std::string::npos) {
    // Label, spaces, value: exactly w bytes; further tabs become spaces.
    std::string out = line.substr(0, tab);
    // The extra 1 replaces the tab itself: "TOTAL\t1.50" at 44 columns gets 44 - 10 + 1 = 35
    // spaces, and 5 + 35 + 4 = 44.
    out.append(w - line.size() + 1, ' ');
    out += line.substr(tab + 1);
    for (char& c : out) {
      if (c == kTab) c = ' ';
    }
    return out;
  }
  if (format.wide()) return line;  // the printer aligns (ESC a)
  if (format.alignCenter()) return std::string((w - line.size()) / 2, ' ') + line;
  if (format.alignRight()) return std::string(w - line.size(), ' ') + line;
  return line;
}

std::string wrapLine(const std::string& line, const PrintFormat& format) {
  const size_t w = format.lineWidth();
  std::string out;
  std::string rest = line;
  // Each pass lays out one printed line of the rest; the recursion of the
  // tab case is one level deep, since the left part holds no tab.
  for (;;) {
    if (format.wide() || rest.size() <= w) {
      out += padLine(rest, format);
      return out;
    }
    const size_t tab = rest.find(kTab);
    if (tab != std::string::npos) {
      // An overlong line is split at its tab: label and value go on separate lines and the tab is
      // dropped.
      out += wrapLine(rest.substr(0, tab), format);
      out += kLf;
      rest.erase(0, tab + 1);
      continue;
    }
    const size_t first = rest.find(' ');
    if (first == std::string::npos || first > w) {
      out += rest.substr(0, w);  // hard cut, unpadded
      out += kLf;
      rest.erase(0, w);
      continue;
    }
    // Takes the last space that fits: with w 44 and spaces at 10 and 40 it breaks at 40. A space
    // right at w means the first word fills the line exactly. The space is dropped either way.
    const size_t brk = first == w ? first : rest.rfind(' ', w - 1);
    out += padLine(rest.substr(0, brk), format);
    out += kLf;
    rest.erase(0, brk + 1);
  }
}

PrintBlock::PrintBlock(std::string text, const PrintFormat& format) : format_(format) {
  lines_.push_back(std::move(text));
}

// "a\n" adds "a" and an empty line; an empty text adds one empty line.
void PrintBlock::addText(const std::string& text) {
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find(kLf, start);
    if (lf == std::string::npos) {
      lines_.push_back(text.substr(start));
      return;
    }
    lines_.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string PrintBlock::render(bool cut) const {
  std::string out = format_.formatPrefix();
  for (const std::string& line : lines_) {
    out += wrapLine(line, format_);
    out += kLf;
  }
  if (cut) out += feedAndCutBytes();
  return out;
}
