/*
 * Turns printed paper lines into plain text and into HTML, and keeps the HTML on disk as a page
 * that a browser reloads every two seconds. The free functions only build strings. HtmlTape
 * appends them to the current page, and when that is full it copies the page to a numbered file
 * and starts an empty one linking back to it. Its counters are recovered from the directory by the
 * constructor, so a new start goes on with the same page.
 */
#include "tape_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace sim {
namespace {

// In UTF-8 every byte of a character after its first has the form 10xxxxxx, so masking with C0
// leaves 80.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Each character followed by a blank: double width in a text file.
std::string widened(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    out.push_back(utf8[i]);
    // The blank goes after a character's last byte, never inside it: the bytes 41 D0 91 ("AБ")
    // become 41 20 D0 91 20.
    if (i + 1 == utf8.size() || !isContinuation(utf8[i + 1])) out.push_back(' ');
  }
  return out;
}

// Quotes are replaced as well, so printed text can never contain the data-cut=" that HtmlTape
// counts.
std::string escapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

const char* alignName(Align a) {
  switch (a) {
    case Align::Center:
      return "center";
    case Align::Right:
      return "right";
    default:
      return "left";
  }
}

// Span classes (styled) or, with a prefix, line classes (for lookups only:
// the look comes from the spans).
std::string modeClasses(const PrintMode& m, const char* prefix = "") {
  // Each name is led by a blank, to be joined to a class already there: bold and double width give
  // " b dw", or " line-b line-dw" with the prefix "line-".
  std::string c;
  const std::string p = std::string(" ") + prefix;
  if (m.bold) c += p + "b";
  if (m.doubleWidth) c += p + "dw";
  if (m.doubleHeight) c += p + "dh";
  if (m.reverse) c += p + "rev";
  if (m.underline) c += p + "ul";
  if (m.smallFont) c += p + "fb";
  return c;
}

const char* flag(bool on) { return on ? "1" : "0"; }

const char kPageStyle[] =
    "html{background:#bbb}"
    "body{width:48ch;margin:1em auto;padding:1em 1.5ch;background:#fff;color:#000;"
    "font-family:'DejaVu Sans Mono','Liberation Mono',Consolas,monospace;font-size:16px}";

// Double width alone is done by letter spacing and double height alone by stretching, which needs
// inline-block to take effect. Both together are twice the font size; in the small font that is
// 0.75 * 2 = 1.5em.
const char kLineStyle[] =
    ".line{white-space:pre;min-height:1.2em;line-height:1.2em}"
    ".line[data-align=center]{text-align:center}.line[data-align=right]{text-align:right}"
    ".b{font-weight:bold}.ul{text-decoration:underline}.rev{background:#000;color:#fff}"
    ".fb{font-size:.75em}.dw.dh{font-size:2em;line-height:1.1em}.fb.dw.dh{font-size:1.5em}"
    ".dw:not(.dh){letter-spacing:1ch}"
    ".dh:not(.dw){display:inline-block;transform:scaleY(2);transform-origin:50% 100%}"
    ".marker{color:#b00;background:#fdd;font-size:.75em}"
    ".cut{color:#888;border-bottom:2px dashed #888;margin:.3em 0 1.5em;text-align:center;"
    "white-space:pre;font-size:.75em;overflow:hidden}";

// Keeps the newest line in view unless the reader scrolled away from it.
const char kScript[] =
    "addEventListener('load',function(){var s=sessionStorage;"
    "if(s.getItem('tapeEnd')!=='0')scrollTo(0,document.body.scrollHeight);"
    "else scrollTo(0,+s.getItem('tapeY')||0);});"
    "addEventListener('scroll',function(){var s=sessionStorage;"
    "s.setItem('tapeEnd',innerHeight+scrollY>=document.body.scrollHeight-8?'1':'0');"
    "s.setItem('tapeY',scrollY);});";

}  // namespace

// The line styles without the page's body rules, for use in a page with a layout of its own.
const char* tapeLineStyle() { return kLineStyle; }

