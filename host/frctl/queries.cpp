// frctl: queries and the low-level requests.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {

// Does not go through Context::call, because this is no command with data but the client's own
// resendLast(). Whatever result the register gives goes to showAnswer, without the explanation
// that refused() adds for other commands.
int cmdResend(Context& c, const Args&) {
  int code = kExitOk;
  if (!c.open(&code)) return code;
  Answer ans;
  frhost::LinkStatus s = c.client->resendLast(&ans);
  if (s == frhost::LinkStatus::kNoAnswer)
    return c.lineFailure("no answer from " + c.lineName() + " within " + std::to_string(c.timeoutMs) + " ms");
  if (s != frhost::LinkStatus::kOk) return c.lineFailure("the line " + c.lineName() + " failed");
  return showAnswer(c, ans);
}

// Sends the bytes as typed: no authorisation is put in front, so a command that needs it must have
// it in HEX. The arguments are checked before the line is opened, so a typing error sends nothing.
int cmdRaw(Context& c, const Args& a) {
  uint64_t cmd = 0;
  if (!parseNumberArg(a.pos[0], 255, &cmd)) return c.usage("CMD must be 0 to 255 (or 0x00 to 0xFF): '" + a.pos[0] + "'");
  Bytes data;
  if (a.pos.size() > 1 && !frhost::parseHex(a.pos[1], &data)) return c.usage("HEX must be pairs of hexadecimal digits: '" + a.pos[1] + "'");
  // Tested here because further down any status but success and silence is reported as a failed
  // line, which would hide that the request was too long.
  if (data.size() > frhost::kRequestDataMax)
    return c.usage("at most " + std::to_string(frhost::kRequestDataMax) + " data bytes fit in a request");
  uint64_t id = 0;
  // Kept apart from the number, since 0 is a valid id to send and cannot stand for 'not given'.
  bool ownId = a.has("id");
  if (ownId && !parseNumberArg(a.get("id"), 0xFFFFFFFFu, &id)) return c.usage("--id must be a 32-bit number");
  int code = kExitOk;
  if (!c.open(&code)) return code;
  Answer ans;
  frhost::LinkStatus s = ownId ? c.client->requestWithId(static_cast<uint8_t>(cmd), static_cast<uint32_t>(id), data, &ans)
                               : c.client->request(static_cast<uint8_t>(cmd), data, &ans);
  if (s == frhost::LinkStatus::kNoAnswer)
    return c.lineFailure("no answer from " + c.lineName() + " within " + std::to_string(c.timeoutMs) + " ms");
  if (s != frhost::LinkStatus::kOk) return c.lineFailure("the line " + c.lineName() + " failed");
  return showAnswer(c, ans);
}

// A register without a factory number answers its status with 13: say
// what can be known and what comes next instead of failing.
int newRegisterStatus(Context& c) {
  Answer v;
  // Stays empty when the register refuses the version or sends other than three bytes; the
  // firmware is then missing from the output. call() is used and not callOk(), which would report
  // the refusal as an error.
  std::string firmware;
  if (c.call(frhost::CMD_READ_VERSION, Bytes(), &v) == kExitOk && v.result == RES_OK && v.data.size() == 3)
    firmware = frhost::versionText(v.data);
  const char* next = "frctl set-serial DIGITS (the 10-digit factory number), then frctl fiscalize ...";
  JsonValue o = JsonValue::object();
  o.set("factory-number-set", false);
  if (!firmware.empty()) o.set("firmware", firmware);
  o.set("next", next);
  if (c.json) return c.emit(o);
  std::string h;
  h += "register            a new one: factory number not set\n";
  if (!firmware.empty()) h += "firmware            " + firmware + "\n";
  h += "next step           " + std::string(next) + "\n";
  // emit() gives exit status 0: a register that is merely not set up yet does not count as a
  // failure.
  return c.emit(o, h);
}

