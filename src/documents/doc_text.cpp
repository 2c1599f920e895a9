/*
 * Turns text plus a font and flags into rendered printer blocks, and times and numbers into text,
 * so that the document classes need not handle PrintFormat themselves. Nothing is kept between
 * calls.
 */
#include "documents/doc_text.h"

#include "core/system.h"
#include "printer/print_format.h"

namespace doctext {

const uint32_t kLeft = PrintFormat::kAlignLeft;
const uint32_t kCentre = PrintFormat::kAlignCenter;
// Flags are single bits joined with OR, so alignment and style combine in one value.
const uint32_t kCentreBold = PrintFormat::kAlignCenter | PrintFormat::kBold;
const uint32_t kLeftDouble = PrintFormat::kAlignLeft | PrintFormat::kDoubleSize;
const uint32_t kCentreBoldDouble =
    PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize;

namespace {
PrintFormat format(uint8_t font, uint32_t flags) {
  PrintFormat f;
  f.setFont(font);
  f.setFlags(flags);
  return f;
}
}  // namespace

std::string line(const std::string& text, uint8_t font, uint32_t flags, bool cut) {
  return PrintBlock(text, format(font, flags)).render(cut);
}

std::string lines(const std::string& text, uint8_t font, uint32_t flags, bool cut) {
  // The text goes in through addText, which splits it at line feeds; the constructor used by
  // line() keeps it whole.
  PrintBlock b;
  b.setFormat(format(font, flags));
  b.addText(text);
  return b.render(cut);
}

// Day first and zero-padded, so the text is 19 characters wide for four-digit years.
std::string dateTime(uint32_t t) { return formatTime(t, "%d.%m.%Y %H:%M:%S"); }

std::string number(uint64_t n) { return std::to_string(n); }

}  // namespace doctext
