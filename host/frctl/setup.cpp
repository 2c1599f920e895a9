// frctl: set-up: factory number, tables and settings.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {

// Takes the number as text and sends its ten characters right after the auth bytes, so leading
// zeros survive.
int cmdSetSerial(Context& c, const Args& args) {
  const std::string& d = args.pos[0];
  // The flag starts as the length test and each character can only clear it: nine digits fail at
  // once, and "12345x7890" fails at the x.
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

// This value is the first byte after auth in table requests, both for reading and for writing, so
// the numbers are part of the protocol.
enum TableKind : uint8_t { kTableCashier = 1, kTableSection = 2, kTableDiscount = 3 };

// Fetches the raw bytes of one entry. *record is assigned only on kExitOk, so callers must check
// the code before they decode.
int readEntry(Context& c, TableKind kind, uint8_t n, Bytes* record) {
  Answer a;
  Bytes data = c.auth();
  data.push_back(static_cast<char>(kind));
  data.push_back(static_cast<char>(n));
  int code = c.callOk(frhost::CMD_READ_TABLE, data, &a);
  if (code == kExitOk) *record = a.data;
  return code;
}

// There is no entry number parameter: the number travels inside the encoded record, so callers
// must set its number field before encoding.
int writeEntry(Context& c, TableKind kind, const Bytes& record) {
  Answer a;
  Bytes data = c.auth();
  data.push_back(static_cast<char>(kind));
  return c.callOk(frhost::CMD_WRITE_TABLE, data + record, &a);
}

// Checks the 1 to 20 range shared by the three tables. *n is written only on success; 0 parses as
// a number and needs the separate lower test.
int entryNumber(Context& c, const std::string& text, uint8_t* n) {
  uint64_t v = 0;
  if (!parseNumberArg(text, 20, &v) || v < 1) return c.usage("entry number must be 1 to 20: '" + text + "'");
  *n = static_cast<uint8_t>(v);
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
  // Enabled is worked out here, not read from a flag: number in range, password not 0, some rights
  // and a name. Setting rights to none is thus enough to show a cashier as disabled.
  o.set("enabled", r.number >= 1 && r.number <= 20 && r.password != 0 && r.rights != 0 && !r.name.empty());
  return o;
}

// Handles show and set. All options are parsed before the first request, so a bad value stops the
// command with the entry unread and unchanged.
int cmdCashier(Context& c, const Args& args) {
  const std::string& verb = args.pos[0];
  if (verb != "show" && verb != "set") return c.usage("use 'cashier show N' or 'cashier set N ...'");
  if (args.pos.size() != 2) return c.usage("cashier " + verb + " needs the cashier number N");
  uint8_t n = 0;
  int code = entryNumber(c, args.pos[1], &n);
  if (code != kExitOk) return code;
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
  // Zero is refused because a password of 0 stands for "not set" in the record.
  if (args.has("new-password") && (!parseNumberArg(args.get("new-password"), 0xFFFFFFFFu, &pw) || pw == 0))
    return c.usage("--new-password must be a number 1 to 4294967295");
  // set: read the entry, change what is given, write it back.
  Bytes record;
  // Both verbs read the entry. For set this is what keeps the fields that were not given, since
  // the write sends the whole record: with only --rights, the old name and password go back as
  // they were read.
  frhost::CashierRecord r;
  if ((code = readEntry(c, kTableCashier, n, &record)) != kExitOk) return code;
  if (!frhost::decodeCashier(record, &r)) return c.lineFailure("cashier record of unexpected size");
  if (verb == "show") return c.emit(cashierJson(r));
  // The number comes from the command line, not from the record just read, so the write goes to
  // the entry that was asked for.
  r.number = n;
  if (args.has("name")) r.name = name;
  if (args.has("rights")) r.rights = rights;
  if (args.has("new-password")) r.password = static_cast<uint32_t>(pw);
  if ((code = writeEntry(c, kTableCashier, frhost::encodeCashier(r))) != kExitOk) return code;
  // Shows the record as it was sent; it is not read back.
  return c.emit(cashierJson(r));
}

int cmdSection(Context& c, const Args& args) {
  const std::string& verb = args.pos[0];
  // One condition covers verb and count: show needs 2 positions, set needs 3, and any other verb
  // takes the final true and is refused.
  if (verb == "show" ? args.pos.size() != 2 : verb == "set" ? args.pos.size() != 3 : true)
    return c.usage("use 'section show N' or 'section set N NAME'");
  uint8_t n = 0;
  int code = entryNumber(c, args.pos[1], &n);
  if (code != kExitOk) return code;
  frhost::SectionRecord s;
  s.number = n;
  // Set builds the record from the number and name alone, without a read; show fills the same
  // record from the device, so both share the output below.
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

// Kind 1 holds hundredths of a percent and is shown with a percent sign, so 1250 becomes "12.50%";
// the other usable kind is an amount of money.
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
    // Whatever discountUsable rejects is shown as off, not just entries written with kind 2.
    o.set("kind", "off");
  }
  o.set("name", utf8(d.name));
  return o;
}

