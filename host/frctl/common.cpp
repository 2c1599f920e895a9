// frctl: helpers shared by the subcommand families.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {

const char* hintFor(int32_t result) {
  switch (result) {
    case RES_NO_MODEL_DATA: return "the factory number is not set: frctl set-serial DIGITS";
    case RES_NO_REGISTRATION: return "the register is not fiscalized: frctl fiscalize ...";
    case RES_SHIFT_CLOSED: return "open a shift first: frctl open-shift";
    case RES_SHIFT_OPEN: return "close the shift first: frctl close-shift";
    case RES_DOCUMENT_OPEN: return "another document is open: frctl doc-state, frctl cancel";
    case RES_NO_DOCUMENT: return "no document is open";
    case RES_AUTH_FAILED: return "check --cashier and --password";
    case RES_PRINTER_PAPER: return "the printer reports its paper (sim-data/printer/paper)";
    case RES_PRINTER_NO_ANSWER: return "the printer does not answer";
    default: return nullptr;
  }
}

int Context::refused(const Answer& a) const {
  const ResultInfo* info = resultInfo(a.result);
  std::string name = info ? info->name : "unknown result";
  std::string meaning = info ? info->meaning : "not a result code of this register";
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
  return kExitResult;
}

bool parseNumberArg(const std::string& text, uint64_t max, uint64_t* v) {
  return frhost::parseUnsigned(text, max, v);
}

std::string money(int64_t k) { return frhost::formatMoney(k); }
std::string moneyU(uint64_t k) { return frhost::formatUnsignedMoney(k); }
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

int needMoney(Context& c, const std::string& text, const char* what, int64_t* k) {
  if (!frhost::parseMoney(text, k)) return c.usage(std::string("bad ") + what + " '" + text + "' (write money as 45.00)");
  return kExitOk;
}

Bytes documentOpenData(const Context& c) { return c.auth(); }

int runDocument(Context& c, uint8_t openCmd, const Bytes& openData, const std::vector<Bytes>& items,
                uint8_t closeCmd, const Bytes& closeData, Answer* closeAnswer) {
  Answer a;
  int code = c.callOk(openCmd, openData, &a);
  if (code != kExitOk) return code;
  auto cancel = [&]() {
    Answer ignored;
    if (c.call(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &ignored) == kExitOk && ignored.result == RES_OK)
      std::cerr << "frctl: the document was cancelled\n";
  };
  for (size_t i = 0; i < items.size(); ++i) {
    code = c.call(frhost::CMD_ADD_ITEM, items[i], &a);
    if (code == kExitLine) return code;
    if (a.result != RES_OK) {
      std::cerr << "frctl: item " << (i + 1) << " refused\n";
      code = c.refused(a);
      cancel();
      return code;
    }
  }
  code = c.call(closeCmd, closeData, closeAnswer);
  if (code == kExitLine) return code;
  if (closeAnswer->result != RES_OK) {
    code = c.refused(*closeAnswer);
    cancel();
    return code;
  }
  return kExitOk;
}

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

int showAnswer(Context& c, const Answer& ans) {
  const ResultInfo* info = resultInfo(ans.result);
  char idText[16];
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
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

int wireText(Context& c, const std::string& text, size_t max, const char* what, std::string* out) {
  if (!frhost::utf8ToWire(text, out)) return c.usage(std::string(what) + " holds characters outside code page 866");
  if (out->size() > max) return c.usage(std::string(what) + " is longer than " + std::to_string(max) + " characters");
  return kExitOk;
}

}  // namespace frctl
