/*
 * Turns a printer's byte stream into paper lines. feed() collects bytes and step() takes one item
 * at a time from the front, passing control sequences to a handler chosen by their lead byte.
 * Characters and markers gather in the current line until printLine() moves it to the output,
 * which takeLines() empties. A handler returns the bytes it used, or 0 when the sequence is
 * incomplete; the same bytes are then parsed again on the next feed, so it must change no state
 * before it knows the sequence is whole.
 */
#include "escpos.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "core/coding.h"
#include "core/cp866.h"

namespace sim {
namespace {

constexpr uint8_t LF = 0x0A, CR = 0x0D, HT = 0x09, ESC = 0x1B, GS = 0x1D, DLE = 0x10, FS = 0x1C;

// UTF-8 of each code page 866 byte, converted once.
const std::string& glyph(uint8_t c) {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int i = 0; i < 256; ++i) t[i] = cp866::toUtf8(std::string(1, static_cast<char>(i)));
    t[0x7F] = "\u2302";  // the table's glyph rather than DEL
    return t;
  }();
  return table[c];
}

std::string ascii(const uint8_t* p, size_t n) {
  std::string s;
  // One character per byte, with a dot for anything outside printable ASCII, so control bytes in
  // bar code data cannot reach the marker text.
  for (size_t i = 0; i < n; ++i) s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.');
  return s;
}

// 0..2 or '0'..'2'; -1 otherwise.
int smallArg(uint8_t v) {
  if (v <= 2) return v;
  if (v >= '0' && v <= '2') return v - '0';
  return -1;
}

// ESC commands followed by exactly one argument byte.
bool escTakesOneByte(uint8_t c) {
  // Commands without a visible effect have to be listed too: if their argument were not consumed,
  // it would be printed as a character.
  switch (c) {
    case '!': case 'E': case 'G': case '-': case 'a': case '3': case 'd': case 'J':
    case 't': case 'M': case 'R': case ' ': case '{': case 'V': case '=': case 'r': case 'U':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string hexBytes(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 0xF]);
  }
  return s;
}

std::string PaperLine::text() const {
  std::string s;
  for (const Span& sp : spans) {
    if (!sp.marker) s += sp.text;
  }
  return s;
}

std::string PaperLine::display() const {
  std::string s;
  for (const Span& sp : spans) s += sp.text;
  return s;
}

bool PaperLine::hasMarker() const {
  return std::any_of(spans.begin(), spans.end(), [](const Span& s) { return s.marker; });
}

int PaperLine::dots() const {
  int d = 0;
  for (const Span& sp : spans) d += sp.dots;
  return d;
}

void EscPosInterpreter::feed(const std::string& bytes) {
  pending_ += bytes;
  const auto* p = reinterpret_cast<const uint8_t*>(pending_.data());
  size_t pos = 0;
  while (pos < pending_.size()) {
    const size_t k = step(p + pos, pending_.size() - pos, false);
    // 0 means the sequence is cut off by the end of this piece. Its bytes stay in pending_, so 1B
    // in one call and 45 01 in the next still switch bold on.
    if (k == 0) break;
    pos += k;
  }
  pending_.erase(0, pos);
}

// With atEnd set, step() always takes at least one byte, so the loop ends. A skip_ left over
// afterwards means that an image announced more data than arrived.
void EscPosInterpreter::finish() {
  const auto* p = reinterpret_cast<const uint8_t*>(pending_.data());
  size_t pos = 0;
  while (pos < pending_.size()) pos += step(p + pos, pending_.size() - pos, true);
  pending_.clear();
  if (skip_ > 0) {
    putMarker("[? image data cut short]");
    skip_ = 0;
  }
  flushPending();
}

// The line still being filled is not included; it comes out once it has been printed.
std::vector<PaperLine> EscPosInterpreter::takeLines() {
  std::vector<PaperLine> out;
  out.swap(out_);
  return out;
}

std::vector<StatusRequest> EscPosInterpreter::takeRequests() {
  std::vector<StatusRequest> out;
  out.swap(requests_);
  return out;
}