// Unlike cmdCashier, set does not read the stored entry first: kind, value and name are built from
// the arguments and replaced together.
int cmdDiscount(Context& c, const Args& args) {
  const std::string& verb = args.pos[0];
  if ((verb != "show" && verb != "set") || args.pos.size() != 2) return c.usage("use 'discount show N' or 'discount set N ...'");
  uint8_t n = 0;
  int code = entryNumber(c, args.pos[1], &n);
  if (code != kExitOk) return code;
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
  // Adding up the three options catches both none and several with one test, so the chain below
  // can take the first one that is present.
  int ways = (args.has("percent") ? 1 : 0) + (args.has("amount") ? 1 : 0) + (args.has("off") ? 1 : 0);
  if (ways != 1) return c.usage("give exactly one of --percent P, --amount A or --off");
  if (args.has("percent")) {
    uint64_t p = 0;
    // Two decimals are kept as an integer: 12.5 parses to 1250, and the limit 10000 is 100.00.
    // Zero passes the parser and is refused separately.
    if (!frhost::parseFixed(args.get("percent"), 2, 10000, &p) || p == 0)
      return c.usage("bad percent '" + args.get("percent") + "' (0.01 to 100.00)");
    d.kind = 1;
    d.value = static_cast<int64_t>(p);
  } else if (args.has("amount")) {
    if ((code = needMoney(c, args.get("amount"), "amount", &d.value)) != kExitOk) return code;
    if (d.value == 0) return c.usage("a discount amount must be above 0.00");
    d.kind = 0;
  } else {
    // Off is written as an entry with kind 2 and value 0.
    d.kind = 2;
    d.value = 0;
  }
  if (args.has("name") && (code = wireText(c, args.get("name"), 127, "the name", &d.name)) != kExitOk) return code;
  if ((code = writeEntry(c, kTableDiscount, frhost::encodeDiscount(d))) != kExitOk) return code;
  return c.emit(discountJson(d));
}

// Register settings (64/65) and printer settings (193/194) by name.
struct SettingName {
  const char* name;
  uint8_t number;
  size_t size;
};
const SettingName kRegisterSettings[] = {{"rounding", 1, 1}};
// "options" and "section-lines" share number 2: they are two views of the same 4-byte word, the
// second showing only its lowest bit.
const SettingName kPrinterSettings[] = {{"paper-width", 1, 1}, {"options", 2, 4}, {"section-lines", 2, 4}};

// Gives a value a readable form when number and size are both as expected; otherwise it falls back
// to hexadecimal, so an odd-sized answer can still be shown.
JsonValue settingJson(bool printer, const std::string& name, uint8_t number, const Bytes& v) {
  JsonValue o = JsonValue::object();
  o.set("setting", name);
  o.set("number", static_cast<unsigned>(number));
  if (!printer && number == 1 && v.size() == 1) {
    o.set("value", coding::loadU8(v, 0) == 1 ? "half-even" : "half-up");
  } else if (printer && number == 1 && v.size() == 1) {
    unsigned w = coding::loadU8(v, 0);
    o.set("value", w);
    // The layout is derived from the width: 60 is narrow, 61 is wide.
    o.set("layout", w > 60 ? "wide" : "narrow");
  } else if (printer && number == 2 && v.size() == 4) {
    uint32_t opts = coding::loadU32(v, 0);
    if (name == "section-lines") o.set("value", (opts & 1) ? "on" : "off");
    else o.set("value", opts);
  } else {
    o.set("value", frhost::toHex(v, ""));
  }
  return o;
}

