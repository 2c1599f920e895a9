// frctl: reports, control tape, copies and counter records.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {

// Shared tail of the printing commands: sends one request and reports success as the text in what,
// both in the JSON and in the human line. Any code other than kExitOk is returned before a JSON
// value is built, so a failed print never reports "printed". The local Answer is filled even on a
// refusal, which lets the next lines look at the result byte.
int printed(Context& c, uint8_t cmd, const Bytes& data, const std::string& what) {
  Answer a;
  int code = c.callOk(cmd, data, &a);
  // The hint is added only for a refusal with RES_NOT_FOUND. It has to fit every caller, which is
  // why it names a missing document, a missing shift and an empty range together.
  if (code == kExitResult && a.result == RES_NOT_FOUND)
    std::cerr << "frctl: nothing to print: no such document, no shift yet, or no closed shift in that range\n";
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  o.set("printed", what);
  return c.emit(o, what + " printed\n");
}

int cmdXReport(Context& c, const Args&) {
  // The request is the auth bytes followed by one byte that picks the report; 1 is the X report,
  // and cmdReport uses 2 to 6 for the others.
  return printed(c, frhost::CMD_REPORT, c.auth() + Bytes(1, '\1'), "X report");
}

// Builds the request as auth bytes, a report byte from 2 to 6 and, for period and shifts, two
// bounds. Arguments are checked before printed() sends anything, so a usage error never reaches
// the device. The order of the appends is the wire layout and must stay as it is.
int cmdReport(Context& c, const Args& args) {
  const std::string& kind = args.pos[0];
  Bytes data = c.auth();
  // The count includes the kind itself: "period FROM TO" is 3 positions, "gross" is 1. An unknown
  // kind given alone passes this check and is refused in the last branch.
  size_t want = (kind == "period" || kind == "shifts") ? 3 : 1;
  if (args.pos.size() != want) return c.usage("report " + kind + (want == 3 ? " needs two arguments" : " takes no arguments"));
  if (kind == "totals") {
    data.push_back('\2');
  } else if (kind == "gross") {
    data.push_back('\3');
  } else if (kind == "sections") {
    data.push_back('\4');
  } else if (kind == "period") {
    uint32_t from = 0, to = 0;
    if (!frhost::parseLocalTime(args.pos[1], &from)) return c.usage("bad date '" + args.pos[1] + "' (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)");
    // A bare YYYY-MM-DD is 10 characters long, so 86399 seconds are added to its midnight and the
    // range ends at 23:59:59 of that day. A text with a time is longer and is sent as parsed. The
    // comparison with UINT32_MAX keeps the addition from wrapping to a small value.
    if (!frhost::parseLocalTime(args.pos[2], &to)) return c.usage("bad date '" + args.pos[2] + "' (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)");
    // A day given alone reaches to its end.
    if (args.pos[2].size() == 10 && to <= UINT32_MAX - 86399) to += 86399;
    data.push_back('\5');
    data += u32le(from) + u32le(to);
  } else if (kind == "shifts") {
    uint64_t x = 0, y = 0;
    // The limit 0xFFFF makes the casts to uint16_t below lossless; 65536 is refused here instead
    // of turning into shift 0.
    if (!parseNumberArg(args.pos[1], 0xFFFF, &x) || !parseNumberArg(args.pos[2], 0xFFFF, &y))
      return c.usage("shift numbers must be 0 to 65535");
    data.push_back('\6');
    coding::putU16(data, static_cast<uint16_t>(x));
    coding::putU16(data, static_cast<uint16_t>(y));
  } else {
    return c.usage("report kind is totals, gross, sections, period FROM TO or shifts A B: '" + kind + "'");
  }
  return printed(c, frhost::CMD_REPORT, data, kind + " report");
}