size_t EscPosInterpreter::step(const uint8_t* p, size_t n, bool atEnd) {
  // Has to come before the switch: image data may hold any byte value, and a 0A or 1B in it would
  // otherwise be read as a command.
  if (skip_ > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(skip_, n));
    skip_ -= k;
    return k;
  }
  size_t used = 0;
  switch (p[0]) {
    case LF:
      printLine();
      return 1;
    // Ignored, so CR LF prints one line and not two.
    case CR:
      return 1;
    case HT:
      tab();
      return 1;
    case ESC:
      used = escape(p, n);
      break;
    case GS:
      used = groupSeparator(p, n);
      break;
    case DLE:
      used = dataLinkEscape(p, n);
      break;
    case FS:
      used = fileSeparator(p, n);
      break;
    default:
      if (p[0] < 0x20) {
        unknown(p, 1);
      } else {
        putChar(p[0]);
      }
      return 1;
  }
  // All that is left becomes one marker: a stream ending in 1B 61 shows "[? 1B 61]".
  if (used == 0 && atEnd) {  // the stream ends inside a sequence
    unknown(p, n);
    return n;
  }
  return used;
}

size_t EscPosInterpreter::escape(const uint8_t* p, size_t n) {
  if (n < 2) return 0;
  switch (p[1]) {
    case '@':
      initialize();
      return 2;
    case '2':
      lineSpacing_ = -1;
      return 2;
    case 'i':
    case 'm':
      cut(true);
      return 2;
    case 'S':  // standard mode: the only one there is
      return 2;
    default:
      break;
  }
  if (escTakesOneByte(p[1])) {
    if (n < 3) return 0;
    const uint8_t v = p[2];
    switch (p[1]) {
      case '!':
        // One byte replaces five attributes at once and leaves reverse alone: 0x30 gives double
        // width and height and switches bold and underline off.
        mode_.smallFont = (v & 0x01) != 0;
        mode_.bold = (v & 0x08) != 0;
        mode_.doubleHeight = (v & 0x10) != 0;
        mode_.doubleWidth = (v & 0x20) != 0;
        mode_.underline = (v & 0x80) != 0;
        break;
      case 'E':
      // Both commands set the same flag, so ESC G 0 also ends bold begun with ESC E 1.
      case 'G':
        mode_.bold = (v & 0x01) != 0;
        break;
      case '-':
        mode_.underline = (v & 0x03) != 0;
        break;
      case 'a': {
        const int a = smallArg(v);
        if (a < 0) {
          unknown(p, 3);
        } else {
          // The cast relies on smallArg() giving 0 to 2, which are the values of Align. Both 2 and
          // '2' select Right.
          align_ = static_cast<Align>(a);
        }
        break;
      }
      case '3':
        lineSpacing_ = v;
        break;
      case 'd':
        // The first feed prints the buffered text: with text waiting, ESC d 3 gives that line and
        // two blank ones. ESC d 0 adds no blank line.
        if (v == 0) {
          flushPending();
        } else {
          for (int i = 0; i < v; ++i) printLine();
        }
        break;
      case 'J':
        flushPending();
        break;
      case 't':
        if (v != 7 && v != 17) unknown(p, 3);  // only code page 866 is loaded
        break;
      case 'M':
        mode_.smallFont = (v & 0x03) != 0;  // 0/'0' font A, else B
        break;
      default:  // settings without a visible effect here
        break;
    }
    return 3;
  }
  switch (p[1]) {
    case 'p':  // cash drawer pulse
      return n < 5 ? 0 : 5;
    case 'c':
      if (n < 3) return 0;
      if (p[2] == '3' || p[2] == '4' || p[2] == '5') return n < 4 ? 0 : 4;
      unknown(p, 2);
      return 2;
    case '$':
    case '\\': {
      if (n < 4) return 0;
      // Moves go forward only. At dot 120 in font A, ESC $ 240 asks for 120 dots and gets 10
      // spaces; a target behind the current position gives none. For the relative form, values
      // from 0x8000 up are negative moves and are ignored.
      const int v = coding::loadU16(p + 2);
      if (p[1] == '$') {
        putSpaces(v - lineDots_);
      } else if (v < 0x8000) {
        putSpaces(v);
      }
      return 4;
    }
    case 'D': {
      // The list ends at a zero byte, and an empty list clears the stops. If no zero comes within
      // 32 stops, only the two command bytes become a marker and the rest is read as normal input,
      // so a lost terminator cannot hold up the stream.
      constexpr size_t kMaxStops = 32;
      for (size_t i = 2; i < n && i <= 2 + kMaxStops; ++i) {
        if (p[i] != 0) continue;
        tabStops_.assign(p + 2, p + i);
        tabsCleared_ = tabStops_.empty();
        return i + 1;
      }
      if (n > 2 + kMaxStops) {
        unknown(p, 2);
        return 2;
      }
      return 0;
    }
    default:
      unknown(p, 2);
      return 2;
  }
}

