// The paper of the printer emulator as text (tape.txt) and as a page
// (tape.html). Pure formatting of decoded lines; the emulator appends.
#pragma once

#include <string>
#include <vector>

#include "escpos.h"

namespace sim {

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
