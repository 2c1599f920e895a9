// frctl: the register's host tool. One subcommand per run; UTF-8 on the
// terminal, code page 866 on the line.
//
// Exit status: 0 the register answered 0; 1 it answered another result
// (its name and meaning are shown); 2 usage error; 3 the line did not answer.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "core/result.h"
#include "json_value.h"
#include "protocol.h"
#include "records.h"
#include "transport.h"
#include "values.h"

#ifndef FISCAL_ADMIN_PASSWORD
#error "FISCAL_ADMIN_PASSWORD must be defined by the build"
#endif

namespace {

using frhost::Answer;
using frhost::Bytes;
using frhost::JsonValue;

// These values leave main as the exit status and are also what the command functions return to
// each other. kExitOk from call() means only that an answer arrived; from callOk() it also means
// that the register's result was 0, so check which of the two a caller uses.
enum Exit { kExitOk = 0, kExitResult = 1, kExitUsage = 2, kExitLine = 3 };

// ---------------------------------------------------------------- arguments

struct OptionDef {
  // Without the leading dashes, which parseArgs strips before the lookup.
  const char* name;
  // True when a value must follow, as --name=value or as the next argument; false makes an inline
  // value an error.
  bool takesValue;
};

// An option of a subcommand must also be listed here, because parseArgs knows no others and needs
// this table to tell whether the next argument is a value. Whether the option fits the chosen
// subcommand is checked later, in run, against kGlobalOptions and Subcommand::options.
const OptionDef kOptions[] = {
    {"port", true},     {"tcp", true},      {"cashier", true},   {"password", true},
    {"timeout", true},  {"json", false},    {"help", false},     {"item", true},
    {"cash", true},     {"card", true},     {"from", true},      {"name", true},
    {"rights", true},   {"percent", true},  {"amount", true},    {"off", false},
    {"inn", true},      {"reg-number", true}, {"user", true},    {"place", true},
    {"address", true},  {"tax", true},      {"show-key", false}, {"id", true},
    {"yes", false},     {"new-password", true},
};

// Options that run accepts with each subcommand. A name added here also needs a row in kOptions,
// or parseArgs rejects it before this list is looked at.
const char* const kGlobalOptions[] = {"port", "tcp", "cashier", "password", "timeout", "json", "help"};

// The command line split into positional words and option pairs, both in the order typed. Repeated
// options stay separate pairs, which is how several --item or --tax values survive; run later
// rejects repeats of options that take a single value.
struct Args {
  // pos[0] is the subcommand name until run erases it; the command functions see only the
  // arguments after it.
  std::vector<std::string> pos;
  // Name without dashes, then the value. Flags carry an empty value, so their presence is asked
  // with has, not get.
  std::vector<std::pair<std::string, std::string>> opts;

  bool has(const std::string& n) const {
    for (const auto& o : opts)
      if (o.first == n) return true;
    return false;
  }
  // The last occurrence wins. An absent option gives an empty string just as an empty value does,
  // so callers that must tell the two apart ask has first.
  std::string get(const std::string& n) const {
    std::string v;
    for (const auto& o : opts)
      if (o.first == n) v = o.second;
    return v;
  }
  // Values keep their typed order, so receipt items reach the register in the order given.
  std::vector<std::string> all(const std::string& n) const {
    std::vector<std::string> v;
    for (const auto& o : opts)
      if (o.first == n) v.push_back(o.second);
    return v;
  }
};

// The result points into the static table and stays valid for the whole run; nullptr means no such
// option.
const OptionDef* findOption(const std::string& name) {
  for (const OptionDef& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Options may stand anywhere; "--" ends them.
bool parseArgs(int argc, char** argv, Args* a, std::string* error) {
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // Words shorter than three characters or without a double dash in front are positional. A lone
    // dash or a negative number such as -5 therefore passes through, and the command that parses
    // it decides.
    if (optionsDone || s.size() < 3 || s.compare(0, 2, "--") != 0) {
      if (s == "--") {
        optionsDone = true;
        continue;
      }
      if (s == "-h") {
        a->opts.emplace_back("help", "");
        continue;
      }
      a->pos.push_back(s);
      continue;
    }
    std::string name = s.substr(2), value;
    // Splits at the first equals sign only, so --item=name=Tea,price=45.00 gives the name item and
    // the value name=Tea,price=45.00.
    size_t eq = name.find('=');
    bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      *error = "unknown option --" + name;
      return false;
    }
    if (def->takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even when it begins with dashes: --port --json
      // makes --json the port path. The increment keeps the loop from reading the value again as
      // an argument of its own.
      value = argv[++i];
    } else if (!def->takesValue && inlineValue) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    a->opts.emplace_back(name, value);
  }
  return true;
}

// ---------------------------------------------------------------- context

struct Context;
using Runner = int (*)(Context&, const Args&);

// One row of the command table: what the help prints, what run checks and the function to call.
// run tests options and argument counts against the row before calling, so a runner may read pos
// up to index minPos - 1 without a check of its own.
struct Subcommand {
  const char* name;
  const char* usage;    // after "frctl NAME"
  const char* summary;  // one line for the overview
  const char* help;     // the rest of "frctl NAME --help"
  // Options beyond the global ones; each also needs a row in kOptions.
  std::vector<const char*> options;
  // Counted after the subcommand name is removed. Command functions with a minimum of 1 read
  // pos[0] unchecked, so lowering it means adding a check there.
  size_t minPos;  // positional arguments after the name
  size_t maxPos;
  // Returns an Exit value, which becomes the exit status of the process.
  Runner run;
};

const std::vector<Subcommand>& subcommands();

// Everything one run needs: the settings from the global options, the chosen subcommand and the
// connection. It also holds the shared ways to finish, usage, lineFailure, refused and emit, which
// print and return the matching exit code so that a command can return their result directly.
struct Context {
  std::string port = "sim-data/host";
  // Negative selects the serial path in port. run sets 1 to 65535 for TCP, and port is then not
  // used.
  int tcpPort = -1;
  // Number and password travel together in auth(). Giving only --cashier leaves the default
  // password below in place.
  uint8_t cashier = 20;
  uint32_t password = FISCAL_ADMIN_PASSWORD;
  int timeoutMs = 10000;
  bool json = false;
  // Null until run has recognised the subcommand; until then usage prints just the general hint.
  const Subcommand* sub = nullptr;
  // Created by open for the first request and reused for later ones, so the steps of a document
  // share one line and one sequence of ids.
  std::unique_ptr<frhost::FrClient> client;

  std::string lineName() const {
    return tcpPort >= 0 ? "127.0.0.1:" + std::to_string(tcpPort) : port;
  }

  // Writes to standard error only, with --json too, and returns the exit code so that a failed
  // check can end a command in one statement.
  int usage(const std::string& msg) const {
    std::cerr << "frctl: " << msg << "\n";
    if (sub)
      std::cerr << "usage: frctl " << sub->name << " " << sub->usage << "\nTry 'frctl " << sub->name
                << " --help'.\n";
    else
      std::cerr << "Try 'frctl --help'.\n";
    return kExitUsage;
  }

  // Used for a line that gave nothing and also for an answer that a decoder rejects; both end with
  // kExitLine. With --json the object goes to standard output while the plain message still goes
  // to standard error, so a script has one stream to parse.
  int lineFailure(const std::string& msg) const {
    if (json) {
      JsonValue o = JsonValue::object();
      o.set("ok", false);
      o.set("error", "line");
      o.set("message", msg);
      std::cout << o.dump() << "\n";
    }
    std::cerr << "frctl: " << msg << "\n";
    return kExitLine;
  }

  // Opens the line on first use and does nothing on later calls. Commands check their arguments
  // before the first request, so a typing error is reported without touching the register.
  // exitCode is set only when false is returned.
  bool open(int* exitCode) {
    if (client) return true;
    std::string error;
    std::unique_ptr<frhost::Transport> line =
        tcpPort >= 0 ? frhost::openTcp(static_cast<uint16_t>(tcpPort), timeoutMs, &error)
                     : frhost::openSerial(port, &error);
    if (!line) {
      *exitCode = lineFailure(error + " (is the register running? start it with 'make run')");
      return false;
    }
    client = std::make_unique<frhost::FrClient>(std::move(line));
    client->setTimeoutMs(timeoutMs);
    return true;
  }

  // One request; kExitOk when an answer came, whatever its result.
  int call(uint8_t cmd, const Bytes& data, Answer* a) {
    int code = kExitOk;
    if (!open(&code)) return code;
    frhost::LinkStatus s = client->request(cmd, data, a);
    if (s == frhost::LinkStatus::kOk) return kExitOk;
    // A request that does not fit comes from the user's input, so it counts as a usage error and
    // not as a line failure.
    if (s == frhost::LinkStatus::kBadRequest) return usage("the request is too long for one frame");
    if (s == frhost::LinkStatus::kNoAnswer)
      return lineFailure("no answer from " + lineName() + " within " + std::to_string(timeoutMs) + " ms");
    return lineFailure("the line " + lineName() + " failed (is the register still running?)");
  }

  // Where a command needs authorisation, its data starts with these bytes and its own fields
  // follow.
  Bytes auth() const { return frhost::authorisation(cashier, password); }