size_t EscPosInterpreter::groupSeparator(const uint8_t* p, size_t n) {
  if (n < 2) return 0;
  switch (p[1]) {
    case '!':
    case 'B':
    case 'a':
    case 'd':
    case 'H':
    case 'h':
    case 'w':
    case 'f':
    case 'b':
    case 'I':
    case 'r': {
      if (n < 3) return 0;
      const uint8_t v = p[2];
      if (p[1] == '!') {
        // Any magnification counts as double: 0x11 doubles both directions, and 0x70 is shown as
        // plain double width.
        mode_.doubleWidth = ((v >> 4) & 0x07) != 0;
        mode_.doubleHeight = (v & 0x07) != 0;
      } else if (p[1] == 'B') {
        mode_.reverse = (v & 0x01) != 0;
      } else if (p[1] == 'r') {
        // The request is only queued for takeRequests(), with its argument as received (1 or '1');
        // no answer is made here.
        if (v == 1 || v == '1') requests_.push_back({StatusRequest::Kind::Paper, v});
        if (v == 2 || v == '2') requests_.push_back({StatusRequest::Kind::Drawer, v});
      }
      return 3;
    }
    case 'P':
    case 'L':
    case 'W':
      return n < 4 ? 0 : 4;
    case 'V': {
      if (n < 3) return 0;
      const uint8_t m = p[2];
      if (m == 0 || m == '0' || m == 1 || m == '1') {
        cut(m == 1 || m == '1');
        return 3;
      }
      // These forms carry a fourth byte, which is consumed but not shown as paper feed.
      if (m == 65 || m == 66) {
        if (n < 4) return 0;
        cut(m == 66);
        return 4;
      }
      unknown(p, 3);
      return 3;
    }
    case 'k': {
      if (n < 3) return 0;
      const uint8_t m = p[2];
      // Bar code types 0 to 6 end their data with a zero byte, while 65 to 79 give its length in
      // the fourth byte.
      if (m <= 6) {
        constexpr size_t kMaxData = 255;
        for (size_t i = 3; i < n && i <= 3 + kMaxData; ++i) {
          if (p[i] != 0) continue;
          flushPending();
          putMarker("[barcode " + std::to_string(m) + ": " + ascii(p + 3, i - 3) + "]");
          printLine();
          return i + 1;
        }
        if (n > 3 + kMaxData) {
          unknown(p, 3);
          return 3;
        }
        return 0;
      }
      if (m >= 65 && m <= 79) {
        // The first test protects the read of p[3]. With a length of 5 the sequence takes 4 + 5 =
        // 9 bytes.
        if (n < 4 || n < 4u + p[3]) return 0;
        flushPending();
        putMarker("[barcode " + std::to_string(m) + ": " + ascii(p + 4, p[3]) + "]");
        printLine();
        return 4u + p[3];
      }
      unknown(p, 3);
      return 3;
    }
    case 'v': {
      if (n < 3) return 0;
      if (p[2] != '0') {
        unknown(p, 2);
        return 2;
      }
      if (n < 8) return 0;
      const uint64_t width = coding::loadU16(p + 4);  // bytes per row
      const uint64_t height = coding::loadU16(p + 6);
      flushPending();
      putMarker("[image " + std::to_string(width * 8) + "x" + std::to_string(height) + "]");
      printLine();
      // 48 bytes per row and 100 rows show as "[image 384x100]" and leave 4800 bytes to pass over.
      // step() discards them as they arrive, so pending_ need not hold the image. The product can
      // exceed 32 signed bits, hence the 64-bit operands.
      skip_ = width * height;
      return 8;
    }
    case '*': {
      if (n < 4) return 0;
      skip_ = static_cast<uint64_t>(p[2]) * p[3] * 8;  // stored, printed by GS /
      return 4;
    }
    case '/':
      if (n < 3) return 0;
      flushPending();
      putMarker("[image]");
      printLine();
      return 3;
    case '(': {
      if (n < 5) return 0;
      const size_t len = coding::loadU16(p + 3);
      if (p[2] != 'k') {  // graphics and other functions: shown, passed over
        unknown(p, 5);
        skip_ = len;
        return 5;
      }
      if (n < 5 + len) return 0;
      if (len >= 2) {
        // p[5] is the symbol type and p[6] the function: 80 stores the data, 81 prints it. The
        // data starts at p[8], so a len of 8 holds 5 data bytes. It is kept after printing, and a
        // repeated print shows it again.
        const uint8_t fn = p[6];
        if (fn == 80 && len >= 3) qrData_ = ascii(p + 8, len - 3);
        if (fn == 81) {
          flushPending();
          putMarker(p[5] == 49 ? "[QR: " + qrData_ + "]" : "[2D code]");
          printLine();
        }
      }
      return 5 + len;
    }
    default:
      unknown(p, 2);
      return 2;
  }
}