std::string cutText(bool partial) {
  // 28 dashes on each side of 7 characters make 63. In the text file only the case of the word
  // tells a partial cut from a full one.
  const std::string dashes(28, '-');
  return dashes + (partial ? " \u2702 cut " : " \u2702 CUT ") + dashes;
}

std::string tapeTextLine(const PaperLine& line) {
  if (line.isCut()) return cutText(line.partialCut);
  const int base = line.mode.smallFont ? kFontBDots : kFontADots;
  // Free space is reckoned in dots and turned into whole blanks, rounded down: 100 free dots,
  // centred, with a base of 12 give 50 / 12 = 4 blanks. An overlong line is held to 0, as a
  // negative count would become a huge size_t.
  int pad = kPaperDots - line.dots();
  if (pad < 0) pad = 0;
  if (line.align == Align::Center) pad /= 2;
  if (line.align == Align::Left) pad = 0;
  std::string out(static_cast<size_t>(pad / base), ' ');
  // Markers are notes and not print, so they keep their normal width. The blanks at the end, such
  // as the last one from widened, are dropped afterwards.
  for (const Span& s : line.spans) out += (!s.marker && s.mode.doubleWidth) ? widened(s.text) : s.text;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string tapeText(const std::vector<PaperLine>& lines) {
  std::string out;
  for (const PaperLine& l : lines) {
    out += tapeTextLine(l);
    out += '\n';
  }
  return out;
}

// The result must depend on live alone: breakPage recognises a live page by comparing its first
// bytes with htmlHead(true). The body is left open so that lines can be appended.
std::string htmlHead(bool live) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n";
  if (live) h += "<meta http-equiv=\"refresh\" content=\"2\">\n";
  h += "<title>Printer tape</title>\n<style>";
  h += kPageStyle;
  h += kLineStyle;
  h += "</style>\n";
  if (live) {
    h += "<script>";
    h += kScript;
    h += "</script>\n";
  }
  h += "</head><body>\n";
  return h;
}

std::string htmlLine(const PaperLine& line) {
  if (line.isCut()) {
    // data-cut has to appear exactly once for a cut and nowhere else, since the constructor counts
    // cuts by it.
    return std::string("<div class=\"cut\" data-cut=\"") + (line.partialCut ? "partial" : "full") + "\">" +
           escapeHtml(cutText(line.partialCut)) + "</div>\n";
  }
  const PrintMode& m = line.mode;
  // The prefixed names match no style rule. With the plain ones the 2em of double size would apply
  // to the line and again to its span, giving 4em.
  std::string h = "<div class=\"line" + modeClasses(m, "line-") + "\" data-align=\"" + alignName(line.align) +
                  "\" data-font=\"" + (m.smallFont ? "B" : "A") + "\" data-bold=\"" + flag(m.bold) +
                  "\" data-double-width=\"" + flag(m.doubleWidth) + "\" data-double-height=\"" +
                  flag(m.doubleHeight) + "\" data-reverse=\"" + flag(m.reverse) + "\" data-underline=\"" +
                  flag(m.underline) + "\">";
  for (const Span& s : line.spans) {
    const std::string cls = s.marker ? std::string(" marker") : modeClasses(s.mode);
    h += "<span class=\"t" + cls + "\">" + escapeHtml(s.text) + "</span>";
  }
  h += "</div>\n";
  return h;
}

std::string htmlPage(const std::vector<PaperLine>& lines, bool live) {
  std::string h = htmlHead(live);
  for (const PaperLine& l : lines) h += htmlLine(l);
  h += "</body></html>\n";
  return h;
}

}  // namespace sim

