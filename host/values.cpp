/*
 * Converts between the text people type or read and the byte forms used on the wire. The parse
 * functions check the whole input and, apart from parseTlvList, write their result only on
 * success, so the caller's variable keeps its old value after false. Amounts and quantities are
 * parsed as scaled integers, without floating point, and share appendDigit as their overflow
 * check. The TLV functions lean on Tlv, TlvList and Decimal from core.
 */
#include "values.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "core/cp866.h"
#include "core/decimal.h"
#include "core/tlv.h"

namespace frhost {
namespace {

// Unsigned so that it can serve as a limit for appendDigit; a value that passes it converts to
// int64_t unchanged.
constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// v * 10 + d, false when it would pass limit.
bool appendDigit(uint64_t* v, unsigned d, uint64_t limit) {
  // Tested before multiplying, so nothing wraps. With limit 255 and v 25, digit 5 passes as (255 -
  // 5) / 10 is 25, but digit 6 gives 24 and is refused. The d > limit test comes first because
  // limit - d would wrap otherwise.
  if (d > limit || *v > (limit - d) / 10) return false;
  *v = *v * 10 + d;
  return true;
}

// Splits "123.45" into integer and fraction digits; false when the text is
// not plain digits with at most one point and at least one integer digit.
bool splitDecimal(const std::string& text, std::string* whole, std::string* frac) {
  // Only the first point splits: "1.2.3" leaves "2.3" as the fraction, which then fails the digit
  // check. Both outputs are written even when the result is false.
  size_t dot = text.find('.');
  *whole = text.substr(0, dot);
  *frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if (whole->empty()) return false;
  if (dot != std::string::npos && frac->empty()) return false;
  for (char c : *whole)
    if (!isDigit(c)) return false;
  for (char c : *frac)
    if (!isDigit(c)) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Pads the fraction to maxDecimals and reads all digits as one integer: "45.5" with two decimals
// becomes "4550". Surplus decimals are refused rather than rounded, even when they are zeros, as
// in "20.000".
bool parseFixed(const std::string& text, int maxDecimals, uint64_t maxValue, uint64_t* scaled) {
  std::string whole, frac;
  if (!splitDecimal(text, &whole, &frac)) return false;
  if (static_cast<int>(frac.size()) > maxDecimals) return false;
  while (static_cast<int>(frac.size()) < maxDecimals) frac.push_back('0');
  uint64_t v = 0;
  for (char c : whole + frac)
    if (!appendDigit(&v, static_cast<unsigned>(c - '0'), maxValue)) return false;
  *scaled = v;
  return true;
}

bool parseMoney(const std::string& text, int64_t* kopecks) {
  uint64_t v = 0;
  if (!parseFixed(text, 2, kInt64Max, &v)) return false;
  *kopecks = static_cast<int64_t>(v);
  return true;
}

std::string formatMoney(int64_t kopecks) {
  // Magnitude as unsigned so that INT64_MIN needs no negation.
  uint64_t m = kopecks < 0 ? 0 - static_cast<uint64_t>(kopecks) : static_cast<uint64_t>(kopecks);
  return (kopecks < 0 ? "-" : "") + formatUnsignedMoney(m);
}

// The remainder is padded to two digits, so 4507 gives "45.07" and 5 gives "0.05".
std::string formatUnsignedMoney(uint64_t kopecks) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(kopecks / 100),
                static_cast<unsigned long long>(kopecks % 100));
  return buf;
}

// Unlike parseFixed it doesn't pad: the decimals typed are kept as the scale, so "1.50" is digits
// 2, mantissa 150, and "1.5" is digits 1, mantissa 15.
bool parseQuantity(const std::string& text, Quantity* q) {
  std::string whole, frac;
  if (!splitDecimal(text, &whole, &frac)) return false;
  if (frac.size() > 9) return false;
  uint64_t v = 0;
  for (char c : whole + frac)
    if (!appendDigit(&v, static_cast<unsigned>(c - '0'), kInt64Max)) return false;
  q->digits = static_cast<uint8_t>(frac.size());
  q->mantissa = v;
  return true;
}

// Leading zeros are added until a digit stands before the point: digits 3, mantissa 125 goes
// "125", "0125", "0.125". Zeros are then trimmed after the point only, which is why whole numbers
// return early: 20 must not become 2.
std::string formatQuantity(const Quantity& q) {
  std::string digits = std::to_string(q.mantissa);
  if (q.digits == 0) return digits;
  while (digits.size() <= q.digits) digits.insert(digits.begin(), '0');
  std::string text = digits.substr(0, digits.size() - q.digits) + "." +
                     digits.substr(digits.size() - q.digits);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

bool parseUnsigned(const std::string& text, uint64_t maxValue, uint64_t* v) {
  if (text.empty()) return false;
  uint64_t r = 0;
  // A bare "0x" is too short for this branch and fails in the decimal one on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (size_t i = 2; i < text.size(); ++i) {
      int h = hexValue(text[i]);
      // The appendDigit check in base 16. With maxValue 255, "0xFF" passes since 15 is not above
      // (255 - 15) / 16, while "0x100" stops at its last digit, 16 being above 15.
      if (h < 0 || static_cast<unsigned>(h) > maxValue || r > (maxValue - static_cast<unsigned>(h)) / 16)
        return false;
      r = r * 16 + static_cast<unsigned>(h);
    }
  } else {
    for (char c : text)
      if (!isDigit(c) || !appendDigit(&r, static_cast<unsigned>(c - '0'), maxValue)) return false;
  }
  *v = r;
  return true;
}