// Common body of both setting commands. The printer flag selects the name table and the pair of
// command codes, and the rest works on those choices.
int settingCommand(Context& c, const Args& args, bool printer) {
  const std::string& verb = args.pos[0];
  const SettingName* table = printer ? kPrinterSettings : kRegisterSettings;
  // The register count is a literal 1, so a row added to kRegisterSettings also needs a change
  // here.
  size_t count = printer ? sizeof kPrinterSettings / sizeof kPrinterSettings[0] : 1;
  uint8_t readCmd = printer ? frhost::CMD_READ_PRINTER_SETTING : frhost::CMD_READ_SETTING;
  uint8_t writeCmd = printer ? frhost::CMD_WRITE_PRINTER_SETTING : frhost::CMD_WRITE_SETTING;
  if (verb != "get" && verb != "set") return c.usage("use 'get [NAME]' or 'set NAME VALUE'");
  if (verb == "get" && args.pos.size() > 2) return c.usage("get takes at most one setting name");
  if (verb == "set" && args.pos.size() != 3) return c.usage("set needs NAME and VALUE");

  // Finds a setting by name first, then by number up to 255. Any number in that range is accepted,
  // so settings without a name can still be reached.
  auto lookup = [&](const std::string& n, SettingName* out) {
    for (size_t i = 0; i < count; ++i)
      if (n == table[i].name) {
        *out = table[i];
        return true;
      }
    uint64_t v = 0;
    if (parseNumberArg(n, 255, &v)) {
      *out = SettingName{"", static_cast<uint8_t>(v), 0};
      // The loop does not stop at a match, so the last row with the number wins: for the printer,
      // 2 resolves to section-lines.
      for (size_t i = 0; i < count; ++i)
        if (table[i].number == v) *out = table[i];
      return true;
    }
    return false;
  };
  // Returns the raw bytes of one setting; *v is assigned only on kExitOk.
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
      // The full listing leaves out "options" because section-lines already reads the same word;
      // it can still be asked for by name.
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
      // Only the "value" member is carried into the listing, so extras such as "layout" do not
      // appear in get, only in the answer to set.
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
  if (!printer && s.number == 1 && *s.name) {
    if (text == "half-up") value = Bytes(1, '\0');
    else if (text == "half-even") value = Bytes(1, '\1');
    else if (parseNumberArg(text, 255, &v)) value = Bytes(1, static_cast<char>(v));
    else return c.usage("rounding is half-up or half-even: '" + text + "'");
  } else if (printer && name == "section-lines") {
    if (text != "on" && text != "off") return c.usage("section-lines is on or off: '" + text + "'");
    // The current word is read first so that only bit 0 changes. With 6 stored, on writes 7; with
    // 7 stored, off writes 6.
    Bytes cur;
    int code = readOne(s, &cur);
    if (code != kExitOk) return code;
    uint32_t opts = cur.size() == 4 ? coding::loadU32(cur, 0) : 0;
    opts = text == "on" ? (opts | 1u) : (opts & ~1u);
    value = u32le(opts);
  } else if (s.size == 1 || s.size == 4) {
    // The limit follows the field size, so the narrowing on the next lines loses nothing.
    uint64_t max = s.size == 1 ? 255 : 0xFFFFFFFFu;
    if (!parseNumberArg(text, max, &v)) return c.usage("value of " + name + " must be a number up to " + std::to_string(max));
    value = s.size == 1 ? Bytes(1, static_cast<char>(v)) : u32le(static_cast<uint32_t>(v));
  } else if (!frhost::parseHex(text, &value) || value.empty()) {
    return c.usage("value of setting " + name + " must be hexadecimal bytes");
  }
  Answer a;
  Bytes data = c.auth();
  data.push_back(static_cast<char>(s.number));
  int code = c.callOk(writeCmd, data + value, &a);
  if (code != kExitOk) return code;
  // Formats the bytes that were sent, without a second read.
  return c.emit(settingJson(printer, name, s.number, value));
}

int cmdSetting(Context& c, const Args& args) { return settingCommand(c, args, false); }
int cmdPrinterSetting(Context& c, const Args& args) { return settingCommand(c, args, true); }

}  // namespace frctl
