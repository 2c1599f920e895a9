// frctl: the register's host tool. One subcommand per run; UTF-8 on the
// terminal, code page 866 on the line.
//
// Exit status: 0 the register answered 0; 1 it answered another result
// (its name and meaning are shown); 2 usage error; 3 the line did not answer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {
namespace {

// ---------------------------------------------------------------- arguments

struct OptionDef {
  const char* name;
  bool takesValue;
};

const OptionDef kOptions[] = {
    {"port", true},     {"tcp", true},      {"cashier", true},   {"password", true},
    {"timeout", true},  {"json", false},    {"help", false},     {"item", true},
    {"cash", true},     {"card", true},     {"from", true},      {"name", true},
    {"rights", true},   {"percent", true},  {"amount", true},    {"off", false},
    {"inn", true},      {"reg-number", true}, {"user", true},    {"place", true},
    {"address", true},  {"tax", true},      {"show-key", false}, {"id", true},
    {"yes", false},     {"new-password", true}, {"trace", false},
    {"speed", true},
    {"any-device", false},
};

const char* const kGlobalOptions[] = {"port",     "tcp",  "cashier", "password",  "timeout",
                                      "json",     "help", "trace",   "any-device"};

// Edit distance, for "did you mean".
size_t distance(const std::string& a, const std::string& b) {
  // One row of the table is enough: after round i, row[j] holds the cost of turning the first i
  // bytes of a into the first j bytes of b. The start row is the cost from an empty a, j
  // insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag carries the value up and to the left of the current cell, which the single row has
    // already overwritten by the time it is needed.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The cheapest of deleting a[i-1], inserting b[j-1], and keeping or replacing the letter. A
      // swap of neighbours has no step of its own and costs two: 'stauts' is 2 away from 'status'.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// " (did you mean 'status'?)" for the nearest name within two edits (or one
// that starts with what was typed); empty when none is near.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& names, const char* prefix = "") {
  std::string best;
  size_t bestDistance = 3;
  for (const std::string& n : names) {
    // A beginning of three or more letters counts as one edit however much is left out: 'rep'
    // finds 'report', which distance() would put 3 away. For a name shorter than typed, compare()
    // gives non-zero, so it goes to distance().
    const size_t d = typed.size() >= 3 && n.compare(0, typed.size(), typed) == 0 ? 1 : distance(typed, n);
    // The second test keeps short input from matching nearly anything: two letters must be one
    // edit away, and one letter gets no suggestion. As the first test is strict, the earliest of
    // equally near names wins; 'print' gives 'printer-setting', since its row stands before
    // 'printer-status'.
    if (d < bestDistance && d < typed.size()) {
      bestDistance = d;
      best = n;
    }
  }
  return best.empty() ? "" : " (did you mean '" + std::string(prefix) + best + "'?)";
}

std::vector<std::string> optionNames() {
  std::vector<std::string> v;
  for (const OptionDef& o : kOptions) v.push_back(o.name);
  return v;
}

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
    // A long option needs '--' and at least one more character; other arguments come in here. A
    // lone '-' or '-5' is thus a plain argument, left to the subcommand to judge.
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
    // The first '=' splits, so a value may contain more of them: '--item=name=Tea,price=5.00'
    // gives the name 'item' and the value 'name=Tea,price=5.00'.
    size_t eq = name.find('=');
    // Kept apart from value, because '--name=' is a way to give an empty value and must not take
    // the next argument instead.
    bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      *error = "unknown option --" + name + didYouMean(name, optionNames(), "--");
      return false;
    }
    if (def->takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so a value may begin with '--'; the
      // increment keeps the loop from reading it again.
      value = argv[++i];
    } else if (!def->takesValue && inlineValue) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    // Repeats are kept in order. Args::all returns them all, which suits --item and --tax;
    // Args::get returns the last.
    a->opts.emplace_back(name, value);
  }
  return true;
}

// ---------------------------------------------------------------- table and help

int cmdHelp(Context& c, const Args& args);

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> kSubs = {
      {"raw", "CMD [HEX] [--id N]", "send any command with any data; show result, id and data",
       "CMD is decimal or 0x hexadecimal; HEX is the command data after the id\n"
       "(pairs of hexadecimal digits, blanks allowed). --id sends that transaction\n"
       "id instead of a fresh one (0 lets the register choose).",
       {"id"}, 1, 2, cmdRaw},
      {"resend", "", "ask for the last answer again (byte 0x05); show it as raw does",
       "The register sends its last answer once more, byte for byte. Before its\n"
       "first answer since it started it sends the answer of its last stored\n"
       "document (result 17, id 0, when it holds none).",
       {}, 0, 0, cmdResend},
      {"retry", "", "complete the last document command of frctl on this line exactly once",
       "After a lost answer (a timeout, frctl or the host went down, the register\n"
       "restarted): sends that document's closing again with the same id and\n"
       "bytes. The register answers it from its record when it stored the\n"
       "document (shown as the closing's answer), completes it when it is still\n"
       "open, and otherwise it was not stored: nothing to retry, make it again.\n"
       "The id and bytes are kept per line in FRCTL_STATE_DIR, else\n"
       "$XDG_STATE_HOME/frctl, else ~/.local/state/frctl.",
       {}, 0, 0, cmdRetry},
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
      {"replay", "FILE [--speed X]", "send a recorded session again and compare the answers",
       "FILE is a recording of fiscal-sim --record FILE: its requests are sent in their\n"
       "order and each answer is compared with the recorded one, fiscal signs, times,\n"
       "the device key and ids the register chose aside. The first difference is named\n"
       "with its line in FILE (exit 1). --speed X keeps the recorded pauses between\n"
       "requests, divided by X (1: as recorded); without it no pause.",
       {"speed"}, 1, 1, cmdReplay},
      {"help", "[SUBCOMMAND]", "this overview, or the help of a subcommand", "The same as --help.", {}, 0, 1, cmdHelp},
  };
  return kSubs;
}