Bytes tlvItem(uint16_t tag, const Bytes& value) {
  // An empty result can't be confused with an item that has an empty value, as that still carries
  // its header.
  if (value.size() > kTlvMaxValue) return Bytes();
  return Tlv(tag, value).encode();
}

Bytes vln(uint64_t v) {
  Tlv t;
  t.setVln(v);
  return t.value();
}

// 1.5, held as digits 1 and mantissa 15, becomes the two bytes 01 0F.
Bytes fvln(const Quantity& q) {
  Decimal d(1u, q.mantissa);
  d.setDigits(q.digits);
  Tlv t;
  t.setFvln(d);
  return t.value();
}

uint64_t readVln(const Bytes& value) { return Tlv(1, value).toVln(); }

bool readFvln(const Bytes& value, Quantity* q) {
  // Holds the scale to the same limit of 9 as parseQuantity; q is left untouched on refusal.
  if (value.empty() || static_cast<uint8_t>(value[0]) > 9) return false;
  q->digits = static_cast<uint8_t>(value[0]);
  q->mantissa = readVln(value.substr(1));
  return true;
}

// In these three readers 0 stands for a zero value as well as a wrong length, so a caller that
// must tell them apart has to check the size.
uint8_t readU8(const Bytes& value) { return value.size() == 1 ? coding::loadU8(value, 0) : 0; }
uint16_t readU16(const Bytes& value) { return value.size() == 2 ? coding::loadU16(value, 0) : 0; }
uint32_t readU32(const Bytes& value) { return value.size() == 4 ? coding::loadU32(value, 0) : 0; }

bool parseTlvList(const Bytes& bytes, std::vector<TlvItem>* items) {
  bool ok = false;
  TlvList list = TlvList::decode(bytes, &ok);
  // Items are added to what the vector already holds, and those that decode returned are added
  // even when the result is false.
  for (const Tlv& t : list) items->push_back(TlvItem{t.tag(), t.value()});
  return ok;
}

bool parseHex(const std::string& text, Bytes* out) {
  Bytes r;
  // The first digit of an unfinished pair, or -1 between bytes. Text without digits is accepted
  // and gives no bytes.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == '\t') {
      if (high >= 0) return false;  // a lone digit before a separator
      continue;
    }
    int h = hexValue(c);
    if (h < 0) return false;
    if (high < 0) {
      high = h;
    } else {
      r.push_back(static_cast<char>(high * 16 + h));
      high = -1;
    }
  }
  if (high >= 0) return false;
  *out = r;
  return true;
}

std::string toHex(const Bytes& bytes, const std::string& sep) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += sep;
    // char may be signed, and a negative value would give a wrong index after the shift.
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

bool parseLocalTime(const std::string& text, uint32_t* seconds) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail;
  // The tail catches trailing text: one more character makes n 7, which is refused. A bare date
  // gives n 3 and must be exactly 10 characters long, so "2024-1-5" fails.
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  bool dateOnly = n == 3 && text.size() == 10;
  if (n != 6 && !dateOnly) return false;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
      mi < 0 || s < 0)
    return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime normalises 31 February into March: refuse dates that moved.
  if (t < 0 || t > static_cast<std::time_t>(UINT32_MAX) || tm.tm_mday != d || tm.tm_mon != mo - 1)
    return false;
  *seconds = static_cast<uint32_t>(t);
  return true;
}

std::string formatLocalTime(uint32_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Fills the local tm instead of a buffer shared by the process, which matters because the panel
  // calls this from its server threads.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool utf8ToWire(const std::string& utf8, std::string* cp866Text) {
  // A '?' typed by the user survives the comparison, since it comes back as itself.
  std::string wire = cp866::fromUtf8(utf8);
  // Characters outside the code page come back as '?': compare the round trip.
  if (cp866::toUtf8(wire) != utf8) return false;
  *cp866Text = wire;
  return true;
}

std::string wireToUtf8(const std::string& cp866Text) { return cp866::toUtf8(cp866Text); }

std::string charOutside866(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // The character's length comes from the leading bits of its first byte. A byte that can't
    // start a character is taken alone, so the loop moves on even through malformed text.
    const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    const std::string one = utf8.substr(i, n);
    std::string wire;
    if (!utf8ToWire(one, &wire)) {
      // The mask keeps the payload bits of the lead byte and each further byte adds six: E2 82 AC
      // gives 2, then 0x82, then 0x20AC.
      uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
      for (size_t k = 1; k < one.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      return "'" + one + "' (" + code + ")";
    }
    i += n;
  }
  return "";
}

}  // namespace frhost