int cmdStatus(Context& c, const Args&) {
  Answer a;
  // call() and not callOk(), which would hand result 13 to refused() before the test for a new
  // register could see it.
  int code = c.call(frhost::CMD_READ_STATUS, Bytes(), &a);
  if (code != kExitOk) return code;
  if (a.result == RES_NO_MODEL_DATA) return newRegisterStatus(c);
  if (a.result != RES_OK) return c.refused(a);
  frhost::StatusAnswer s;
  // An answer that came but cannot be decoded is treated like a broken line, with exit status 3.
  if (!frhost::decodeStatusAnswer(a.data, &s)) return c.lineFailure("status answer of unexpected size " + std::to_string(a.data.size()));
  JsonValue o = JsonValue::object();
  o.set("factory-number", s.factoryNumber);
  JsonValue flags = JsonValue::array();
  std::string flagWords;
  for (const auto& f : frhost::statusFlagNames())
    if (s.status.flags & f.bit) {
      flags.push(f.name);
      flagWords += std::string(flagWords.empty() ? "" : ", ") + f.meaning;
    }
  // What is left after the named bits are cleared has no name in statusFlagNames(). If 0x0008 were
  // the only named flag, 0x0108 would leave 0x0100.
  uint16_t unknown = s.status.flags;
  for (const auto& f : frhost::statusFlagNames()) unknown = static_cast<uint16_t>(unknown & ~f.bit);
  if (unknown) flags.push("0x" + frhost::toHex(u32le(unknown).substr(0, 2)));
  o.set("flags", flags);
  o.set("flag-word", static_cast<unsigned>(s.status.flags));
  o.set("registrations", static_cast<unsigned>(s.status.registrationCount));
  o.set("shift", static_cast<unsigned>(s.status.shiftNumber));
  // The same bit decides between '(open)' and '(closed)' in the text below, so the two must be
  // changed together.
  o.set("shift-open", (s.status.flags & 0x0008) != 0);
  o.set("last-document", s.status.lastDocNumber);
  o.set("last-document-time", timeText(s.status.lastDocTime));
  o.set("shift-receipts", static_cast<unsigned>(s.status.shiftReceipts));
  o.set("open-document", frhost::documentTypeName(s.status.openDocumentKind));
  o.set("free-records", s.status.freeRecords);
  if (c.json) return c.emit(o);
  std::string h;
  h += "factory number      " + s.factoryNumber + "\n";
  h += "state               " + (flagWords.empty() ? std::string("no flags set") : flagWords) + "\n";
  h += "registrations       " + std::to_string(s.status.registrationCount) + "\n";
  h += "shift               " + std::to_string(s.status.shiftNumber) +
       ((s.status.flags & 0x0008) ? " (open)" : " (closed)") + "\n";
  h += "last document       " + std::to_string(s.status.lastDocNumber) + " at " + timeText(s.status.lastDocTime) + "\n";
  h += "receipts in shift   " + std::to_string(s.status.shiftReceipts) + "\n";
  h += "open document       " + std::string(frhost::documentTypeName(s.status.openDocumentKind)) + "\n";
  h += "free records        " + std::to_string(s.status.freeRecords) + "\n";
  const std::string note = c.paperFileNote();
  if (!note.empty()) h += "note                " + note + "\n";
  return c.emit(o, h);
}

int cmdShift(Context& c, const Args&) {
  Answer a;
  int code = c.callOk(frhost::CMD_READ_SHIFT_STATE, Bytes(), &a);
  if (code != kExitOk) return code;
  frhost::ShiftState s;
  if (!frhost::decodeShiftState(a.data, &s)) return c.lineFailure("shift answer of unexpected size " + std::to_string(a.data.size()));
  JsonValue o = JsonValue::object();
  o.set("open", s.open);
  o.set("shift", static_cast<unsigned>(s.shiftNumber));
  o.set("receipts", static_cast<unsigned>(s.receipts));
  o.set("opening-document", s.record.openDocNumber);
  o.set("opened", timeText(s.record.openTime));
  o.set("last-document", s.record.lastShiftDocNumber);
  o.set("closed", timeText(s.record.closeTime));
  // moneyU because the sum is unsigned and may be larger than a signed 64-bit number can hold.
  o.set("cash-in-drawer", moneyU(s.record.cashInDrawer));
  return c.emit(o);
}