  // Reports a non-zero result; returns kExitResult.
  int refused(const Answer& a) const;

  // A request that must answer 0: kExitOk, or the exit code of the failure.
  int callOk(uint8_t cmd, const Bytes& data, Answer* a) {
    int code = call(cmd, data, a);
    if (code != kExitOk) return code;
    // The refused answer stays in a, so a caller such as printed can still look at its result
    // code.
    return a->result == RES_OK ? kExitOk : refused(*a);
  }

  // The common end of a successful command. With --json the object is wrapped under data, next to
  // ok and result; otherwise human is printed, or the object's own rendering when human is empty.
  // A command with nothing to add to its fields passes the object alone.
  int emit(const JsonValue& o, const std::string& human = std::string()) const {
    if (json) {
      JsonValue wrapped = JsonValue::object();
      wrapped.set("ok", true);
      wrapped.set("result", 0);
      wrapped.set("data", o);
      std::cout << wrapped.dump() << "\n";
    } else {
      std::cout << (human.empty() ? o.render() : human);
    }
    return kExitOk;
  }
};

// Advice for results that the user can act on, often with another subcommand; nullptr leaves
// refused with the name and meaning alone.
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

// Turns a non-zero answer into messages: name and meaning, the missing tag if one was sent, and a
// hint if there is one. A code outside the result table is still printed with its number, so it
// can be looked up.
int Context::refused(const Answer& a) const {
  const ResultInfo* info = resultInfo(a.result);
  std::string name = info ? info->name : "unknown result";
  std::string meaning = info ? info->meaning : "not a result code of this register";
  // The data is read as a tag number only for this one result and only when exactly two bytes
  // came, so loadU16 has both bytes it needs.
  bool hasTag = a.result == RES_TAG_MISSING && a.data.size() == 2;
  uint16_t missing = hasTag ? coding::loadU16(a.data, 0) : 0;
  if (json) {
    JsonValue o = JsonValue::object();
    o.set("ok", false);
    o.set("result", static_cast<int>(a.result));
    o.set("name", name);
    o.set("meaning", meaning);
    if (hasTag) o.set("missing-tag", static_cast<unsigned>(missing));
    // The raw data goes along because its meaning depends on the command; the control tape, for
    // one, answers a refusal with a document number.
    if (!a.data.empty()) o.set("data", frhost::toHex(a.data, ""));
    std::cout << o.dump() << "\n";
  }
  // Printed in both modes on standard error, which leaves the JSON object alone on standard
  // output.
  std::cerr << "frctl: the register answered " << a.result << " " << name << ": " << meaning << "\n";
  if (hasTag) {
    std::string tn = frhost::tagName(missing);
    std::cerr << "frctl: missing item: tag " << missing << (tn.empty() ? "" : " (" + tn + ")") << "\n";
  }
  if (const char* h = hintFor(a.result)) std::cerr << "frctl: " << h << "\n";
  return kExitResult;
}

// ---------------------------------------------------------------- helpers

bool parseNumberArg(const std::string& text, uint64_t max, uint64_t* v) {
  // The bound is inclusive, as the callers' messages say: 255 for a byte, 65535 for a port.
  return frhost::parseUnsigned(text, max, v);
}

std::string money(int64_t k) { return frhost::formatMoney(k); }
// Unsigned counter sums may pass INT64_MAX.
std::string moneyU(uint64_t k) { return frhost::formatUnsignedMoney(k); }
// A time of 0 prints as a dash instead of the date the epoch began.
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

// Parses an amount or reports it with the text the user typed; what names the argument in the
// message. A command with a tighter range checks further itself, as cmdDiscount does for zero.
int needMoney(Context& c, const std::string& text, const char* what, int64_t* k) {
  if (!frhost::parseMoney(text, k)) return c.usage(std::string("bad ") + what + " '" + text + "' (write money as 45.00)");
  return kExitOk;
}

// Optional cashier name for the printed document: none.
Bytes documentOpenData(const Context& c) { return c.auth(); }

// Opens a document, adds the items, closes it; cancels it when a step
// after the opening fails so that the register is left without an open document.
int runDocument(Context& c, uint8_t openCmd, const Bytes& openData, const std::vector<Bytes>& items,
                uint8_t closeCmd, const Bytes& closeData, Answer* closeAnswer) {
  Answer a;
  int code = c.callOk(openCmd, openData, &a);
  // No cancel here: the opening was not accepted, and if it failed because another document is
  // open, a cancel would throw that one away.
  if (code != kExitOk) return code;
  // A best effort that does not change the exit code, so the caller gets the code of the first
  // failure. It uses call instead of callOk so that a refused cancel does not add a second refusal
  // message, and its own Answer keeps the refused one intact.
  auto cancel = [&]() {
    Answer ignored;
    if (c.call(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &ignored) == kExitOk && ignored.result == RES_OK)
      std::cerr << "frctl: the document was cancelled\n";
  };
  for (size_t i = 0; i < items.size(); ++i) {
    code = c.call(frhost::CMD_ADD_ITEM, items[i], &a);
    // With the line gone a cancel could not be delivered either. The document may stay open in the
    // register until frctl cancel is run.
    if (code == kExitLine) return code;
    if (a.result != RES_OK) {
      // Counted from 1 in sending order. In a fiscalization the name, place and address come
      // first, so item 4 is the first tax.
      std::cerr << "frctl: item " << (i + 1) << " refused\n";
      // Reported before the cancel, so the reason for the failure stands above the notice that the
      // document was cancelled.
      code = c.refused(a);
      cancel();
      return code;
    }
  }
  // The command need not be a real closing: cmdFiscalPreview passes the preview command here and
  // cancels afterwards. On success closeAnswer keeps the answer for the caller to decode.
  code = c.call(closeCmd, closeData, closeAnswer);
  if (code == kExitLine) return code;
  if (closeAnswer->result != RES_OK) {
    code = c.refused(*closeAnswer);
    cancel();
    return code;
  }
  return kExitOk;
}

// Builds the fields shown after a document is closed and leaves out the parts its kind does not
// have, so only a receipt gets number, total and change. Data that does not decode is shown as hex
// and not reported as a failure, because the register has already accepted the closing.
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

// ---------------------------------------------------------------- low level

// Result, id and data of an answer as they came: raw and resend.
int showAnswer(Context& c, const Answer& ans) {
  const ResultInfo* info = resultInfo(ans.result);
  // The prefix and eight digits take 10 characters and the terminator one more, so 16 is enough.
  char idText[16];
  std::snprintf(idText, sizeof idText, "0x%08X", ans.id);
  // The object is flat, without the wrapper of emit, because ok can be false here. The id is a
  // plain number in it, while the text form shows eight hexadecimal digits: 26 appears there as
  // 0x0000001A.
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
  // A non-zero result is part of what was asked for, so it is shown without hints or error
  // messages and only the exit code marks it.
  return ans.result == RES_OK ? kExitOk : kExitResult;
}

int cmdResend(Context& c, const Args&) {
  int code = kExitOk;
  // The line is opened by hand because a resend is a single byte and not a command with an id, so
  // call() does not fit. The answer keeps the id of the earlier request, which is why the client
  // accepts any id for it.
  if (!c.open(&code)) return code;
  Answer ans;
  frhost::LinkStatus s = c.client->resendLast(&ans);
  if (s == frhost::LinkStatus::kNoAnswer)
    return c.lineFailure("no answer from " + c.lineName() + " within " + std::to_string(c.timeoutMs) + " ms");
  if (s != frhost::LinkStatus::kOk) return c.lineFailure("the line " + c.lineName() + " failed");
  return showAnswer(c, ans);
}

int cmdRaw(Context& c, const Args& a) {
  uint64_t cmd = 0;
  if (!parseNumberArg(a.pos[0], 255, &cmd)) return c.usage("CMD must be 0 to 255 (or 0x00 to 0xFF): '" + a.pos[0] + "'");
  Bytes data;
  if (a.pos.size() > 1 && !frhost::parseHex(a.pos[1], &data)) return c.usage("HEX must be pairs of hexadecimal digits: '" + a.pos[1] + "'");
  // Checked before sending so that the message can name the limit.
  if (data.size() > frhost::kRequestDataMax)
    return c.usage("at most " + std::to_string(frhost::kRequestDataMax) + " data bytes fit in a request");
  uint64_t id = 0;
  // Presence decides and not the value, because --id 0 is a request of its own: the register picks
  // the id and any answer is accepted.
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

// ---------------------------------------------------------------- queries

int cmdStatus(Context& c, const Args&) {
  Answer a;
  int code = c.callOk(frhost::CMD_READ_STATUS, Bytes(), &a);
  if (code != kExitOk) return code;
  frhost::StatusAnswer s;
  // A result of 0 with data that does not decode ends like a line failure, with exit status 3. The
  // other queries treat an undecodable answer the same way.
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
  // Clears each named bit from a copy of the flag word. A non-zero rest means bits without a name,
  // which are added to the flags list so that they are not dropped silently; the state line of the
  // text form shows named flags only.
  uint16_t unknown = s.status.flags;
  for (const auto& f : frhost::statusFlagNames()) unknown = static_cast<uint16_t>(unknown & ~f.bit);
  if (unknown) flags.push("0x" + frhost::toHex(u32le(unknown).substr(0, 2)));
  o.set("flags", flags);
  o.set("flag-word", static_cast<unsigned>(s.status.flags));
  o.set("registrations", static_cast<unsigned>(s.status.registrationCount));
  o.set("shift", static_cast<unsigned>(s.status.shiftNumber));
  // Bit 0x0008 of the flag word is the open shift. The text form below tests the same bit, so both
  // must change together.
  o.set("shift-open", (s.status.flags & 0x0008) != 0);
  o.set("last-document", s.status.lastDocNumber);
  o.set("last-document-time", timeText(s.status.lastDocTime));
  o.set("shift-receipts", static_cast<unsigned>(s.status.shiftReceipts));
  o.set("open-document", frhost::documentTypeName(s.status.openDocumentKind));
  o.set("free-records", s.status.freeRecords);
  // Leaves here so that the hand-laid text is built only when it will be printed.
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
  o.set("cash-in-drawer", moneyU(s.record.cashInDrawer));
  // Without a text argument emit renders the object itself, so people and scripts see the same
  // fields.
  return c.emit(o);
}

int cmdVersion(Context& c, const Args&) {
  Answer a;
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
  // The name arrives in the code page of the line and has to be converted before it goes to a
  // UTF-8 terminal.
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
// Field names that reg-tag accepts besides numbers. Its help text in subcommands repeats the list,
// so change both together.
const RegTagName kRegTags[] = {
    {"registration-number", 11037}, {"inn", 11018},   {"user", 11048},    {"place", 11187},
    {"address", 11009},             {"date", 11012},  {"storage-number", 11041},
    {"tax1", 13105},                {"tax2", 13106},  {"tax3", 13107},    {"tax4", 13108},
    {"tax5", 13109},
};

int cmdRegTag(Context& c, const Args& args) {
  uint64_t tag = 0;
  bool known = false;
  // A name is looked up first, so inn becomes 11018. Other text must be a number up to 65535,
  // which also reaches tags that have no name here.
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
  // An empty answer with result 0 means that the register has no such field. This is no failure:
  // the value stays empty and the exit status is 0.
  if (a.data.empty()) {
    o.set("value", JsonValue());
    return c.emit(o, "tag " + std::to_string(tag) + ": no such registration field\n");
  }
  // One item is expected for one tag. Anything else is shown as hex, so an unexpected answer can
  // still be examined.
  if (!frhost::parseTlvList(a.data, &items) || items.size() != 1) {
    o.set("raw", frhost::toHex(a.data, ""));
    return c.emit(o);
  }
  const frhost::TlvItem& it = items[0];
  frhost::TaxEntry t;
  // The tag decides how the bytes are read: a time, a storage number, a tax entry, and text for
  // whatever decodeTaxItem turns down. The first two are binary numbers and would print as garbage
  // if they reached the text branch.
  if (it.tag == tag::kDateTime) {
    o.set("value", timeText(frhost::readU32(it.value.substr(0, 4))));
  } else if (it.tag == tag::kFiscalStorageNumber) {
    o.set("value", frhost::readU32(it.value));
  } else if (frhost::decodeTaxItem(it, &t)) {
    JsonValue tax = JsonValue::object();
    tax.set("number", static_cast<unsigned>(t.number));
    tax.set("kind", frhost::taxKindName(t.kind));
    // The rate has two decimals like money, so a stored 2000 prints as 20.00.
    tax.set("rate", frhost::formatMoney(t.rate));
    tax.set("name", utf8(t.name));
    o.set("value", tax);
  } else {
    // Fixed-width fields may come padded with zero bytes, the way fiscalizationData sends them: a
    // 10-digit INN in 12 bytes ends with two, which must not reach the terminal.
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
    // Checked before loadU32, which needs all four bytes.
    if (a.data.size() != 4) return c.lineFailure("clock answer of unexpected size");
    uint32_t t = coding::loadU32(a.data, 0);
    JsonValue o = JsonValue::object();
    o.set("time", frhost::formatLocalTime(t));
    o.set("epoch", t);
    return c.emit(o, frhost::formatLocalTime(t) + "\n");
  }
  // The command table lets up to two arguments through, so set without a time, or some other word,
  // gets its message here.
  if (args.pos[0] != "set" || args.pos.size() != 2) return c.usage("use 'frctl clock' or 'frctl clock set \"YYYY-MM-DD HH:MM:SS\"'");
  uint32_t t = 0;
  if (!frhost::parseLocalTime(args.pos[1], &t)) return c.usage("bad time '" + args.pos[1] + "' (write YYYY-MM-DD HH:MM:SS)");
  Answer a;
  // Setting the clock needs the authorisation in front of the time; reading it above is sent
  // without any data.
  int code = c.callOk(frhost::CMD_SET_CLOCK, c.auth() + u32le(t), &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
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
  // Number, items and running total belong to a receipt only. For other documents they are left
  // out instead of being shown as zeros.
  if (s.isReceipt) {
    o.set("operation", frhost::operationTypeName(s.operationType));
    o.set("receipt", static_cast<unsigned>(s.receiptNumber));
    o.set("items", static_cast<unsigned>(s.operations));
    o.set("total", money(s.total));
  }
  return c.emit(o);
}

// ---------------------------------------------------------------- set-up

int cmdSetSerial(Context& c, const Args& args) {
  const std::string& d = args.pos[0];
  // The number stays text from here to the line, so leading zeros survive: 0000012345 goes out as
  // ten characters.
  bool digits = d.size() == 10;
  for (char ch : d) digits = digits && ch >= '0' && ch <= '9';
  if (!digits) return c.usage("the factory number is exactly 10 digits: '" + d + "'");
  Answer a;
  int code = c.callOk(frhost::CMD_SET_FACTORY_NUMBER, c.auth() + d, &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  o.set("factory-number", d);
  return c.emit(o, "factory number set to " + d + "\n");
}

// The kind byte of the table commands. The values go on the wire, so they must not be renumbered.
enum TableKind : uint8_t { kTableCashier = 1, kTableSection = 2, kTableDiscount = 3 };

// Asks for one entry with authorisation, table kind and entry number. Decoding is left to the
// caller because each table has its own layout, and record is written only when kExitOk is
// returned.
int readEntry(Context& c, TableKind kind, uint8_t n, Bytes* record) {
  Answer a;
  Bytes data = c.auth();
  data.push_back(static_cast<char>(kind));
  data.push_back(static_cast<char>(n));
  int code = c.callOk(frhost::CMD_READ_TABLE, data, &a);
  if (code == kExitOk) *record = a.data;
  return code;
}

// The entry number is not a parameter here: only the record can carry it, so callers set its
// number field before encoding.
int writeEntry(Context& c, TableKind kind, const Bytes& record) {
  Answer a;
  Bytes data = c.auth();
  data.push_back(static_cast<char>(kind));
  return c.callOk(frhost::CMD_WRITE_TABLE, data + record, &a);
}

// Shared by cashiers, sections and discounts, whose entries are all numbered 1 to 20. The bound
// makes the cast to a byte lossless, and n is set only on success.
int entryNumber(Context& c, const std::string& text, uint8_t* n) {
  uint64_t v = 0;
  if (!parseNumberArg(text, 20, &v) || v < 1) return c.usage("entry number must be 1 to 20: '" + text + "'");
  *n = static_cast<uint8_t>(v);
  return kExitOk;
}

// The length is measured after the conversion. Code page 866 uses one byte per character, so the
// byte count is the character count, whereas in UTF-8 a Cyrillic letter would count twice.
int wireText(Context& c, const std::string& text, size_t max, const char* what, std::string* out) {
  if (!frhost::utf8ToWire(text, out)) return c.usage(std::string(what) + " holds characters outside code page 866");
  if (out->size() > max) return c.usage(std::string(what) + " is longer than " + std::to_string(max) + " characters");
  return kExitOk;
}

JsonValue cashierJson(const frhost::CashierRecord& r) {
  JsonValue o = JsonValue::object();
  o.set("number", static_cast<unsigned>(r.number));
  o.set("name", utf8(r.name));
  o.set("rights", frhost::rightsText(r.rights));
  o.set("rights-word", static_cast<unsigned>(r.rights));
  // The password is a secret: only whether one is set.
  o.set("password", r.password != 0 ? "set" : "not set");
  // A display value worked out here, not a field of the record. One missing part is enough for
  // false: an entry with a name and a password but rights 0 shows as not enabled.
  o.set("enabled", r.number >= 1 && r.number <= 20 && r.password != 0 && r.rights != 0 && !r.name.empty());
  return o;
}

int cmdCashier(Context& c, const Args& args) {
  const std::string& verb = args.pos[0];
  if (verb != "show" && verb != "set") return c.usage("use 'cashier show N' or 'cashier set N ...'");
  if (args.pos.size() != 2) return c.usage("cashier " + verb + " needs the cashier number N");
  uint8_t n = 0;
  int code = entryNumber(c, args.pos[1], &n);
  if (code != kExitOk) return code;
  // A change option with show and a set without any are both refused below, so neither is silently
  // ignored.
  bool changes = args.has("name") || args.has("rights") || args.has("new-password");
  if (verb == "show" && changes) return c.usage("--name, --rights and --new-password belong to 'cashier set'");
  if (verb == "set" && !changes) return c.usage("give at least one of --name, --rights, --new-password");
  std::string name;
  uint16_t rights = 0;
  uint64_t pw = 0;
  if (args.has("name") && (code = wireText(c, args.get("name"), 255, "the name", &name)) != kExitOk) return code;
  if (args.has("rights") && !frhost::parseRights(args.get("rights"), &rights))
    return c.usage("bad rights '" + args.get("rights") +
                   "' (names: sale, reports, settings, fiscal, returns, serial, tables, cashiers, all, none; or a number)");
  // 0 is refused because a stored password of 0 means that none is set, as cashierJson shows it.
  if (args.has("new-password") && (!parseNumberArg(args.get("new-password"), 0xFFFFFFFFu, &pw) || pw == 0))
    return c.usage("--new-password must be a number 1 to 4294967295");
  // set: read the entry, change what is given, write it back.
  Bytes record;
  frhost::CashierRecord r;
  if ((code = readEntry(c, kTableCashier, n, &record)) != kExitOk) return code;
  if (!frhost::decodeCashier(record, &r)) return c.lineFailure("cashier record of unexpected size");
  if (verb == "show") return c.emit(cashierJson(r));
  // The entry is written back under the number asked for, whatever number the record just read
  // carries. Fields without an option keep the values that were read, so --name alone leaves
  // rights and password as they were.
  r.number = n;
  if (args.has("name")) r.name = name;
  if (args.has("rights")) r.rights = rights;
  if (args.has("new-password")) r.password = static_cast<uint32_t>(pw);
  if ((code = writeEntry(c, kTableCashier, frhost::encodeCashier(r))) != kExitOk) return code;
  // Shows the record as it was sent; it is not read back from the register.
  return c.emit(cashierJson(r));
}

int cmdSection(Context& c, const Args& args) {
  const std::string& verb = args.pos[0];
  // Any verb other than show and set takes the last branch, which is true and so leads to the
  // usage message. The counts include verb and number, so a section name with blanks must be
  // quoted to stay one argument.
  if (verb == "show" ? args.pos.size() != 2 : verb == "set" ? args.pos.size() != 3 : true)
    return c.usage("use 'section show N' or 'section set N NAME'");
  uint8_t n = 0;
  int code = entryNumber(c, args.pos[1], &n);
  if (code != kExitOk) return code;
  frhost::SectionRecord s;
  s.number = n;
  // Unlike a cashier, a section is written without being read first: number and name are the
  // fields set here, and both are given.
  if (verb == "set") {
    if ((code = wireText(c, args.pos[2], 126, "the section name", &s.name)) != kExitOk) return code;
    if ((code = writeEntry(c, kTableSection, frhost::encodeSection(s))) != kExitOk) return code;
  } else {
    Bytes record;
    if ((code = readEntry(c, kTableSection, n, &record)) != kExitOk) return code;
    if (!frhost::decodeSection(record, &s)) return c.lineFailure("section record of unexpected size");
  }
  JsonValue o = JsonValue::object();
  o.set("number", static_cast<unsigned>(s.number));
  o.set("name", utf8(s.name));
  return c.emit(o);
}

// discountUsable decides first and kind second, so a percentage that fails that test is shown as
// off. Both kinds keep their value with two decimals: 1000 is 10.00% for kind 1 and 10.00 for an
// amount.
JsonValue discountJson(const frhost::DiscountRecord& d) {
  JsonValue o = JsonValue::object();
  o.set("number", static_cast<unsigned>(d.number));
  bool usable = frhost::discountUsable(d);
  o.set("in-use", usable);
  if (usable && d.kind == 1) {
    o.set("kind", "percent");
    o.set("value", frhost::formatMoney(d.value) + "%");
  } else if (usable) {
    o.set("kind", "amount");
    o.set("value", frhost::formatMoney(d.value));
  } else {
    o.set("kind", "off");
  }
  o.set("name", utf8(d.name));
  return o;
}

int cmdDiscount(Context& c, const Args& args) {
  const std::string& verb = args.pos[0];
  if ((verb != "show" && verb != "set") || args.pos.size() != 2) return c.usage("use 'discount show N' or 'discount set N ...'");
  uint8_t n = 0;
  int code = entryNumber(c, args.pos[1], &n);
  if (code != kExitOk) return code;
  // For set this new record is the starting point, not the stored entry, so the old name is not
  // kept when --name is left out.
  frhost::DiscountRecord d;
  d.number = n;
  if (verb == "show") {
    if (args.has("percent") || args.has("amount") || args.has("off") || args.has("name"))
      return c.usage("--percent, --amount, --off and --name belong to 'discount set'");
    Bytes record;
    if ((code = readEntry(c, kTableDiscount, n, &record)) != kExitOk) return code;
    if (!frhost::decodeDiscount(record, &d)) return c.lineFailure("discount record of unexpected size");
    return c.emit(discountJson(d));
  }
  // Counts the choices so that none and several fail the same test: --percent together with --off
  // gives 2.
  int ways = (args.has("percent") ? 1 : 0) + (args.has("amount") ? 1 : 0) + (args.has("off") ? 1 : 0);
  if (ways != 1) return c.usage("give exactly one of --percent P, --amount A or --off");
  if (args.has("percent")) {
    uint64_t p = 0;
    // Scaled to hundredths of a percent, so 12.50 becomes 1250 and 100.00 becomes the bound 10000.
    // Zero parses but is refused, because such a discount would take nothing off.
    if (!frhost::parseFixed(args.get("percent"), 2, 10000, &p) || p == 0)
      return c.usage("bad percent '" + args.get("percent") + "' (0.01 to 100.00)");
    // Kind 1 is a percentage, 0 an amount and 2 switched off.
    d.kind = 1;
    d.value = static_cast<int64_t>(p);
  } else if (args.has("amount")) {
    if ((code = needMoney(c, args.get("amount"), "amount", &d.value)) != kExitOk) return code;
    if (d.value == 0) return c.usage("a discount amount must be above 0.00");
    d.kind = 0;
  } else {
    d.kind = 2;
    d.value = 0;
  }
  if (args.has("name") && (code = wireText(c, args.get("name"), 127, "the name", &d.name)) != kExitOk) return code;
  if ((code = writeEntry(c, kTableDiscount, frhost::encodeDiscount(d))) != kExitOk) return code;
  return c.emit(discountJson(d));
}

// Register settings (64/65) and printer settings (193/194) by name.
struct SettingName {
  // Empty for a setting reached only by its number; the code then tests the first character and
  // shows the number instead.
  const char* name;
  uint8_t number;
  // Bytes in the value. With 1 or 4 the user gives a number; 0 means the size is not known here
  // and the value is given as hexadecimal bytes.
  size_t size;
};
// settingCommand takes this table as one row, so a second row needs that count changed too.
const SettingName kRegisterSettings[] = {{"rounding", 1, 1}};
// options and section-lines are the same four-byte setting 2: the first stands for the whole word,
// the second for its lowest bit.
const SettingName kPrinterSettings[] = {{"paper-width", 1, 1}, {"options", 2, 4}, {"section-lines", 2, 4}};

// Picks the reading by setting number, size and, for printer setting 2, by name. A value whose
// size does not match falls through to hex, so an unexpected answer is still shown.
JsonValue settingJson(bool printer, const std::string& name, uint8_t number, const Bytes& v) {
  JsonValue o = JsonValue::object();
  o.set("setting", name);
  o.set("number", static_cast<unsigned>(number));
  if (!printer && number == 1 && v.size() == 1) {
    o.set("value", coding::loadU8(v, 0) == 1 ? "half-even" : "half-up");
  } else if (printer && number == 1 && v.size() == 1) {
    unsigned w = coding::loadU8(v, 0);
    o.set("value", w);
    // Code 60 itself is still narrow; 61 is the first wide one.
    o.set("layout", w > 60 ? "wide" : "narrow");
  } else if (printer && number == 2 && v.size() == 4) {
    uint32_t opts = coding::loadU32(v, 0);
    // Looks at bit 0 alone; the remaining bits of the word are visible under the name options.
    if (name == "section-lines") o.set("value", (opts & 1) ? "on" : "off");
    else o.set("value", opts);
  } else {
    o.set("value", frhost::toHex(v, ""));
  }
  return o;
}

// One body for both kinds of settings: printer picks the name table and the pair of commands, and
// the rest is shared. A set ends by showing the value that was sent, without reading it again.
int settingCommand(Context& c, const Args& args, bool printer) {
  const std::string& verb = args.pos[0];
  const SettingName* table = printer ? kPrinterSettings : kRegisterSettings;
  size_t count = printer ? sizeof kPrinterSettings / sizeof kPrinterSettings[0] : 1;
  uint8_t readCmd = printer ? frhost::CMD_READ_PRINTER_SETTING : frhost::CMD_READ_SETTING;
  uint8_t writeCmd = printer ? frhost::CMD_WRITE_PRINTER_SETTING : frhost::CMD_WRITE_SETTING;
  if (verb != "get" && verb != "set") return c.usage("use 'get [NAME]' or 'set NAME VALUE'");
  if (verb == "get" && args.pos.size() > 2) return c.usage("get takes at most one setting name");
  if (verb == "set" && args.pos.size() != 3) return c.usage("set needs NAME and VALUE");

  // Tries the names first, then a number up to 255. The number search runs through the whole
  // table, so the later of two rows wins and printer setting 2 becomes section-lines. A number
  // outside the table is accepted with an empty name and size 0.
  auto lookup = [&](const std::string& n, SettingName* out) {
    for (size_t i = 0; i < count; ++i)
      if (n == table[i].name) {
        *out = table[i];
        return true;
      }
    uint64_t v = 0;
    if (parseNumberArg(n, 255, &v)) {
      *out = SettingName{"", static_cast<uint8_t>(v), 0};
      for (size_t i = 0; i < count; ++i)
        if (table[i].number == v) *out = table[i];
      return true;
    }
    return false;
  };
  auto readOne = [&](const SettingName& s, Bytes* v) {
    Answer a;
    Bytes data = c.auth();
    data.push_back(static_cast<char>(s.number));
    int code = c.callOk(readCmd, data, &a);
    if (code == kExitOk) *v = a.data;
    return code;
  };

  if (verb == "get") {
    std::vector<SettingName> which;
    if (args.pos.size() == 2) {
      SettingName s;
      if (!lookup(args.pos[1], &s)) return c.usage("unknown setting '" + args.pos[1] + "'");
      which.push_back(s);
    } else {
      // Reads each row except options, which would fetch the same word as section-lines a second
      // time.
      for (size_t i = 0; i < count; ++i)
        if (std::string(table[i].name) != "options") which.push_back(table[i]);
    }
    JsonValue o = JsonValue::object();
    for (const SettingName& s : which) {
      Bytes v;
      int code = readOne(s, &v);
      if (code != kExitOk) return code;
      std::string name = *s.name ? s.name : std::to_string(s.number);
      JsonValue one = settingJson(printer, name, s.number, v);
      // settingJson describes one setting in full. Only its value is kept here, under the
      // setting's name, so that reading several settings gives one flat object.
      o.set(name, one.get("value") ? *one.get("value") : JsonValue());
    }
    return c.emit(o);
  }

  SettingName s;
  if (!lookup(args.pos[1], &s)) return c.usage("unknown setting '" + args.pos[1] + "'");
  const std::string& text = args.pos[2];
  Bytes value;
  std::string name = *s.name ? s.name : std::to_string(s.number);
  uint64_t v = 0;
  // half-up is sent as 0 and half-even as 1, the meaning settingJson gives them. A number is sent
  // unchanged, and setting 1 given by number also lands here because lookup returns the named row.
  if (!printer && s.number == 1 && *s.name) {
    if (text == "half-up") value = Bytes(1, '\0');
    else if (text == "half-even") value = Bytes(1, '\1');
    else if (parseNumberArg(text, 255, &v)) value = Bytes(1, static_cast<char>(v));
    else return c.usage("rounding is half-up or half-even: '" + text + "'");
  } else if (printer && name == "section-lines") {
    if (text != "on" && text != "off") return c.usage("section-lines is on or off: '" + text + "'");
    // The bit shares its word with other options, so the word is read, bit 0 is changed and the
    // whole is written back; sending the bit alone would clear the others. With 6 read, on sends 7
    // and off sends 6.
    Bytes cur;
    int code = readOne(s, &cur);
    if (code != kExitOk) return code;
    uint32_t opts = cur.size() == 4 ? coding::loadU32(cur, 0) : 0;
    opts = text == "on" ? (opts | 1u) : (opts & ~1u);
    value = u32le(opts);
  } else if (s.size == 1 || s.size == 4) {
    // The size fixes both the range and the bytes sent: paper-width takes up to 255 in one byte,
    // options up to 4294967295 in four.
    uint64_t max = s.size == 1 ? 255 : 0xFFFFFFFFu;
    if (!parseNumberArg(text, max, &v)) return c.usage("value of " + name + " must be a number up to " + std::to_string(max));
    value = s.size == 1 ? Bytes(1, static_cast<char>(v)) : u32le(static_cast<uint32_t>(v));
  } else if (!frhost::parseHex(text, &value) || value.empty()) {
    // Only settings outside the tables get here, since the rows of both tables have size 1 or 4.
    return c.usage("value of setting " + name + " must be hexadecimal bytes");
  }
  Answer a;
  Bytes data = c.auth();
  data.push_back(static_cast<char>(s.number));
  int code = c.callOk(writeCmd, data + value, &a);
  if (code != kExitOk) return code;
  return c.emit(settingJson(printer, name, s.number, value));
}

int cmdSetting(Context& c, const Args& args) { return settingCommand(c, args, false); }
int cmdPrinterSetting(Context& c, const Args& args) { return settingCommand(c, args, true); }

// ---------------------------------------------------------------- fiscal work

// Registration items and the 28 closing bytes of a fiscalization.
int fiscalizationData(Context& c, const Args& args, std::vector<Bytes>* items, Bytes* closeData) {
  // Only checks and converts. No request is made in this function, so bad input leaves the
  // register untouched.
  std::string inn = args.get("inn"), reg = args.get("reg-number");
  // Compares characters and not a number, so leading zeros count. The upper limits matter below as
  // well: closeData is padded to 12 and 16 bytes, a 10-digit INN getting two zero bytes, and a
  // longer text would make that unsigned subtraction wrap.
  auto digitsOk = [](const std::string& s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char ch : s)
      if (ch < '0' || ch > '9') return false;
    return true;
  };
  if (!digitsOk(inn, 10, 12)) return c.usage("--inn must be 10 to 12 digits");
  if (!digitsOk(reg, 10, 16)) return c.usage("--reg-number must be 10 to 16 digits");
  const char* fields[] = {"user", "place", "address"};
  // Runs parallel to fields: one index picks the option and the tag its text is sent under, so
  // both arrays keep the same order.
  const uint16_t tags[] = {tag::kUserName, tag::kSettlementPlace, tag::kAddress};
  for (int i = 0; i < 3; ++i) {
    std::string wire;
    // Missing and empty are told apart here because get returns an empty string for both.
    if (!args.has(fields[i])) return c.usage(std::string("--") + fields[i] + " is required");
    int code = wireText(c, args.get(fields[i]), 255, (std::string("--") + fields[i]).c_str(), &wire);
    if (code != kExitOk) return code;
    if (wire.empty()) return c.usage(std::string("--") + fields[i] + " must not be empty");
    items->push_back(frhost::tlvItem(tags[i], wire));
  }
  std::vector<std::string> taxes = args.all("tax");
  if (taxes.empty() || taxes.size() > 5) return c.usage("give one to five --tax NUMBER:KIND:RATE:NAME");
  // Indexed by tax number, so slot 0 stays unused and 1 to 5 fit. Taxes may come in any order, but
  // each number just once.
  bool used[6] = {false, false, false, false, false, false};
  for (const std::string& t : taxes) {
    frhost::TaxEntry def;
    std::string error;
    if (!frhost::parseTaxEntry(t, &def, &error)) return c.usage(error);
    if (used[def.number]) return c.usage("tax " + std::to_string(def.number) + " is given twice");
    used[def.number] = true;
    items->push_back(frhost::taxItem(def));
  }
  *closeData = inn + Bytes(12 - inn.size(), '\0') + reg + Bytes(16 - reg.size(), '\0');
  return kExitOk;
}

int cmdFiscalize(Context& c, const Args& args) {
  std::vector<Bytes> items;
  Bytes closeData;
  // Runs before runDocument, so an argument error does not leave a fiscalization open.
  int code = fiscalizationData(c, args, &items, &closeData);
  if (code != kExitOk) return code;
  Answer a;
  code = runDocument(c, frhost::CMD_OPEN_FISCALIZATION, documentOpenData(c), items, frhost::CMD_CLOSE_FISCALIZATION,
                     closeData, &a);
  if (code != kExitOk) return code;
  return c.emit(closeAnswerJson(a));
}

int cmdFiscalPreview(Context& c, const Args& args) {
  // With none of these options the preview is of a fiscalization opened earlier. A single one
  // switches to building a temporary document, and fiscalizationData then demands the full set.
  bool given = args.has("inn") || args.has("reg-number") || args.has("user") || args.has("place") ||
               args.has("address") || args.has("tax");
  Answer a;
  if (!given) {
    // Preview of the fiscalization that is open now.
    int code = c.callOk(frhost::CMD_FISCALIZATION_PREVIEW, Bytes(), &a);
    if (code != kExitOk) return code;
    return c.emit(JsonValue::object(), "preview printed\n");
  }
  std::vector<Bytes> items;
  Bytes closeData;
  int code = fiscalizationData(c, args, &items, &closeData);
  if (code != kExitOk) return code;
  // Open, fill, preview, then cancel: nothing is stored.
  code = runDocument(c, frhost::CMD_OPEN_FISCALIZATION, documentOpenData(c), items, frhost::CMD_FISCALIZATION_PREVIEW,
                     closeData, &a);
  // After a refused item or preview runDocument has already tried to cancel. After success the
  // document is still open, because the preview stood in for the closing command, and the cancel
  // below is needed.
  if (code != kExitOk) return code;
  Answer ignored;
  // A failed cancel counts as a failure of the whole command here, since the fiscalization would
  // otherwise stay open behind a success message.
  code = c.callOk(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &ignored);
  if (code != kExitOk) return code;
  return c.emit(JsonValue::object(), "preview printed; nothing was stored\n");
}

// For documents without items: the opening carries just the authorisation, the closing whatever
// the caller passes, and the decoded closing answer is shown.
int simpleDocument(Context& c, uint8_t openCmd, uint8_t closeCmd, const Bytes& closeData) {
  Answer a;
  int code = runDocument(c, openCmd, documentOpenData(c), {}, closeCmd, closeData, &a);
  if (code != kExitOk) return code;
  return c.emit(closeAnswerJson(a));
}

int cmdOpenShift(Context& c, const Args&) {
  return simpleDocument(c, frhost::CMD_OPEN_SHIFT_OPENING, frhost::CMD_CLOSE_SHIFT_OPENING, Bytes());
}
int cmdCloseShift(Context& c, const Args&) {
  return simpleDocument(c, frhost::CMD_OPEN_SHIFT_CLOSING, frhost::CMD_CLOSE_SHIFT_CLOSING, Bytes());
}

int cmdCloseArchive(Context& c, const Args& args) {
  // Tested before the line is opened, so a mistyped or tried-out command does not reach the
  // register.
  if (!args.has("yes")) return c.usage("closing the archive ends all fiscal work for good; add --yes to do it");
  return simpleDocument(c, frhost::CMD_OPEN_ARCHIVE_CLOSING, frhost::CMD_CLOSE_ARCHIVE_CLOSING, Bytes());
}

int cmdReceipt(Context& c, const Args& args) {
  // The position is the type byte sent when the receipt is opened: sale 0, purchase 1, sale-return
  // 2, purchase-return 3. Reordering the names would open the wrong kind of receipt.
  static const char* const kTypes[] = {"sale", "purchase", "sale-return", "purchase-return"};
  int type = -1;
  for (int i = 0; i < 4; ++i)
    if (args.pos[0] == kTypes[i]) type = i;
  if (type < 0) return c.usage("receipt type is sale, purchase, sale-return or purchase-return: '" + args.pos[0] + "'");
  std::vector<std::string> texts = args.all("item");
  if (texts.empty()) return c.usage("a receipt needs at least one --item");
  std::vector<Bytes> items;
  // The items are parsed before the receipt is opened, so a typing error in the third leaves no
  // receipt to cancel.
  for (const std::string& s : texts) {
    frhost::ReceiptItemText item;
    std::string error;
    if (!frhost::parseReceiptItem(s, &item, &error)) return c.usage("--item '" + s + "': " + error);
    items.push_back(frhost::receiptItem(item));
  }
  // An amount that is not given is sent as 0. With both at 0 the receipt is paid in cash exactly,
  // which the register works out; no total is computed here.
  int64_t cash = 0, card = 0;
  int code = kExitOk;
  if (args.has("cash") && (code = needMoney(c, args.get("cash"), "cash amount", &cash)) != kExitOk) return code;
  if (args.has("card") && (code = needMoney(c, args.get("card"), "card amount", &card)) != kExitOk) return code;
  Bytes openData = documentOpenData(c);
  // The type follows the authorisation as a single byte.
  openData.push_back(static_cast<char>(type));
  Answer a;
  code = runDocument(c, frhost::CMD_OPEN_RECEIPT, openData, items, frhost::CMD_CLOSE_RECEIPT,
                     u64le(static_cast<uint64_t>(cash)) + u64le(static_cast<uint64_t>(card)), &a);
  if (code != kExitOk) return code;
  return c.emit(closeAnswerJson(a));
}

// Deposit and payout differ only in their commands. The amount is parsed before anything is opened
// and travels in the closing data as eight bytes.
int cashDocument(Context& c, const Args& args, uint8_t openCmd, uint8_t closeCmd) {
  int64_t amount = 0;
  int code = needMoney(c, args.pos[0], "amount", &amount);
  if (code != kExitOk) return code;
  return simpleDocument(c, openCmd, closeCmd, u64le(static_cast<uint64_t>(amount)));
}
int cmdDeposit(Context& c, const Args& a) { return cashDocument(c, a, frhost::CMD_OPEN_DEPOSIT, frhost::CMD_CLOSE_DEPOSIT); }
int cmdPayout(Context& c, const Args& a) { return cashDocument(c, a, frhost::CMD_OPEN_PAYOUT, frhost::CMD_CLOSE_PAYOUT); }

int cmdCancel(Context& c, const Args&) {
  Answer a;
  // Sent without authorisation data, as in runDocument and after a fiscal preview.
  int code = c.callOk(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &a);
  if (code != kExitOk) return code;
  return c.emit(JsonValue::object(), "document cancelled\n");
}

// ---------------------------------------------------------------- reports

int printed(Context& c, uint8_t cmd, const Bytes& data, const std::string& what) {
  Answer a;
  int code = c.callOk(cmd, data, &a);
  // callOk has already printed the refusal. One result code stands for a missing document, shift
  // or range here, so the extra line names the possible causes.
  if (code == kExitResult && a.result == RES_NOT_FOUND)
    std::cerr << "frctl: nothing to print: no such document, no shift yet, or no closed shift in that range\n";
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  // The output only names what was printed; the report itself is on paper.
  o.set("printed", what);
  return c.emit(o, what + " printed\n");
}

int cmdXReport(Context& c, const Args&) {
  // Kind byte 1 is the X report. cmdReport sends 2 to 6 with the same command.
  return printed(c, frhost::CMD_REPORT, c.auth() + Bytes(1, '\1'), "X report");
}

int cmdReport(Context& c, const Args& args) {
  const std::string& kind = args.pos[0];
  Bytes data = c.auth();
  // The count includes the kind itself: period and shifts need two more words, the others none. An
  // unknown kind standing alone passes this test and is refused at the end of the chain.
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
    // A text of 10 characters has no time of day and so means midnight. 86399 seconds, one less
    // than a day, are then added below to reach 23:59:59, and the comparison with UINT32_MAX keeps
    // the sum from wrapping to an early time.
    if (!frhost::parseLocalTime(args.pos[2], &to)) return c.usage("bad date '" + args.pos[2] + "' (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)");
    // A day given alone reaches to its end.
    if (args.pos[2].size() == 10 && to <= UINT32_MAX - 86399) to += 86399;
    data.push_back('\5');
    data += u32le(from) + u32le(to);
  } else if (kind == "shifts") {
    uint64_t x = 0, y = 0;
    if (!parseNumberArg(args.pos[1], 0xFFFF, &x) || !parseNumberArg(args.pos[2], 0xFFFF, &y))
      return c.usage("shift numbers must be 0 to 65535");
    // Both numbers are checked before the kind byte goes in, and their bound of 65535 makes the
    // casts to two bytes lossless.
    data.push_back('\6');
    coding::putU16(data, static_cast<uint16_t>(x));
    coding::putU16(data, static_cast<uint16_t>(y));
  } else {
    return c.usage("report kind is totals, gross, sections, period FROM TO or shifts A B: '" + kind + "'");
  }
  return printed(c, frhost::CMD_REPORT, data, kind + " report");
}

int cmdTape(Context& c, const Args& args) {
  Bytes data = c.auth();
  // The start number is appended only when it is given; the plain command carries just the
  // authorisation.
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
    // A tape that stopped midway answers with the last document printed whole. 0 means none, so
    // the tape starts over; 41 leads to --from 42, which prints the document that was cut off
    // again from its beginning.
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
  if (!parseNumberArg(args.pos[0], 0xFFFFFFFFu, &n)) return c.usage("N must be a document number: '" + args.pos[0] + "'");
  return printed(c, frhost::CMD_COPY_DOCUMENT, c.auth() + u32le(static_cast<uint32_t>(n)),
                 "copy of document " + std::to_string(n));
}

int cmdPrinterStatus(Context& c, const Args&) {
  Answer a;
  // There is nothing to decode: result 0 is itself the ready state, and other results leave
  // through callOk as refusals.
  int code = c.callOk(frhost::CMD_PRINTER_STATUS, Bytes(), &a);
  if (code != kExitOk) return code;
  JsonValue o = JsonValue::object();
  o.set("printer", "ready");
  return c.emit(o, "printer ready\n");
}

// Counters as tables: one row per operation type.
std::string pad(const std::string& s, size_t w, bool right) {
  // Text at or over the width is returned whole, so a long sum pushes its row out of line but is
  // not cut. The width counts bytes, so only single-byte text lines up.
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

// Serves the shift, registration and gross records alike. withTax is false for gross totals, whose
// tax list is then left out instead of being filled with zeros, and hasDrawer does the same for
// the cash in the drawer.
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
      for (int i = 0; i < 5; ++i) tax.push(moneyU(k.op[t].tax[i]));
      b.set("tax", tax);
    }
    ops.set(frhost::operationTypeName(t), b);
  }
  o.set("operations", ops);
  return o;
}

// The first field is labelled by the caller because its meaning depends on the record. The label
// must be 18 characters wide to line up with the ones below.
std::string countersText(const frhost::Counters& k, const std::string& firstLabel, bool withTax) {
  std::string h;
  h += firstLabel + std::to_string(k.shifts) + "\n";
  h += "receipts          " + std::to_string(k.receipts) + "\n";
  h += "deposits          " + std::to_string(k.deposits) + "  sum " + moneyU(k.depositSum) + "\n";
  h += "payouts           " + std::to_string(k.payouts) + "  sum " + moneyU(k.payoutSum) + "\n";
  if (k.hasDrawer) h += "cash in drawer    " + moneyU(k.cashInDrawer) + "\n";
  // The heading and the rows use the same widths, 16, 8 and three times 14, and must be changed
  // together.
  h += "\n" + pad("operation", 16, false) + pad("count", 8, true) + pad("total", 14, true) + pad("cash", 14, true) +
       pad("card", 14, true) + "\n";
  for (unsigned t = 0; t < 4; ++t)
    h += pad(frhost::operationTypeName(t), 16, false) + pad(std::to_string(k.op[t].count), 8, true) +
         pad(moneyU(k.op[t].total), 14, true) + pad(moneyU(k.op[t].cash), 14, true) +
         pad(moneyU(k.op[t].electronic), 14, true) + "\n";
  if (withTax) {
    h += "\n" + pad("tax sums", 16, false);
    // Headings count from 1 and the array from 0, so the column named tax 1 shows tax[0].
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
    // Indexed by operation type first and section second. The output turns this round: one row per
    // section, one column per type.
    uint64_t sums[4][frhost::kSectionCount];
    if (!frhost::decodeSectionTotals(a.data, sums)) return c.lineFailure("section totals of unexpected size " + std::to_string(a.data.size()));
    JsonValue o = JsonValue::object();
    std::string h = pad("section", 9, false);
    for (unsigned t = 0; t < 4; ++t) h += pad(frhost::operationTypeName(t), 16, true);
    h += "\n";
    bool any = false;
    for (size_t s = 0; s < frhost::kSectionCount; ++s) {
      JsonValue row = JsonValue::object();
      // JSON gets a row for each section, zeros included, while the text keeps only sections with
      // a sum. any remembers whether one was kept, so an empty table can say so.
      bool nonZero = false;
      std::string line = pad(std::to_string(s + 1), 9, false);
      for (unsigned t = 0; t < 4; ++t) {
        row.set(frhost::operationTypeName(t), moneyU(sums[t][s]));
        line += pad(moneyU(sums[t][s]), 16, true);
        nonZero = nonZero || sums[t][s] != 0;
      }
      o.set(std::to_string(s + 1), row);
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
  // Gross totals have a decoder of their own, but both decoders fill the same structure, so the
  // output code below is shared.
  if (!(gross ? frhost::decodeGrossTotals(a.data, &k) : frhost::decodeCycleCounters(a.data, &k)))
    return c.lineFailure("counter record of unexpected size " + std::to_string(a.data.size()));
  std::string label = kind == "shift" ? "shift             " : kind == "registration" ? "shifts since reg. " : "last shift        ";
  return c.emit(countersJson(k, !gross), countersText(k, label, !gross));
}

// ---------------------------------------------------------------- table and help

int cmdHelp(Context& c, const Args& args);

// The command table, in the order the overview prints it. It is a constant local static built on
// the first call, so pointers into it, such as Context::sub, stay valid for the run. Each row ends
// with its own options, the smallest and largest argument count and the function to call.
const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> kSubs = {
      {"raw", "CMD [HEX] [--id N]", "send any command with any data; show result, id and data",
       "CMD is decimal or 0x hexadecimal; HEX is the command data after the id\n"
       "(pairs of hexadecimal digits, blanks allowed). --id sends that transaction\n"
       "id instead of a fresh one (0 lets the register choose).",
       {"id"}, 1, 2, cmdRaw},
      {"resend", "", "ask for the last answer again (byte 0x05); show it as raw does",
       "The register sends its last answer once more, byte for byte; before any\n"
       "answer it is result 17 with id 0.",
       {}, 0, 0, cmdResend},
      {"status", "", "register status: flags and fields in words", "Command 0x30: factory number and the status record.", {}, 0, 0, cmdStatus},
      {"shift", "", "shift state: number, receipts, times, cash in the drawer", "Command 0x10.", {}, 0, 0, cmdShift},
      {"version", "", "firmware version", "Command 0x33.", {}, 0, 0, cmdVersion},
      {"model", "", "model data: model code, factory number, model name", "Command 0x31.", {}, 0, 0, cmdModel},
      {"device-info", "[--show-key]", "firmware version and device information",
       "Command 0x32. The device key seals every fiscal sign; it is shown only with --show-key.",
       {"show-key"}, 0, 0, cmdDeviceInfo},
      {"reg-tag", "TAG", "one registration value by tag number or name",
       "Command 0x44. TAG is a number or one of registration-number, inn, user, place,\n"
       "address, date, storage-number, tax1 .. tax5.",
       {}, 1, 1, cmdRegTag},
      {"clock", "[set 'YYYY-MM-DD HH:MM:SS']", "read or set the register's clock (local time)",
       "Without arguments: command 3. With set: command 4 (needs the right 'settings');\n"
       "the new time may not be earlier than the last document.",
       {}, 0, 2, cmdClock},
      {"doc-state", "", "the document open now, if any", "Command 176.", {}, 0, 0, cmdDocState},
      {"set-serial", "DIGITS", "set the factory number (10 digits, once per device)",
       "Command 63 (needs the right 'serial').", {}, 1, 1, cmdSetSerial},
      {"cashier", "show N | set N [--name NAME] [--rights R] [--new-password P]", "read or change cashier N (1..20)",
       "set reads the entry, changes what is given and writes it back (commands 1, 2;\n"
       "needs the right 'cashiers'). R is a list of names (sale, reports, settings,\n"
       "fiscal, returns, serial, tables, cashiers, all, none) or a number; a cashier\n"
       "works only with a name, a password and some right. --password stays the\n"
       "authorising cashier's. Passwords are never shown, only whether one is set.\n"
       "Cashier 20 is the administrator: always all rights, written only by the\n"
       "administrator.",
       {"name", "rights", "new-password"}, 1, 2, cmdCashier},
      {"section", "show N | set N NAME", "read or name section N (1..20)",
       "Commands 1 and 2, table kind 2 (needs the right 'tables').", {}, 2, 3, cmdSection},
      {"discount", "show N | set N (--percent P | --amount A | --off) [--name NAME]", "read or set discount N (1..20)",
       "Commands 1 and 2, table kind 3 (needs the right 'tables'). --percent 10.00 is\n"
       "10 %, --amount 5.00 takes 5.00 off, --off switches the discount off.",
       {"percent", "amount", "off", "name"}, 2, 2, cmdDiscount},
      {"setting", "get [rounding] | set rounding half-up|half-even", "register settings",
       "Commands 64 and 65. rounding decides how a cost is rounded to kopecks.\n"
       "A setting may also be given by number and its value as a number.",
       {}, 1, 3, cmdSetting},
      {"printer-setting", "get [NAME] | set NAME VALUE", "printer settings: paper width, section lines",
       "Commands 193 and 194. NAME is paper-width (a code: above 60 the wide layout),\n"
       "section-lines (on or off: receipt items print their section) or options\n"
       "(the whole option word).",
       {}, 1, 3, cmdPrinterSetting},
      {"fiscalize", "--inn DIGITS --reg-number DIGITS --user NAME --place TEXT --address TEXT --tax TAX...",
       "fiscalization or re-registration with the user's tax data",
       "Opens a fiscalization (8), sends the user's name, place, address and the taxes\n"
       "(7) and closes it with the INN and registration number (9). TAX is\n"
       "NUMBER:KIND:RATE:NAME, KIND none, included or added, for example\n"
       "  --tax '1:included:20.00:VAT 20%' --tax '2:none:0:NO VAT'\n"
       "One to five --tax. The INN is 10 to 12 digits, the registration number 10 to 16.",
       {"inn", "reg-number", "user", "place", "address", "tax"}, 0, 0, cmdFiscalize},
      {"fiscal-preview", "[the options of fiscalize]", "print a preview of a fiscalization",
       "With the options of fiscalize: opens a fiscalization, fills it, prints the\n"
       "preview (32) and cancels it. Without options: the preview of the\n"
       "fiscalization that is open now.",
       {"inn", "reg-number", "user", "place", "address", "tax"}, 0, 0, cmdFiscalPreview},
      {"open-shift", "", "open a shift (commands 17, 18)", "Prints the shift opening.", {}, 0, 0, cmdOpenShift},
      {"close-shift", "", "close the shift: the Z report (commands 19, 20)", "Prints the Z report.", {}, 0, 0, cmdCloseShift},
      {"receipt", "sale|purchase|sale-return|purchase-return --item ITEM... [--cash A] [--card A]", "make a receipt",
       "ITEM is name=...,price=...,qty=...,tax=N[,section=N][,discount=N|discount-sum=A]\n"
       "[,code=...][,unit=...][,text=...]; a backslash keeps a comma or '=' in a value.\n"
       "Money is written 45.00, quantities 2 or 1.5. Without --cash and --card the\n"
       "receipt is paid in cash exactly; more cash than the total gives change.\n"
       "When an item or the closing is refused, the receipt is cancelled.",
       {"item", "cash", "card"}, 1, 1, cmdReceipt},
      {"deposit", "AMOUNT", "put cash into the drawer (commands 162, 163)", "AMOUNT as 100.00.", {}, 1, 1, cmdDeposit},
      {"payout", "AMOUNT", "take cash out of the drawer (commands 164, 165)", "AMOUNT as 100.00.", {}, 1, 1, cmdPayout},
      {"cancel", "", "cancel the open document (command 6)", "Prints the cancel notice.", {}, 0, 0, cmdCancel},
      {"close-archive", "--yes", "close the fiscal archive for good (commands 24, 25)",
       "After this the register makes no further fiscal documents.", {"yes"}, 0, 0, cmdCloseArchive},
      {"x-report", "", "print the X report (command 177 kind 1)", "Needs the right 'reports'.", {}, 0, 0, cmdXReport},
      {"report", "totals | gross | sections | period FROM TO | shifts A B", "print a report (command 177)",
       "totals: since the registration; gross: over the archive; sections: X report\n"
       "with section sums; period: FROM and TO as YYYY-MM-DD or 'YYYY-MM-DD HH:MM:SS'\n"
       "(a TO day alone reaches to its end); shifts: shift numbers A to B.",
       {}, 1, 3, cmdReport},
      {"tape", "[--from N]", "print the control tape of the shift (command 58)",
       "When the paper runs out, frctl says the last document printed whole and the\n"
       "--from to continue with.",
       {"from"}, 0, 0, cmdTape},
      {"copy", "N", "print a copy of stored document N (command 178)",
       "N is the document number the closing command answered ('frctl status' shows\n"
       "the last one). Needs the right 'reports'.",
       {}, 1, 1, cmdCopy},
      {"counters", "shift | registration | gross | sections", "read counter records (commands 54 to 57)",
       "shift: the current shift; registration: since the last fiscalization; gross:\n"
       "over the archive; sections: the shift's sums per section and operation type.",
       {}, 1, 1, cmdCounters},
      {"printer-status", "", "ask the printer for its paper (command 192)",
       "Exit 0 when the printer is ready; otherwise the printer's result (53 no\n"
       "answer, 54 paper).",
       {}, 0, 0, cmdPrinterStatus},
      {"help", "[SUBCOMMAND]", "this overview, or the help of a subcommand", "The same as --help.", {}, 0, 1, cmdHelp},
  };
  return kSubs;
}

// Matches the whole name in exact case; an abbreviation gives nullptr.
const Subcommand* findSub(const std::string& name) {
  for (const Subcommand& s : subcommands())
    if (name == s.name) return &s;
  return nullptr;
}

// Printed after the overview and after the help of each subcommand. The defaults named here are
// set in Context and the exit codes in Exit, so keep them in step.
const char kGlobalHelp[] =
    "Options (anywhere on the line):\n"
    "  --port PATH      serial line of the register (default sim-data/host)\n"
    "  --tcp PORT       talk to 127.0.0.1:PORT instead (fiscal-sim --host-tcp)\n"
    "  --cashier N      authorising cashier, 1..20 (default 20, the administrator)\n"
    "  --password P     that cashier's password (default: the build's initial one)\n"
    "  --timeout S      seconds to wait for each answer (default 10)\n"
    "  --json           one JSON object on standard output, for scripts\n"
    "  --help           help\n"
    "Exit status: 0 the register answered 0; 1 it answered another result (shown\n"
    "with its name and meaning); 2 usage error; 3 the line did not answer.\n";

void printSubHelp(const Subcommand& s) {
  // An empty usage text drops the blank in front of it as well, so the line does not end in a
  // space.
  std::cout << "usage: frctl " << s.name << (*s.usage ? " " : "") << s.usage << "\n\n" << s.summary << ".\n";
  if (*s.help) std::cout << s.help << "\n";
  std::cout << "\n" << kGlobalHelp;
}

void printOverview() {
  std::cout << "usage: frctl [OPTIONS] SUBCOMMAND [ARGUMENTS]\n\n"
               "The host tool of the fiscal register: speaks its framed protocol over a\n"
               "serial line (the simulated register's sim-data/host) or a TCP port.\n"
               "Money is written 45.00, quantities 2 or 1.5; text is UTF-8 here and code\n"
               "page 866 on the line.\n\nSubcommands:\n";
  // Read from the command table, so a new row shows up here without further change.
  for (const Subcommand& s : subcommands()) std::cout << "  " << pad(s.name, 16, false) << s.summary << "\n";
  std::cout << "\n" << kGlobalHelp << "\n'frctl SUBCOMMAND --help' shows the arguments of each subcommand.\n";
}

int cmdHelp(Context& c, const Args& args) {
  // run has already removed the word help, so pos[0] is the subcommand asked about.
  if (args.pos.empty()) {
    printOverview();
    return kExitOk;
  }
  const Subcommand* s = findSub(args.pos[0]);
  if (!s) return c.usage("unknown subcommand '" + args.pos[0] + "'");
  printSubHelp(*s);
  return kExitOk;
}

// Parses the line, finds the subcommand, checks its options and counts, fills the Context and
// calls the runner. Help is answered before those checks, so frctl receipt --help works without
// the type or an item. The checks all come before the runner, so a usage error found here opens no
// line.
int run(int argc, char** argv) {
  Context c;
  Args args;
  std::string error;
  if (!parseArgs(argc, argv, &args, &error)) {
    // Parsing stopped early, so args may be incomplete. The first word is tried as a subcommand
    // just to add its usage line; if it is none, sub stays null and the general hint is printed.
    if (argc > 1) c.sub = findSub(argv[1]);
    return c.usage(error);
  }
  if (args.pos.empty()) {
    if (args.has("help")) {
      printOverview();
      return kExitOk;
    }
    return c.usage("no subcommand given");
  }
  const Subcommand* sub = findSub(args.pos[0]);
  if (!sub) return c.usage("unknown subcommand '" + args.pos[0] + "'");
  // Set before the remaining checks so that their messages show the usage line of this subcommand.
  c.sub = sub;
  if (args.has("help")) {
    printSubHelp(*sub);
    return kExitOk;
  }
  // From here on pos holds only arguments, which is what minPos, maxPos and the runners count on.
  args.pos.erase(args.pos.begin());

  // Options: the global ones and the subcommand's own.
  for (const auto& o : args.opts) {
    // A known option in the wrong place is an error: frctl status --cash 5 would otherwise look as
    // if --cash had an effect.
    bool allowed = false;
    for (const char* g : kGlobalOptions) allowed = allowed || o.first == g;
    for (const char* s : sub->options) allowed = allowed || o.first == s;
    if (!allowed) return c.usage("option --" + o.first + " does not apply to '" + sub->name + "'");
  }
  // Args::get would quietly take the last of several values, so repeats of these are refused. item
  // and tax are absent because they may repeat, and flags such as --json because giving them twice
  // changes nothing.
  for (const char* single : {"port", "tcp", "cashier", "password", "timeout", "cash", "card", "from", "name", "rights",
                             "percent", "amount", "inn", "reg-number", "user", "place", "address", "id",
                             "new-password"})
    if (args.all(single).size() > 1) return c.usage(std::string("option --") + single + " is given more than once");
  if (args.pos.size() < sub->minPos || args.pos.size() > sub->maxPos)
    return c.usage(args.pos.size() < sub->minPos ? "missing arguments" : "too many arguments");

  uint64_t v = 0;
  if (args.has("port")) c.port = args.get("port");
  if (args.has("tcp")) {
    if (!parseNumberArg(args.get("tcp"), 65535, &v) || v == 0) return c.usage("--tcp must be a port number 1 to 65535");
    c.tcpPort = static_cast<int>(v);
  }
  if (args.has("cashier")) {
    if (!parseNumberArg(args.get("cashier"), 20, &v) || v < 1) return c.usage("--cashier must be 1 to 20");
    c.cashier = static_cast<uint8_t>(v);
  }
  if (args.has("password")) {
    if (!parseNumberArg(args.get("password"), 0xFFFFFFFFu, &v)) return c.usage("--password must be a 32-bit number");
    c.password = static_cast<uint32_t>(v);
  }
  if (args.has("timeout")) {
    // Read with three decimals, so the number is already in milliseconds: 0.5 gives 500. The upper
    // bound 3600000 is one hour and fits an int.
    if (!frhost::parseFixed(args.get("timeout"), 3, 3600000, &v) || v == 0)
      return c.usage("--timeout must be seconds above 0, such as 5 or 0.5");
    c.timeoutMs = static_cast<int>(v);
  }
  c.json = args.has("json");
  // The runner opens the line itself at its first request, so frctl help runs without a register.
  return sub->run(c, args);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
