// frctl: helpers shared by the subcommand families.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {

// Gives the next step for results the user can act on, and null for the others, for which
// refused() prints no hint line. RES_PRINTER_PAPER has no entry because refused() asks
// paperCause() about it instead.
const char* hintFor(int32_t result) {
  switch (result) {
    case RES_NO_MODEL_DATA: return "the factory number is not set: frctl set-serial DIGITS";
    case RES_NO_REGISTRATION: return "the register is not fiscalized: frctl fiscalize ...";
    case RES_SHIFT_CLOSED: return "open a shift first: frctl open-shift";
    case RES_SHIFT_OPEN: return "close the shift first: frctl close-shift";
    case RES_DOCUMENT_OPEN: return "another document is open: frctl doc-state, frctl cancel";
    case RES_NO_DOCUMENT: return "no document is open";
    case RES_AUTH_FAILED: return "check --cashier and --password";
    case RES_PRINTER_NO_ANSWER:
      return "the printer does not answer: is it switched on? (fiscal-sim: the panel's 'paper ok', or "
             "'ok' in DIR/printer/paper)";
    default: return nullptr;
  }
}

std::string Context::timeoutMessage() const {
  // Whole seconds are shown as seconds: 10000 gives "10 s", while 1500 stays "1500 ms".
  const std::string waited = timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                                   : std::to_string(timeoutMs) + " ms";
  return "no answer from " + lineName() + " within " + waited +
         ". The register may still be working on the command: 'frctl resend' fetches its answer"
         " once it is done. Do not send a document again before you know whether it was"
         " stored: 'frctl retry' completes the last document exactly once, also after the"
         " register restarted; --timeout waits longer.";
}