// Calls c.call instead of callOk because a refusal can carry data needed here: the last document
// printed whole, from which the operator can resume.
int cmdTape(Context& c, const Args& args) {
  Bytes data = c.auth();
  // Without --from the number is left out of the request altogether, not sent as 0.
  if (args.has("from")) {
    uint64_t n = 0;
    if (!parseNumberArg(args.get("from"), 0xFFFFFFFFu, &n)) return c.usage("--from must be a document number");
    data += u32le(static_cast<uint32_t>(n));
  }
  Answer a;
  int code = c.call(frhost::CMD_CONTROL_TAPE, data, &a);
  if (code != kExitOk) return code;
  if (a.result != RES_OK) {
    code = c.refused(a);
    // Only a 4-byte answer is read as a document number; with any other size just the refusal is
    // shown. For example, 41 gives the hint to continue with --from 42, while 0 means no document
    // came out whole and the command is to be repeated.
    if (a.data.size() == 4) {
      uint32_t last = coding::loadU32(a.data, 0);
      if (last == 0)
        std::cerr << "frctl: no document was printed whole; run 'frctl tape' again when the printer is ready\n";
      else
        std::cerr << "frctl: printed whole up to document " << last << "; continue with 'frctl tape --from "
                  << (last + 1) << "'\n";
    }
    return code;
  }
  JsonValue o = JsonValue::object();
  o.set("printed", "control tape");
  return c.emit(o, "control tape printed\n");
}

int cmdCopy(Context& c, const Args& args) {
  uint64_t n = 0;
  // The upper limit matches the 4-byte field, so the cast in the request keeps the whole number.
  if (!parseNumberArg(args.pos[0], 0xFFFFFFFFu, &n)) return c.usage("N must be a document number: '" + args.pos[0] + "'");
  return printed(c, frhost::CMD_COPY_DOCUMENT, c.auth() + u32le(static_cast<uint32_t>(n)),
                 "copy of document " + std::to_string(n));
}

// Turns a decoded record into JSON with the sums formatted as money text. The drawer field is
// present only when the record has one, and tax arrays only when withTax is set, so readers must
// treat both as optional.
JsonValue countersJson(const frhost::Counters& k, bool withTax) {
  JsonValue o = JsonValue::object();
  o.set("shifts", static_cast<unsigned>(k.shifts));
  o.set("receipts", k.receipts);
  o.set("deposits", static_cast<unsigned>(k.deposits));
  o.set("deposit-sum", moneyU(k.depositSum));
  o.set("payouts", static_cast<unsigned>(k.payouts));
  o.set("payout-sum", moneyU(k.payoutSum));
  if (k.hasDrawer) o.set("cash-in-drawer", moneyU(k.cashInDrawer));
  JsonValue ops = JsonValue::object();
  for (unsigned t = 0; t < 4; ++t) {
    JsonValue b = JsonValue::object();
    b.set("count", k.op[t].count);
    b.set("total", moneyU(k.op[t].total));
    b.set("cash", moneyU(k.op[t].cash));
    b.set("card", moneyU(k.op[t].electronic));
    if (withTax) {
      JsonValue tax = JsonValue::array();
      // Tax sums have no keys here: array index 0 is the one countersText prints as "tax 1", and
      // index 4 is "tax 5".
      for (int i = 0; i < 5; ++i) tax.push(moneyU(k.op[t].tax[i]));
      b.set("tax", tax);
    }
    ops.set(frhost::operationTypeName(t), b);
  }
  o.set("operations", ops);
  return o;
}

