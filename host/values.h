// Value forms the host writes and reads: money in kopecks, quantities as
// FVLN, TLV items, hexadecimal text and local date and time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/coding.h"

namespace frhost {

using coding::Bytes;

// Money: "45", "45.5" or "45.00" (at most two decimals, no sign) to
// kopecks; false for anything else or above INT64_MAX kopecks.
bool parseMoney(const std::string& text, int64_t* kopecks);
// Kopecks to "45.00" (a leading minus for negative amounts).
std::string formatMoney(int64_t kopecks);
// The same for unsigned sums, which may pass INT64_MAX.
std::string formatUnsignedMoney(uint64_t kopecks);

// A number with a fixed number of decimals: "20", "20.5", "20.00" with at
// most maxDecimals decimals, scaled by 10^maxDecimals; false above maxValue.
bool parseFixed(const std::string& text, int maxDecimals, uint64_t maxValue, uint64_t* scaled);

// A quantity as the register carries it: decimal digits after the point
// and the unscaled integer (1.5 is digits 1, mantissa 15).
struct Quantity {
  uint8_t digits = 0;
  uint64_t mantissa = 0;
};
// "2", "1.5", "0.125" (at most 9 decimals, above 0 not required here);
// false for anything else or a mantissa above INT64_MAX.
bool parseQuantity(const std::string& text, Quantity* q);
// "2", "1.5": the value with trailing fraction zeros and the point dropped.
std::string formatQuantity(const Quantity& q);

// Unsigned integers written in decimal or as 0x hexadecimal.
bool parseUnsigned(const std::string& text, uint64_t maxValue, uint64_t* v);

// TLV: tag (2 bytes), length (2 bytes), value; all little-endian.
constexpr size_t kTlvHeaderSize = 2 + 2;
constexpr size_t kTlvMaxValue = 65534;

struct TlvItem {
  uint16_t tag = 0;
  Bytes value;
};

// One encoded item; empty when the value is longer than kTlvMaxValue.
Bytes tlvItem(uint16_t tag, const Bytes& value);
// VLN: little-endian with high zero bytes left out, at least one byte.
Bytes vln(uint64_t v);
// FVLN: the digits byte, then the mantissa as VLN.
Bytes fvln(const Quantity& q);
uint64_t readVln(const Bytes& value);    // up to 8 bytes, longer values read their first 8
bool readFvln(const Bytes& value, Quantity* q);
uint8_t readU8(const Bytes& value);      // 0 unless exactly 1 byte
uint16_t readU16(const Bytes& value);    // 0 unless exactly 2 bytes
uint32_t readU32(const Bytes& value);    // 0 unless exactly 4 bytes
// Items back to back (tag 0 skipped); false when bytes remain that do not
// form an item or no item was found.
bool parseTlvList(const Bytes& bytes, std::vector<TlvItem>* items);

// "0A 1b" or "0a1b" (blanks, ':' and '-' between bytes allowed) to bytes.
bool parseHex(const std::string& text, Bytes* out);
// Bytes as upper-case hexadecimal pairs joined by sep ("" for none).
std::string toHex(const Bytes& bytes, const std::string& sep = " ");

// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight) as local time to
// seconds since the epoch; false when malformed, out of range or below 0.
bool parseLocalTime(const std::string& text, uint32_t* seconds);
// Seconds since the epoch as local "YYYY-MM-DD HH:MM:SS".
std::string formatLocalTime(uint32_t seconds);

// Terminal text (UTF-8) to the line's code page 866; false when a
// character has no place in the code page.
bool utf8ToWire(const std::string& utf8, std::string* cp866Text);
std::string wireToUtf8(const std::string& cp866Text);
// The first character of utf8 that code page 866 lacks, named for a
// message ("'€' (U+20AC)"); empty when every character has its place.
std::string charOutside866(const std::string& utf8);

}  // namespace frhost
