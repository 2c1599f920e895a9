// The paper of the printer emulator as text (tape.txt) and as a page
// (tape.html). Pure formatting of decoded lines; the emulator appends.
#pragma once

#include <string>
#include <vector>

#include "escpos.h"

namespace sim {

// The style rules of the paper's lines (classes of htmlLine), for any page
// that shows them.
const char* tapeLineStyle();

// The text of a cut line in tape.txt.
std::string cutText(bool partial);

// One line of tape.txt, without its line feed: the printer's alignment as
// leading blanks (in columns of the line's font), each double-width
// character followed by a blank, markers in place, no trailing blanks; a
// cut is cutText().
std::string tapeTextLine(const PaperLine& line);
// Every line, each ended by a line feed.
std::string tapeText(const std::vector<PaperLine>& lines);

// The page up to the first line. live: refreshes itself every 2 seconds and
// keeps the newest receipt in view. Lines are appended after it as they
// are printed (the page needs no closing tags).
std::string htmlHead(bool live);
// One line as a div: its classes (line-b, line-dw, line-dh, line-rev,
// line-ul, line-fb) and data attributes (data-align, data-font, data-bold,
// data-double-width, data-double-height, data-reverse, data-underline) say
// the mode of its first character; the spans inside carry the styled
// classes b, dw, dh, rev, ul, fb (small font) and marker.
std::string htmlLine(const PaperLine& line);
// The whole page.
std::string htmlPage(const std::vector<PaperLine>& lines, bool live);

}  // namespace sim

namespace sim {

// DIR/printer/tape.html kept small: it holds the paper since the last page
// break, and a page is broken after a cut once it holds kDocumentsPerPage
// cuts or kBytesPerPage bytes (or at any line past kHardBytesPerPage). The
// full page is kept as tape-0001.html, tape-0002.html, ... (closed, not
// live) and the new tape.html starts with a link to it; tape.txt keeps all
// of the paper. Picks up where an earlier run left the files.
class HtmlTape {
 public:
  static constexpr int kDocumentsPerPage = 25;
  static constexpr size_t kBytesPerPage = 256 * 1024;
  static constexpr size_t kHardBytesPerPage = 2 * 1024 * 1024;

  // dir: DIR/printer.
  explicit HtmlTape(std::string dir);

  // Appends the lines to tape.html, breaking pages as above.
  bool append(const std::vector<PaperLine>& lines);

  std::string path() const { return dir_ + "/tape.html"; }
  // The name of page n ("tape-0003.html").
  static std::string pageName(int n);
  // Pages kept so far (the number of the newest one, 0 for none).
  int pages() const { return pages_; }

 private:
  bool startPage();
  bool breakPage();

  std::string dir_;
  int pages_ = 0;
  int cuts_ = 0;
  size_t bytes_ = 0;
};

}  // namespace sim