// firstLabel must come padded to 18 characters like the labels below it, or the first number falls
// out of line.
std::string countersText(const frhost::Counters& k, const std::string& firstLabel, bool withTax) {
  std::string h;
  h += firstLabel + std::to_string(k.shifts) + "\n";
  h += "receipts          " + std::to_string(k.receipts) + "\n";
  h += "deposits          " + std::to_string(k.deposits) + "  sum " + moneyU(k.depositSum) + "\n";
  h += "payouts           " + std::to_string(k.payouts) + "  sum " + moneyU(k.payoutSum) + "\n";
  if (k.hasDrawer) h += "cash in drawer    " + moneyU(k.cashInDrawer) + "\n";
  // The widths 16, 8, 14, 14 and 14 are repeated in the row loop below; change both together or
  // the columns shift.
  h += "\n" + pad("operation", 16, false) + pad("count", 8, true) + pad("total", 14, true) + pad("cash", 14, true) +
       pad("card", 14, true) + "\n";
  for (unsigned t = 0; t < 4; ++t)
    h += pad(frhost::operationTypeName(t), 16, false) + pad(std::to_string(k.op[t].count), 8, true) +
         pad(moneyU(k.op[t].total), 14, true) + pad(moneyU(k.op[t].cash), 14, true) +
         pad(moneyU(k.op[t].electronic), 14, true) + "\n";
  if (withTax) {
    h += "\n" + pad("tax sums", 16, false);
    for (int i = 1; i <= 5; ++i) h += pad("tax " + std::to_string(i), 12, true);
    h += "\n";
    for (unsigned t = 0; t < 4; ++t) {
      h += pad(frhost::operationTypeName(t), 16, false);
      for (int i = 0; i < 5; ++i) h += pad(moneyU(k.op[t].tax[i]), 12, true);
      h += "\n";
    }
  }
  return h;
}

// The kind picks the command, the decoder and the label. The request has no payload, so unlike the
// reports it carries no auth bytes.
int cmdCounters(Context& c, const Args& args) {
  const std::string& kind = args.pos[0];
  uint8_t cmd = 0;
  if (kind == "shift") cmd = frhost::CMD_READ_SHIFT_COUNTERS;
  else if (kind == "registration") cmd = frhost::CMD_READ_REGISTRATION_COUNTERS;
  else if (kind == "gross") cmd = frhost::CMD_READ_GROSS_TOTALS;
  else if (kind == "sections") cmd = frhost::CMD_READ_SECTION_TOTALS;
  else return c.usage("counters kind is shift, registration, gross or sections: '" + kind + "'");
  Answer a;
  int code = c.callOk(cmd, Bytes(), &a);
  if (code != kExitOk) return code;
  if (kind == "sections") {
    // The sums are indexed by operation type first and section second, while the output has one
    // row per section; the loops below therefore run over s outside and t inside.
    uint64_t sums[4][frhost::kSectionCount];
    if (!frhost::decodeSectionTotals(a.data, sums)) return c.lineFailure("section totals of unexpected size " + std::to_string(a.data.size()));
    JsonValue o = JsonValue::object();
    std::string h = pad("section", 9, false);
    for (unsigned t = 0; t < 4; ++t) h += pad(frhost::operationTypeName(t), 16, true);
    h += "\n";
    bool any = false;
    for (size_t s = 0; s < frhost::kSectionCount; ++s) {
      JsonValue row = JsonValue::object();
      bool nonZero = false;
      std::string line = pad(std::to_string(s + 1), 9, false);
      for (unsigned t = 0; t < 4; ++t) {
        row.set(frhost::operationTypeName(t), moneyU(sums[t][s]));
        line += pad(moneyU(sums[t][s]), 16, true);
        nonZero = nonZero || sums[t][s] != 0;
      }
      o.set(std::to_string(s + 1), row);
      // The text table skips sections whose four sums are all zero, but the JSON above keeps every
      // section. Numbers shown are s + 1, so index 0 is section 1.
      if (nonZero) {
        h += line + "\n";
        any = true;
      }
    }
    if (!any) h += "(no sums in this shift)\n";
    return c.emit(o, h);
  }
  frhost::Counters k;
  bool gross = kind == "gross";
  // Gross totals have their own decoder, and the same flag turns the tax part off in both outputs.
  // A size mismatch is a line failure, so a half-filled record is not shown.
  if (!(gross ? frhost::decodeGrossTotals(a.data, &k) : frhost::decodeCycleCounters(a.data, &k)))
    return c.lineFailure("counter record of unexpected size " + std::to_string(a.data.size()));
  // Each label is 18 characters wide to line up with the rows in countersText.
  std::string label = kind == "shift" ? "shift             " : kind == "registration" ? "shifts since reg. " : "last shift        ";
  return c.emit(countersJson(k, !gross), countersText(k, label, !gross));
}

}  // namespace frctl