const Subcommand* findSub(const std::string& name) {
  for (const Subcommand& s : subcommands())
    if (name == s.name) return &s;
  return nullptr;
}

std::string unknownSub(const std::string& name) {
  std::vector<std::string> names;
  for (const Subcommand& s : subcommands()) names.push_back(s.name);
  return "unknown subcommand '" + name + "'" + didYouMean(name, names);
}

// Printing commands wait as long as their paper may take.
constexpr int kPrintShortMs = 60000;
// Both limits are in milliseconds and are quoted in seconds in kGlobalHelp, which has to follow a
// change here.
constexpr int kPrintLongMs = 300000;

// 0 means no limit of its own: run() then leaves Context::timeoutMs at its default of 10000. The
// names are matched as text, so a subcommand renamed in the table must be renamed here too, or it
// falls back to that default.
int printTimeout(const std::string& name) {
  if (name == "report" || name == "tape") return kPrintLongMs;
  if (name == "x-report" || name == "copy" || name == "close-shift" || name == "fiscal-preview") return kPrintShortMs;
  return 0;
}

const char kGlobalHelp[] =
    "Options (anywhere on the line):\n"
    "  --port PATH      serial line of the register (default sim-data/host)\n"
    "  --tcp PORT       talk to 127.0.0.1:PORT instead (fiscal-sim --host-tcp)\n"
    "  --cashier N      authorising cashier, 1..20 (default 20, the administrator)\n"
    "  --password P     that cashier's password (default: the build's initial one)\n"
    "  --timeout S      seconds to wait for each answer (default 10; printing\n"
    "                   commands 60, report and tape 300)\n"
    "  --json           one JSON object on standard output, for scripts (also for\n"
    "                   usage errors)\n"
    "  --trace          show the bytes on the line both ways on standard error\n"
    "  --any-device     write to --port even when it is no serial port or\n"
    "                   pseudo-terminal (a register's stale link is refused anyway)\n"
    "  --help           help\n"
    "Exit status: 0 the register answered 0; 1 it answered another result (shown\n"
    "with its name and meaning); 2 usage error; 3 the line did not answer.\n";

void printSubHelp(const Subcommand& s) {
  // The blank is left out when there are no arguments to show. The full stop is added here, so the
  // summaries in the table end without one.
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
  // The names are padded to 16; the longest, 'printer-setting', has 15 characters, so one blank
  // remains before its summary.
  for (const Subcommand& s : subcommands()) std::cout << "  " << pad(s.name, 16, false) << s.summary << "\n";
  std::cout << "\n" << kGlobalHelp << "\n'frctl SUBCOMMAND --help' shows the arguments of each subcommand.\n";
}

// Runs like the other handlers, after run() has taken the word 'help' off args.pos, so pos[0] is
// the subcommand asked about. It opens no line and works without a register.
int cmdHelp(Context& c, const Args& args) {
  if (args.pos.empty()) {
    printOverview();
    return kExitOk;
  }
  const Subcommand* s = findSub(args.pos[0]);
  if (!s) return c.usage(unknownSub(args.pos[0]));
  printSubHelp(*s);
  return kExitOk;
}

int run(int argc, char** argv) {
  Context c;
  Args args;
  std::string error;
  // A script that asked for JSON gets it for a usage error too.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--json") == 0) c.json = true;
  if (!parseArgs(argc, argv, &args, &error)) {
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
  if (!sub) return c.usage(unknownSub(args.pos[0]));
  c.sub = sub;
  if (args.has("help")) {
    printSubHelp(*sub);
    return kExitOk;
  }
  args.pos.erase(args.pos.begin());

  // Options: the global ones and the subcommand's own.
  for (const auto& o : args.opts) {
    bool allowed = false;
    for (const char* g : kGlobalOptions) allowed = allowed || o.first == g;
    for (const char* s : sub->options) allowed = allowed || o.first == s;
    if (!allowed) return c.usage("option --" + o.first + " does not apply to '" + sub->name + "'");
  }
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
    if (!frhost::parseFixed(args.get("timeout"), 3, 3600000, &v) || v == 0)
      return c.usage("--timeout must be seconds above 0, such as 5 or 0.5");
    c.timeoutMs = static_cast<int>(v);
  } else if (const int ms = printTimeout(sub->name)) {
    c.timeoutMs = ms;
  }
  c.json = args.has("json");
  c.trace = args.has("trace");
  c.anyDevice = args.has("any-device");
  return sub->run(c, args);
}

}  // namespace
}  // namespace frctl

int main(int argc, char** argv) { return frctl::run(argc, argv); }
