// The printer emulator's ESC/POS interpreter: bytes in, paper lines out.
//
// A receipt printer with 576 dots per line (font A 12 dots: 48 columns,
// font B 9 dots: 64 columns) and a code page 866 character table. It takes
// the byte stream in pieces of any size and yields the printed lines with
// their attributes, the cuts, and the status requests it was asked. A
// sequence it does not know becomes a visible marker with its bytes in hex
// ("[? 1B 35]") in the line where it arrived; nothing is dropped and nothing
// stops the interpretation. Pure: no files, no threads.
//
// For tests reading receipts:
//   auto lines = sim::readPaper(dir + "/printer/raw.bin");
//   auto receipts = sim::splitReceipts(lines);       // at the cuts
//   EXPECT_EQ(sim::texts(receipts.back())[0], "...");  // UTF-8, as sent
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kPaperDots = 576;
constexpr int kFontADots = 12;  // large font (ESC ! without bit 0)
constexpr int kFontBDots = 9;   // small font

enum class Align : uint8_t { Left = 0, Center = 1, Right = 2 };

struct PrintMode {
  bool bold = false;
  bool doubleWidth = false;
  bool doubleHeight = false;
  bool reverse = false;
  bool underline = false;
  bool smallFont = false;  // font B

  bool doubleSize() const { return doubleWidth && doubleHeight; }
  int charDots() const { return (smallFont ? kFontBDots : kFontADots) * (doubleWidth ? 2 : 1); }
  bool operator==(const PrintMode& o) const {
    return bold == o.bold && doubleWidth == o.doubleWidth && doubleHeight == o.doubleHeight &&
           reverse == o.reverse && underline == o.underline && smallFont == o.smallFont;
  }
  bool operator!=(const PrintMode& o) const { return !(*this == o); }
};

// Characters in one mode, or a marker: a sequence the printer does not know
// (its bytes in hex) or an element it does not draw (a bar code, an image).
struct Span {
  std::string text;  // UTF-8
  PrintMode mode;
  bool marker = false;
  int dots = 0;      // paper width taken (0 for markers)
};

// One printed line, or a cut.
struct PaperLine {
  enum class Kind : uint8_t { Text, Cut };
  Kind kind = Kind::Text;
  bool partialCut = false;  // for a cut
  Align align = Align::Left;
  PrintMode mode;           // the mode of its first character (or at its line feed)
  int lineSpacing = -1;     // ESC 3 n in effect when fed; -1: the default spacing
  std::vector<Span> spans;

  bool isCut() const { return kind == Kind::Cut; }
  // Printed characters as sent (the sender's spaces included, the printer's
  // alignment and markers left out), UTF-8.
  std::string text() const;
  // text() with the markers where they arrived.
  std::string display() const;
  bool hasMarker() const;
  int dots() const;
};

// What the printer was asked to answer.
struct StatusRequest {
  enum class Kind : uint8_t { Paper, Drawer, RealTime };
  Kind kind = Kind::Paper;
  uint8_t n = 0;  // the request's argument
};

class EscPosInterpreter {
 public:
  // Takes the next bytes of the stream (any split is fine).
  void feed(const std::string& bytes);
  // Ends the stream: an unfinished sequence becomes a marker and text left
  // in the line buffer is printed.
  void finish();

  // Lines and cuts printed since the last call.
  std::vector<PaperLine> takeLines();
  // Status requests since the last call, in order.
  std::vector<StatusRequest> takeRequests();

 private:
  // Handles one item at the front of the pending bytes; returns the bytes
  // taken, 0 when it needs more (never 0 when atEnd).
  size_t step(const uint8_t* p, size_t n, bool atEnd);
  size_t escape(const uint8_t* p, size_t n);
  size_t groupSeparator(const uint8_t* p, size_t n);
  size_t dataLinkEscape(const uint8_t* p, size_t n);
  size_t fileSeparator(const uint8_t* p, size_t n);

  void putChar(uint8_t c);
  void putSpaces(int dots);
  void putMarker(const std::string& text);
  void unknown(const uint8_t* p, size_t len);
  void printLine();  // LF: prints the buffer, an empty one feeds a blank line
  void flushPending();  // prints the buffer only when it holds something
  void cut(bool partial);
  void initialize();
  void tab();

  std::string pending_;
  uint64_t skip_ = 0;  // image data still to pass over

  PrintMode mode_;
  Align align_ = Align::Left;
  int lineSpacing_ = -1;
  std::vector<int> tabStops_;  // in columns; empty: every 8 columns
  bool tabsCleared_ = false;
  std::string qrData_;

  // The line being filled.
  std::vector<Span> line_;
  int lineDots_ = 0;
  bool lineStarted_ = false;
  Align lineAlign_ = Align::Left;
  PrintMode lineMode_;

  std::vector<PaperLine> out_;
  std::vector<StatusRequest> requests_;
};

// The whole stream decoded (finish included).
std::vector<PaperLine> decode(const std::string& bytes);
// The file decoded; empty when it cannot be read.
std::vector<PaperLine> readPaper(const std::string& path);
// Receipts between the cuts, the cuts left out; text after the last cut is
// the last receipt when it holds any line.
std::vector<std::vector<PaperLine>> splitReceipts(const std::vector<PaperLine>& lines);
// text() of each line but the cuts.
std::vector<std::string> texts(const std::vector<PaperLine>& lines);
// Bytes as upper-case hex pairs separated by blanks ("1B 35").
std::string hexBytes(const uint8_t* p, size_t n);

}  // namespace sim