namespace sim {
namespace {

bool appendTo(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << bytes;
  // Flushed before the state is tested, so that a write error such as a full disk shows in the
  // result.
  f.flush();
  return static_cast<bool>(f);
}

// Counts matches that do not overlap. needle must not be empty, as the search moves on by its
// length.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

HtmlTape::HtmlTape(std::string dir) : dir_(std::move(dir)) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = e.path().filename().string();
    int n = 0;
    // "tape-0001.html" has 14 characters. The length is tested because sscanf reports success once
    // the number is read, whatever follows. The highest number wins, so gaps do no harm.
    if (name.size() == 14 && std::sscanf(name.c_str(), "tape-%4d.html", &n) == 1 && n > pages_) pages_ = n;
  }
  // Read in blocks: the page may be megabytes.
  std::ifstream in(path(), std::ios::binary);
  const std::string needle = "data-cut=\"";
  std::string carry, buf(64 * 1024, '\0');
  // The last block is usually short: read then fails, but gcount still tells how much arrived.
  while (in.read(&buf[0], static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    const size_t got = static_cast<size_t>(in.gcount());
    bytes_ += got;
    carry.append(buf, 0, got);
    // The needle has 10 characters and 9 are carried over, so a cut split between blocks is found
    // once and none is counted twice.
    cuts_ += static_cast<int>(countOf(carry, needle));
    // Keep a tail too short to hold the needle: one split across blocks is found next time.
    carry.erase(0, carry.size() >= needle.size() ? carry.size() - (needle.size() - 1) : 0);
  }
  // A page that is absent or empty gets its head now; one with content is continued.
  if (bytes_ == 0) startPage();
}

std::string HtmlTape::pageName(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "tape-%04d.html", n);
  return buf;
}

// Empties the current page. breakPage raises pages_ first, so the link leads to the page just
// kept. bytes_ starts at the head's size, as the page limits count the whole file.
bool HtmlTape::startPage() {
  std::string head = htmlHead(true);
  if (pages_ > 0) {
    head += "<p class=\"earlier\"><a href=\"" + pageName(pages_) + "\">earlier paper: " + pageName(pages_) +
            "</a> (all of it is in tape.txt)</p>\n";
  }
  std::ofstream f(path(), std::ios::binary | std::ios::trunc);
  f << head;
  f.flush();
  cuts_ = 0;
  bytes_ = head.size();
  return static_cast<bool>(f);
}

// Copies from the file, so append must have written its pending lines before calling.
bool HtmlTape::breakPage() {
  // The kept page is closed and no longer refreshes itself. Copied in
  // blocks: a page of megabytes never sits in memory whole.
  std::ifstream in(path(), std::ios::binary);
  const std::string live = htmlHead(true);
  std::string block(live.size(), '\0');
  in.read(&block[0], static_cast<std::streamsize>(block.size()));
  block.resize(static_cast<size_t>(in.gcount()));
  // Only a head equal to today's live one is exchanged; a page that begins otherwise is kept as it
  // is.
  if (block == live) block = htmlHead(false);
  const std::string kept = dir_ + "/" + pageName(pages_ + 1);
  {
    std::ofstream out(kept, std::ios::binary | std::ios::trunc);
    out << block;
    std::string buf(64 * 1024, '\0');
    while (in.read(&buf[0], static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      out.write(buf.data(), in.gcount());
    out << "</body></html>\n";
    out.flush();
    // A failed copy returns before startPage, so the live page is not emptied and its paper stays.
    if (!out) return false;
  }
  ++pages_;
  return startPage();
}

// Gathers lines and writes them in one go. A page normally ends at a cut, so a document stays
// whole; at kHardBytesPerPage it ends wherever it is.
bool HtmlTape::append(const std::vector<PaperLine>& lines) {
  std::string chunk;
  bool ok = true;
  for (const PaperLine& l : lines) {
    chunk += htmlLine(l);
    if (l.isCut()) ++cuts_;
    const size_t size = bytes_ + chunk.size();
    const bool full = l.isCut() && (cuts_ >= kDocumentsPerPage || size >= kBytesPerPage);
    if (full || size >= kHardBytesPerPage) {
      // The call stands left of "&& ok", so it is made even after an earlier failure. bytes_ is
      // not raised here because startPage sets it anew.
      ok = appendTo(path(), chunk) && ok;
      chunk.clear();
      ok = breakPage() && ok;
    }
  }
  if (!chunk.empty()) {
    ok = appendTo(path(), chunk) && ok;
    bytes_ += chunk.size();
  }
  return ok;
}

}  // namespace sim