// Points out an unknown word in the simulated printer's paper file. It applies only when tcpPort
// is negative and the port path ends in "/host": for /tmp/sim/host it reads the first line of
// /tmp/sim/printer/paper. An empty result means there is nothing to tell, also when the file
// cannot be read.
std::string Context::paperFileNote() const {
  const std::string tail = "/host";
  // The size test comes before the subtraction, which would wrap for a port shorter than the tail.
  // A port of just "/host" is turned away too, as it names no directory.
  if (tcpPort >= 0 || port.size() <= tail.size() || port.compare(port.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  const std::string file = port.substr(0, port.size() - tail.size()) + "/printer/paper";
  std::ifstream in(file);
  std::string value;
  if (!in || !std::getline(in, value)) return "";
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  // Trailing spaces and carriage returns are gone by now, so "ok " counts as ok. The comparison is
  // case-sensitive, so "OK" gets the note.
  if (value.empty() || value == "ok" || value == "near-end" || value == "out" || value == "off") return "";
  return file + " holds '" + value + "', which the simulated printer takes as ok (it knows ok, near-end, out, off)";
}

// Why the printer refused: out of paper (near end still prints), or the
// paper is back already. Asks the register's status, which asks the printer.
std::string paperCause(Context& c) {
  Answer s;
  frhost::StatusAnswer st;
  if (c.call(frhost::CMD_READ_STATUS, Bytes(), &s) != kExitOk || s.result != RES_OK ||
      !frhost::decodeStatusAnswer(s.data, &st))
    return "the printer reports no paper";
  // Tested before the near-end bit, so out of paper wins when both are set.
  if (st.status.flags & 0x4000)
    return "the printer is out of paper (near end would still print): put in paper (fiscal-sim: the panel's "
           "'paper ok', or 'ok' in DIR/printer/paper) and try again";
  if (st.status.flags & 0x2000)
    return "the paper is near its end now, which still prints: try again (and put in a new roll soon)";
  return "the printer has paper again: try again";
}

// Reports a refusal and returns kExitResult for the caller to pass on. With json set, one object
// goes to stdout; the readable lines go to stderr in both modes, so a script can parse stdout
// alone. Paper trouble sends a status query, so the line must still be usable here.
int Context::refused(const Answer& a) {
  const ResultInfo* info = resultInfo(a.result);
  std::string name = info ? info->name : "unknown result";
  std::string meaning = info ? info->meaning : "not a result code of this register";
  // Only a payload of exactly two bytes is read as the missing tag; with another length the result
  // is reported without one.
  bool hasTag = a.result == RES_TAG_MISSING && a.data.size() == 2;
  uint16_t missing = hasTag ? coding::loadU16(a.data, 0) : 0;
  if (json) {
    JsonValue o = JsonValue::object();
    o.set("ok", false);
    o.set("result", static_cast<int>(a.result));
    o.set("name", name);
    o.set("meaning", meaning);
    if (hasTag) o.set("missing-tag", static_cast<unsigned>(missing));
    if (!a.data.empty()) o.set("data", frhost::toHex(a.data, ""));
    std::cout << o.dump() << "\n";
  }
  std::cerr << "frctl: the register answered " << a.result << " " << name << ": " << meaning << "\n";
  if (hasTag) {
    std::string tn = frhost::tagName(missing);
    std::cerr << "frctl: missing item: tag " << missing << (tn.empty() ? "" : " (" + tn + ")") << "\n";
  }
  if (const char* h = hintFor(a.result)) std::cerr << "frctl: " << h << "\n";
  if (a.result == RES_PRINTER_PAPER) std::cerr << "frctl: " << paperCause(*this) << "\n";
  if (a.result == RES_PRINTER_PAPER || a.result == RES_PRINTER_NO_ANSWER) {
    const std::string note = paperFileNote();
    if (!note.empty()) std::cerr << "frctl: " << note << "\n";
  }
  return kExitResult;
}

bool parseNumberArg(const std::string& text, uint64_t max, uint64_t* v) {
  return frhost::parseUnsigned(text, max, v);
}

std::string money(int64_t k) { return frhost::formatMoney(k); }
std::string moneyU(uint64_t k) { return frhost::formatUnsignedMoney(k); }
// Time 0 means no time and shows as a dash, not as a date in 1970.
std::string timeText(uint32_t t) { return t == 0 ? "-" : frhost::formatLocalTime(t); }
std::string utf8(const std::string& wire) { return frhost::wireToUtf8(wire); }

Bytes u32le(uint32_t v) {
  Bytes b;
  coding::putU32(b, v);
  return b;
}
Bytes u64le(uint64_t v) {
  Bytes b;
  coding::putU64(b, v);
  return b;
}

// Returns kExitOk with the amount in *k, or the exit code of usage(), which the caller must return
// without using *k.
int needMoney(Context& c, const std::string& text, const char* what, int64_t* k) {
  if (!frhost::parseMoney(text, k)) return c.usage(std::string("bad ") + what + " '" + text + "' (write money as 45.00)");
  return kExitOk;
}

Bytes documentOpenData(const Context& c) { return c.auth(); }

// A receipt's payment out of range: a card payment above the total is the
// usual cause (the card pays at most the total). Asks the open receipt's
// total before it is cancelled.
void explainPayment(Context& c, const Bytes& payment) {
  if (payment.size() != 16) return;
  // The card amount is the second eight bytes of the 16-byte payment.
  const uint64_t card = coding::loadU64(payment, 8);
  Answer a;
  frhost::DocumentState st;
  // The tests run left to right: a zero card amount sends no command, and st is read only after it
  // was decoded.
  if (card == 0 || c.call(frhost::CMD_DOCUMENT_STATE, Bytes(), &a) != kExitOk || a.result != RES_OK ||
      !frhost::decodeDocumentState(a.data, &st) || !st.isReceipt)
    return;
  // The sign is tested before the cast, since a negative total would turn into a huge unsigned
  // number. A card payment of 50.00 against a total of 45.00 gets the message; one of exactly
  // 45.00 does not.
  if (st.total >= 0 && card > static_cast<uint64_t>(st.total))
    std::cerr << "frctl: the card payment " << moneyU(card) << " is above the receipt's total " << money(st.total)
              << ": a card pays at most the total (pay the rest with --cash)\n";
}

namespace {

// The number of the register's last stored document, from its status.
bool lastDocumentNumber(Context& c, uint32_t* n) {
  // *n is written only on success, so a caller must check the result before comparing numbers.
  Answer a;
  frhost::StatusAnswer s;
  if (c.call(frhost::CMD_READ_STATUS, Bytes(), &a) != kExitOk || a.result != RES_OK ||
      !frhost::decodeStatusAnswer(a.data, &s))
    return false;
  *n = s.status.lastDocNumber;
  return true;
}

// A closing answered with a result, while the document was stored under
// number n: it stands, numbered and printed; the register completes its
// store (counters, journals) with its next store or at its next start.
int storedPending(Context& c, const Answer& close, uint32_t n) {
  // Returns kExitOk despite the result code, so that a calling script does not take the document
  // as failed and repeat it. The code stays visible on stderr, and in JSON as "result" beside "ok"
  // true.
  const ResultInfo* info = resultInfo(close.result);
  std::cerr << "frctl: the register answered " << close.result << " "
            << (info ? info->name : "unknown result")
            << ", but the document is stored and printed; do not make it again\n";
  if (c.json) {
    JsonValue data = JsonValue::object();
    data.set("document", n);
    data.set("completion", "pending");
    JsonValue o = JsonValue::object();
    o.set("ok", true);
    o.set("result", static_cast<int>(close.result));
    o.set("data", data);
    std::cout << o.dump() << "\n";
  } else {
    std::cout << "stored as document " << n << ", completion pending\n";
  }
  return kExitOk;
}

}  // namespace

// Opens a document, adds the items in order and closes it. A refusal after the opening is reported
// first and the document cancelled afterwards, because the report may still query the open
// document. A line failure returns at once without cancelling, since the register may have carried
// out the command whose answer was lost. closeAnswer is passed on only to the closing command, so
// it says nothing when an earlier step fails.
int runDocument(Context& c, uint8_t openCmd, const Bytes& openData, const std::vector<Bytes>& items,
                uint8_t closeCmd, const Bytes& closeData, Answer* closeAnswer) {
  Answer a;
  int code = c.callOk(openCmd, openData, &a);
  if (code != kExitOk) return code;
  // Best effort: the message appears only when the register confirms, and a failed cancel leaves
  // the exit code already chosen.
  auto cancel = [&]() {
    Answer ignored;
    if (c.call(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &ignored) == kExitOk && ignored.result == RES_OK)
      std::cerr << "frctl: the document was cancelled\n";
  };
  for (size_t i = 0; i < items.size(); ++i) {
    code = c.call(frhost::CMD_ADD_ITEM, items[i], &a);
    // Checked before a.result, because after a line failure there is no answer to this item to
    // judge.
    if (code == kExitLine) return code;
    if (a.result != RES_OK) {
      std::cerr << "frctl: item " << (i + 1) << " refused\n";
      code = c.refused(a);
      cancel();
      return code;
    }
  }
  // The number before the closing: a closing that answers other than 0
  // may still have stored the document (a write after its index entry
  // failed), which then must not be cancelled or made again.
  uint32_t before = 0;
  // If this query fails, a refused closing is handled as a plain refusal, as there is no number to
  // compare with.
  const bool knownBefore = lastDocumentNumber(c, &before);
  // The closing's id and bytes are kept first: 'frctl retry' sends them
  // again after a lost answer, and the register answers from its record.
  // (A fiscalization preview stores nothing: nothing to retry.)
  LastDocument last;
  last.subcommand = c.sub ? c.sub->name : "";
  last.command = closeCmd;
  last.id = c.client->freshId();
  last.data = closeData;
  // Saving after the call would leave nothing to retry if the program were stopped while waiting.
  if (closeCmd != frhost::CMD_FISCALIZATION_PREVIEW) saveLastDocument(c, last);
  // The id sent must be the one just saved; with a fresh id the register could not match a retry
  // to its record.
  code = c.callWithId(closeCmd, last.id, closeData, closeAnswer);
  // The closing may have gone through, so nothing is cancelled and the saved record stays for a
  // retry.
  if (code == kExitLine) return code;
  if (closeAnswer->result != RES_OK) {
    uint32_t after = 0;
    Answer state;
    // Two signs together show that the document was stored: the last number rose and no document
    // is open. With 41 before and 42 after, document 42 is reported as pending; with 41 after, the
    // closing was simply refused and the state query is not sent.
    if (knownBefore && lastDocumentNumber(c, &after) && after > before &&
        c.call(frhost::CMD_DOCUMENT_STATE, Bytes(), &state) == kExitOk &&
        state.result == RES_NO_DOCUMENT)
      return storedPending(c, *closeAnswer, after);
    code = c.refused(*closeAnswer);
    if (closeCmd == frhost::CMD_CLOSE_RECEIPT && closeAnswer->result == RES_AMOUNT_OUT_OF_RANGE)
      explainPayment(c, closeData);
    cancel();
    return code;
  }
  return kExitOk;
}

// Data that does not decode appears as hex under "raw" and nothing else, so a reader of the JSON
// must not count on "document". The shift, receipt and drawer fields are present only when the
// decoded answer carries them.
JsonValue closeAnswerJson(const Answer& a) {
  JsonValue o = JsonValue::object();
  frhost::CloseAnswer ca;
  if (!frhost::decodeCloseAnswer(a.data, &ca)) {
    o.set("raw", frhost::toHex(a.data, ""));
    return o;
  }
  o.set("document", ca.docNumber);
  o.set("fiscal-sign", ca.fiscalSign);
  o.set("time", timeText(ca.dateTime));
  if (ca.hasShift) o.set("shift", static_cast<unsigned>(ca.shiftNumber));
  if (ca.isReceipt) {
    o.set("receipt", static_cast<unsigned>(ca.receiptNumber));
    o.set("total", money(ca.total));
    o.set("change", money(ca.change));
  }
  if (ca.hasDrawer) o.set("cash-in-drawer", moneyU(ca.cashInDrawer));
  return o;
}

// Shows any answer, good or refused, on stdout without hints; only the exit code tells the two
// apart for the shell.
int showAnswer(Context& c, const Answer& ans) {
  const ResultInfo* info = resultInfo(ans.result);
  char idText[16];
  // Eight digits with leading zeros, so id 255 shows as 0x000000FF; the JSON form gives the plain
  // number instead.
  std::snprintf(idText, sizeof idText, "0x%08X", ans.id);
  if (c.json) {
    JsonValue o = JsonValue::object();
    o.set("ok", ans.result == RES_OK);
    o.set("result", static_cast<int>(ans.result));
    o.set("name", info ? info->name : "unknown");
    o.set("id", ans.id);
    o.set("data", frhost::toHex(ans.data, ""));
    std::cout << o.dump() << "\n";
  } else {
    std::cout << "result: " << ans.result << " " << (info ? info->name : "unknown") << " ("
              << (info ? info->meaning : "not a result code of this register") << ")\n"
              << "id: " << idText << "\n"
              << "data: " << (ans.data.empty() ? "(none)" : frhost::toHex(ans.data)) << " (" << ans.data.size()
              << " bytes)\n";
  }
  return ans.result == RES_OK ? kExitOk : kExitResult;
}

std::string pad(const std::string& s, size_t w, bool right) {
  // Text already as wide as w is returned whole, never cut, which also keeps w - s.size() below
  // from wrapping. Width is counted in bytes: "12" at width 5 gets three spaces, in front when
  // right is set.
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

int wireText(Context& c, const std::string& text, size_t max, const char* what, std::string* out) {
  if (!frhost::utf8ToWire(text, out))
    return c.usage(std::string(what) + " holds a character outside code page 866: " + frhost::charOutside866(text));
  // Measured after the conversion, when each character takes one byte, so ten Cyrillic letters
  // count as 10 and not as their 20 UTF-8 bytes. *out already holds the long text at this point,
  // so it must not be used after an error.
  if (out->size() > max) return c.usage(std::string(what) + " is longer than " + std::to_string(max) + " characters");
  return kExitOk;
}

}  // namespace frctl