size_t EscPosInterpreter::dataLinkEscape(const uint8_t* p, size_t n) {
  if (n < 2) return 0;
  switch (p[1]) {
    case 0x04:  // DLE EOT n: real-time status
      if (n < 3) return 0;
      requests_.push_back({StatusRequest::Kind::RealTime, p[2]});
      return 3;
    case 0x05:  // DLE ENQ n
      return n < 3 ? 0 : 3;
    case 0x14: {  // DLE DC4 fn ...
      if (n < 3) return 0;
      const uint8_t fn = p[2];
      // The length depends on fn, so the third byte must be there before the rest can be measured.
      if (fn == 1 || fn == 2) return n < 5 ? 0 : 5;
      if (fn == 8) {  // clear buffers: what is in the line still gets printed
        if (n < 10) return 0;
        flushPending();
        return 10;
      }
      unknown(p, 3);
      return 3;
    }
    default:
      unknown(p, 2);
      return 2;
  }
}

size_t EscPosInterpreter::fileSeparator(const uint8_t* p, size_t n) {
  if (n < 2) return 0;
  switch (p[1]) {
    case '.':
    case '&':
      return 2;
    // Settings with one argument, consumed without effect so that the argument is not printed.
    case '!':
    case '-':
    case 'C':
    case 'W':
      return n < 3 ? 0 : 3;
    case 'p':
      if (n < 4) return 0;
      flushPending();
      putMarker("[stored image " + std::to_string(p[2]) + "]");
      printLine();
      return 4;
    default:
      unknown(p, 2);
      return 2;
  }
}

void EscPosInterpreter::putChar(uint8_t c) {
  const int dots = mode_.charDots();
  // In font A, 48 characters fill the 576 dots and the 49th first prints the line. An empty line
  // never wraps.
  if (lineDots_ > 0 && lineDots_ + dots > kPaperDots) printLine();  // line full: the printer wraps
  // The first character fixes the line's alignment and mode, so ESC a in the middle of a line acts
  // from the next one.
  if (!lineStarted_) {
    lineStarted_ = true;
    lineAlign_ = align_;
    lineMode_ = mode_;
  }
  // A span holds one mode, and text after a marker needs a new span, or text() would leave it out
  // with the marker.
  if (line_.empty() || line_.back().marker || line_.back().mode != mode_) line_.push_back(Span{"", mode_, false, 0});
  line_.back().text += glyph(c);
  line_.back().dots += dots;
  lineDots_ += dots;
}