int cmdVersion(Context& c, const Args&) {
  Answer a;
  // callOk() has already reported a refusal or a line failure when it returns non-zero, so the
  // code is just passed on.
  int code = c.callOk(frhost::CMD_READ_VERSION, Bytes(), &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  o.set("firmware", frhost::versionText(a.data));
  return c.emit(o, "firmware " + frhost::versionText(a.data) + "\n");
}

int cmdModel(Context& c, const Args&) {
  Answer a;
  int code = c.callOk(frhost::CMD_READ_MODEL_DATA, Bytes(), &a);
  if (code != kExitOk) return code;
  frhost::ModelInfo m;
  if (!frhost::decodeModel(a.data, &m)) return c.lineFailure("model answer of unexpected size " + std::to_string(a.data.size()));
  JsonValue o = JsonValue::object();
  o.set("model-code", static_cast<unsigned>(m.modelCode));
  o.set("factory-number", m.factoryNumber);
  // Text from the register is in code page 866; utf8() converts it for the terminal and for JSON.
  o.set("model-name", utf8(m.modelName));
  return c.emit(o);
}

int cmdDeviceInfo(Context& c, const Args& args) {
  Answer a;
  int code = c.callOk(frhost::CMD_READ_DEVICE_INFO, Bytes(), &a);
  if (code != kExitOk) return code;
  frhost::DeviceInfo d;
  if (!frhost::decodeDeviceInfo(a.data, &d)) return c.lineFailure("device answer of unexpected size " + std::to_string(a.data.size()));
  JsonValue o = JsonValue::object();
  o.set("firmware", frhost::versionText(d.version));
  o.set("constant", frhost::toHex(d.constant, ""));
  // The device key seals every fiscal sign: shown only when asked for.
  o.set("device-key", args.has("show-key") ? frhost::toHex(d.key, "") : "(hidden, --show-key shows it)");
  return c.emit(o);
}

struct RegTagName {
  const char* name;
  uint16_t tag;
};
// The names are those listed in the help of reg-tag in main.cpp, and the two lists need to be
// changed together. A tag without a name can still be asked for by number.
const RegTagName kRegTags[] = {
    {"registration-number", 11037}, {"inn", 11018},   {"user", 11048},    {"place", 11187},
    {"address", 11009},             {"date", 11012},  {"storage-number", 11041},
    {"tax1", 13105},                {"tax2", 13106},  {"tax3", 13107},    {"tax4", 13108},
    {"tax5", 13109},
};

int cmdRegTag(Context& c, const Args& args) {
  uint64_t tag = 0;
  bool known = false;
  for (const RegTagName& n : kRegTags)
    if (args.pos[0] == n.name) {
      tag = n.tag;
      known = true;
    }
  if (!known && !parseNumberArg(args.pos[0], 0xFFFF, &tag)) return c.usage("TAG must be a number or a field name: '" + args.pos[0] + "'");
  Bytes data;
  coding::putU16(data, static_cast<uint16_t>(tag));
  Answer a;
  int code = c.callOk(frhost::CMD_READ_REGISTRATION_TAG, data, &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  o.set("tag", static_cast<unsigned>(tag));
  std::vector<frhost::TlvItem> items;
  // Result 0 with no data means that the field does not exist. That is shown with exit status 0,
  // not as an error.
  if (a.data.empty()) {
    o.set("value", JsonValue());
    return c.emit(o, "tag " + std::to_string(tag) + ": no such registration field\n");
  }
  // Anything but exactly one item is shown as raw hexadecimal, so the answer is not lost when it
  // cannot be interpreted.
  if (!frhost::parseTlvList(a.data, &items) || items.size() != 1) {
    o.set("raw", frhost::toHex(a.data, ""));
    return c.emit(o);
  }
  const frhost::TlvItem& it = items[0];
  frhost::TaxEntry t;
  // The tag in the answer decides how the value is read: a time, a number, a tax entry, or text
  // for what remains. The local variable named tag does not hide the namespace, because a name
  // before '::' is not looked up among variables.
  if (it.tag == tag::kDateTime) {
    o.set("value", timeText(frhost::readU32(it.value.substr(0, 4))));
  } else if (it.tag == tag::kFiscalStorageNumber) {
    o.set("value", frhost::readU32(it.value));
  } else if (frhost::decodeTaxItem(it, &t)) {
    JsonValue tax = JsonValue::object();
    tax.set("number", static_cast<unsigned>(t.number));
    tax.set("kind", frhost::taxKindName(t.kind));
    tax.set("rate", frhost::formatMoney(t.rate));
    tax.set("name", utf8(t.name));
    o.set("value", tax);
  } else {
    // Zero bytes at the end are dropped before the conversion, so they are not printed; a value of
    // nothing but zeros becomes an empty text.
    std::string v = it.value;
    while (!v.empty() && v.back() == '\0') v.pop_back();
    o.set("value", utf8(v));
  }
  return c.emit(o);
}

int cmdClock(Context& c, const Args& args) {
  if (args.pos.empty()) {
    Answer a;
    int code = c.callOk(frhost::CMD_READ_CLOCK, Bytes(), &a);
    if (code != kExitOk) return code;
    if (a.data.size() != 4) return c.lineFailure("clock answer of unexpected size");
    uint32_t t = coding::loadU32(a.data, 0);
    JsonValue o = JsonValue::object();
    o.set("time", frhost::formatLocalTime(t));
    o.set("epoch", t);
    return c.emit(o, frhost::formatLocalTime(t) + "\n");
  }
  // The table allows up to two arguments, so 'clock set' without a time and a wrong first word get
  // as far as this test.
  if (args.pos[0] != "set" || args.pos.size() != 2) return c.usage("use 'frctl clock' or 'frctl clock set \"YYYY-MM-DD HH:MM:SS\"'");
  uint32_t t = 0;
  if (!frhost::parseLocalTime(args.pos[1], &t)) return c.usage("bad time '" + args.pos[1] + "' (write YYYY-MM-DD HH:MM:SS)");
  Answer a;
  // The authorisation comes before the time, which is sent as four bytes. The cashier is the one
  // chosen by --cashier and --password, or the default one.
  int code = c.callOk(frhost::CMD_SET_CLOCK, c.auth() + u32le(t), &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  // This is the time that was sent; the clock is not read back.
  o.set("time", frhost::formatLocalTime(t));
  return c.emit(o, "clock set to " + frhost::formatLocalTime(t) + "\n");
}

int cmdDocState(Context& c, const Args&) {
  Answer a;
  int code = c.callOk(frhost::CMD_DOCUMENT_STATE, Bytes(), &a);
  if (code != kExitOk) return code;
  frhost::DocumentState s;
  if (!frhost::decodeDocumentState(a.data, &s)) return c.lineFailure("document state of unexpected size");
  JsonValue o = JsonValue::object();
  o.set("open-document", frhost::documentTypeName(s.type));
  o.set("type", static_cast<unsigned>(s.type));
  // The remaining fields belong to receipts; otherwise they are left out of the object and not set
  // to zero.
  if (s.isReceipt) {
    o.set("operation", frhost::operationTypeName(s.operationType));
    o.set("receipt", static_cast<unsigned>(s.receiptNumber));
    o.set("items", static_cast<unsigned>(s.operations));
    o.set("total", money(s.total));
  }
  return c.emit(o);
}

int cmdPrinterStatus(Context& c, const Args&) {
  Answer a;
  int code = c.callOk(frhost::CMD_PRINTER_STATUS, Bytes(), &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  o.set("printer", "ready");
  // Looked up even though the printer has answered ready; it appears in the text but not in the
  // JSON object.
  const std::string note = c.paperFileNote();
  return c.emit(o, "printer ready\n" + (note.empty() ? "" : "note: " + note + "\n"));
}

}  // namespace frctl
