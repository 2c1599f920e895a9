// Small printing helpers shared by the document classes: one-line blocks in
// the few formats the documents use, amount and time texts.
#pragma once

#include <cstdint>
#include <string>

#include "core/cp866.h"
#include "core/decimal.h"

namespace doctext {

// Font codes.
constexpr uint8_t kBig = 0;    // big: font 0 (with double size where asked)
constexpr uint8_t kSmall = 1;  // small: font 1
constexpr uint8_t kLarge = 2;  // large font

// Flag combinations the documents pass to PrintFormat::setFlags.
extern const uint32_t kLeft;             // alignLeft
extern const uint32_t kCentre;           // alignCenter
extern const uint32_t kCentreBold;       // alignCenter, bold
extern const uint32_t kLeftDouble;       // alignLeft, doubleSize
extern const uint32_t kCentreBoldDouble; // alignCenter, bold, doubleSize

// One single-line block rendered (line feeds stay inside the one line).
std::string line(const std::string& text, uint8_t font, uint32_t flags, bool cut = false);
// A block of several lines: text split at every line feed.
std::string lines(const std::string& text, uint8_t font, uint32_t flags, bool cut = false);

// Plain amount text (1234.50, -0.05).
inline std::string amount(const Decimal& d) { return d.toText('.', 0); }
// Local time as 05.03.2023 14:07:09.
std::string dateTime(uint32_t t);
// Decimal text of an unsigned number.
std::string number(uint64_t n);

}  // namespace doctext