void EscPosInterpreter::putSpaces(int dots) {
  const int cd = mode_.charDots();
  // Rounds up to whole characters: 30 dots in font A become 3 spaces, 36 dots wide. It stops
  // before the right edge, so positioning never wraps the line.
  for (int done = 0; done < dots && lineDots_ + cd <= kPaperDots; done += cd) putChar(' ');
}

// Takes no width and does not start the line, but it makes line_ non-empty, so flushPending() will
// print it.
void EscPosInterpreter::putMarker(const std::string& text) { line_.push_back(Span{text, mode_, true, 0}); }

void EscPosInterpreter::unknown(const uint8_t* p, size_t len) { putMarker("[? " + hexBytes(p, len) + "]"); }

void EscPosInterpreter::tab() {
  const int cd = mode_.charDots();
  // A partly used column counts as used. At dot 60 in font A, col is 5, the next default stop is
  // 8, and 96 - 60 = 36 dots give 3 spaces.
  const int col = (lineDots_ + cd - 1) / cd;
  int stop = -1;
  if (tabStops_.empty()) {
    if (!tabsCleared_) stop = (col / 8 + 1) * 8;
  } else {
    for (int s : tabStops_) {
      // The first stop past col in the order received wins, so the search relies on ascending
      // stops.
      if (s > col) {
        stop = s;
        break;
      }
    }
  }
  if (stop < 0 || stop * cd > kPaperDots) return;  // no stop ahead: ignored
  putSpaces(stop * cd - lineDots_);
}

void EscPosInterpreter::printLine() {
  PaperLine l;
  // Without any character, as on a blank or marker-only line, the settings in force now apply.
  l.align = lineStarted_ ? lineAlign_ : align_;
  l.mode = lineStarted_ ? lineMode_ : mode_;
  l.lineSpacing = lineSpacing_;
  l.spans = std::move(line_);
  out_.push_back(std::move(l));
  // A moved-from vector has no guaranteed contents, so it is cleared before it is used again.
  line_.clear();
  lineDots_ = 0;
  lineStarted_ = false;
}

void EscPosInterpreter::flushPending() {
  if (!line_.empty()) printLine();
}

void EscPosInterpreter::cut(bool partial) {
  // Text still in the buffer belongs above the cut, so it goes out first.
  flushPending();
  PaperLine c;
  c.kind = PaperLine::Kind::Cut;
  c.partialCut = partial;
  out_.push_back(std::move(c));
}

void EscPosInterpreter::initialize() {
  // Must come before the resets, since printLine() reads the spacing, and for a line without
  // characters the mode and alignment too. Lines already printed, queued requests and stored QR
  // data are kept.
  flushPending();
  mode_ = PrintMode{};
  align_ = Align::Left;
  lineSpacing_ = -1;
  tabStops_.clear();
  tabsCleared_ = false;
}

std::vector<PaperLine> decode(const std::string& bytes) {
  EscPosInterpreter in;
  in.feed(bytes);
  in.finish();
  return in.takeLines();
}

std::vector<PaperLine> readPaper(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return decode(std::string(std::istreambuf_iterator<char>(f), {}));
}

std::vector<std::vector<PaperLine>> splitReceipts(const std::vector<PaperLine>& lines) {
  std::vector<std::vector<PaperLine>> out;
  std::vector<PaperLine> cur;
  for (const PaperLine& l : lines) {
    if (!l.isCut()) {
      cur.push_back(l);
      continue;
    }
    // Two cuts in a row make no empty receipt. Blank lines do count, so paper fed after the last
    // cut forms a receipt of its own.
    if (!cur.empty()) out.push_back(std::move(cur));
    cur.clear();
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> texts(const std::vector<PaperLine>& lines) {
  std::vector<std::string> out;
  for (const PaperLine& l : lines) {
    // A line holding only a marker gives an empty string instead of being dropped, so the indexes
    // still match the lines of a receipt.
    if (!l.isCut()) out.push_back(l.text());
  }
  return out;
}

}  // namespace sim
