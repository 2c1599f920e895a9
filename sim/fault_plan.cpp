#include "fault_plan.h"

#include <algorithm>
#include <cstdio>

#include "host_monitor.h"
#include "sim_events.h"

namespace sim {
namespace {

struct KindName {
  Fault::Kind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {Fault::Kind::PowerCut, "power-cut"},   {Fault::Kind::PaperOut, "paper-out"},
    {Fault::Kind::NearEnd, "near-end"},     {Fault::Kind::PrinterOff, "printer-off"},
    {Fault::Kind::CardOut, "card-out"},     {Fault::Kind::WriteFail, "write-fail"},
    {Fault::Kind::LostAnswer, "lost-answer"},
};

constexpr int64_t kMaxCount = 1000000000;

bool isOpening(int code) {
  return code == 0x08 || code == 0x11 || code == 0x13 || code == 0x15 || code == 0x18 || code == 0xA2 ||
         code == 0xA4;
}
bool endsDocument(int code) {
  return code == 0x06 || code == 0x09 || code == 0x12 || code == 0x14 || code == 0x16 || code == 0x19 ||
         code == 0xA3 || code == 0xA5;
}

bool parseDecimal(const std::string& s, int64_t min, int64_t max, int64_t* out) {
  if (s.empty() || s.size() > 10) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

bool parseCode(const std::string& s, int* out) {
  int64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 4) return false;
    for (size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      v = v * 16 + d;
    }
  } else if (!parseDecimal(s, 0, 255, &v)) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

std::string hexId(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", id);
  return buf;
}

}  // namespace

const char* faultSyntax() {
  return "  --fault FAULT@MOMENT     a fault at a moment of the host protocol (repeatable):\n"
         "                           FAULT  power-cut | paper-out | near-end | printer-off |\n"
         "                                  card-out | write-fail[:M] | lost-answer\n"
         "                           MOMENT before:CODE[:N] | after:CODE[:N]  the Nth request of\n"
         "                                    command CODE (22 or 0x16), before it is read or\n"
         "                                    after its answer\n"
         "                                  item:N | item:CODE:N  after the Nth item of the open\n"
         "                                    document (opened by CODE, such as 21: a receipt)\n"
         "                                  stored[:N] | stored:CODE:N  between storing the Nth\n"
         "                                    document (closed by CODE) and printing it\n"
         "                           e.g. lost-answer@after:22:2 (the answer to the second\n"
         "                           receipt closing never reaches the host)\n";
}

bool parseFault(const std::string& placement, Fault* out, std::string* error) {
  const std::string usage = "--fault takes FAULT@MOMENT, such as lost-answer@after:22:2";
  const size_t at = placement.find('@');
  if (at == std::string::npos || placement.find('@', at + 1) != std::string::npos) {
    *error = usage;
    return false;
  }
  Fault f;
  const std::vector<std::string> what = split(placement.substr(0, at), ':');
  bool known = false;
  for (const KindName& k : kKinds) {
    if (what[0] == k.name) {
      f.kind = k.kind;
      known = true;
    }
  }
  if (!known) {
    *error = "--fault: '" + what[0] +
             "' is none of power-cut, paper-out, near-end, printer-off, card-out, write-fail, lost-answer";
    return false;
  }
  if (what.size() > 2 || (what.size() == 2 && f.kind != Fault::Kind::WriteFail)) {
    *error = "--fault: only write-fail takes a count (write-fail:M, M writes fail)";
    return false;
  }
  if (what.size() == 2 && !parseDecimal(what[1], 1, kMaxCount, &f.writes)) {
    *error = "--fault: write-fail:M takes a count of 1 or more";
    return false;
  }

  const std::vector<std::string> m = split(placement.substr(at + 1), ':');
  auto count = [&](const std::string& s) {
    if (parseDecimal(s, 1, kMaxCount, &f.nth)) return true;
    *error = "--fault: '" + s + "' is no count of 1 or more";
    return false;
  };
  if (m[0] == "before" || m[0] == "after") {
    f.moment = m[0] == "before" ? Fault::Moment::Before : Fault::Moment::After;
    if (m.size() < 2 || m.size() > 3) {
      *error = "--fault: " + m[0] + ":CODE[:N] names a command code and a count";
      return false;
    }
    if (!parseCode(m[1], &f.code)) {
      *error = "--fault: '" + m[1] + "' is no command code (0 to 255, or 0x00 to 0xFF)";
      return false;
    }
    if (m.size() == 3 && !count(m[2])) return false;
    if (f.moment == Fault::Moment::Before && f.kind == Fault::Kind::LostAnswer) {
      *error = "--fault: a lost answer comes after its request (after:CODE[:N])";
      return false;
    }
  } else if (m[0] == "item") {
    f.moment = Fault::Moment::Item;
    if (m.size() != 2 && m.size() != 3) {
      *error = "--fault: item:N or item:CODE:N names the Nth item of the open document";
      return false;
    }
    if (m.size() == 3 && (!parseCode(m[1], &f.code) || !isOpening(f.code))) {
      *error = "--fault: '" + m[1] + "' is no opening command (8, 17, 19, 21, 24, 162, 164)";
      return false;
    }
    if (!count(m.back())) return false;
  } else if (m[0] == "stored") {
    f.moment = Fault::Moment::Stored;
    if (m.size() > 3) {
      *error = "--fault: stored[:N] or stored:CODE:N";
      return false;
    }
    if (m.size() == 2 && !count(m[1])) return false;
    if (m.size() == 3) {
      if (!parseCode(m[1], &f.code) || !endsDocument(f.code) || f.code == 0x06) {
        *error = "--fault: '" + m[1] + "' is no closing command (9, 18, 20, 22, 25, 163, 165)";
        return false;
      }
      if (!count(m[2])) return false;
    }
  } else {
    *error = "--fault: moment '" + m[0] + "' is none of before, after, item, stored";
    return false;
  }
  *out = f;
  return true;
}

std::string faultSpec(const Fault& f) {
  std::string s;
  for (const KindName& k : kKinds) {
    if (k.kind == f.kind) s = k.name;
  }
  if (f.kind == Fault::Kind::WriteFail && f.writes > 0) s += ":" + std::to_string(f.writes);
  s += "@";
  switch (f.moment) {
    case Fault::Moment::Before:
    case Fault::Moment::After:
      s += f.moment == Fault::Moment::Before ? "before:" : "after:";
      s += std::to_string(f.code) + ":" + std::to_string(f.nth);
      break;
    case Fault::Moment::Item:
      s += "item:";
      if (f.code >= 0) s += std::to_string(f.code) + ":";
      s += std::to_string(f.nth);
      break;
    case Fault::Moment::Stored:
      s += "stored:";
      if (f.code >= 0) s += std::to_string(f.code) + ":";
      s += std::to_string(f.nth);
      break;
  }
  return s;
}

void FaultPlan::setActions(Actions a) {
  std::lock_guard<std::mutex> lock(mu_);
  actions_ = std::move(a);
}

void FaultPlan::add(const Fault& f) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(Armed{f, faultSpec(f), false});
}

bool FaultPlan::empty() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_.empty();
}

std::vector<FaultPlan::Armed> FaultPlan::dueLocked(const std::function<bool(const Fault&)>& now) {
  std::vector<Armed> due;
  for (Armed& a : faults_) {
    if (a.applied || !now(a.fault)) continue;
    a.applied = true;
    due.push_back(a);
  }
  // A cut ends the run: whatever else is due at the same moment goes first.
  std::stable_partition(due.begin(), due.end(),
                        [](const Armed& a) { return a.fault.kind != Fault::Kind::PowerCut; });
  return due;
}

void FaultPlan::apply(const Armed& a, const std::string& where) {
  Actions act;
  {
    std::lock_guard<std::mutex> lock(mu_);
    act = actions_;
  }
  const std::string head = "fault " + a.placement + ": ";
  SimEvents& events = SimEvents::instance();
  switch (a.fault.kind) {
    case Fault::Kind::PowerCut:
      events.say(head + "power cut " + where + "; the register starts again");
      if (act.powerCut) act.powerCut();
      break;
    case Fault::Kind::PaperOut:
    case Fault::Kind::NearEnd:
    case Fault::Kind::PrinterOff: {
      const char* state = a.fault.kind == Fault::Kind::PaperOut  ? "out"
                          : a.fault.kind == Fault::Kind::NearEnd ? "near-end"
                                                                 : "off";
      const bool ok = act.setPaper && act.setPaper(state);
      events.say(head + (ok ? std::string("printer paper ") + state + " " + where
                            : std::string("no built-in printer to change")));
      break;
    }
    case Fault::Kind::CardOut: {
      std::string message = "no card to take out";
      if (act.cardOut) act.cardOut(&message);
      events.say(head + message + " " + where);
      break;
    }
    case Fault::Kind::WriteFail:
      if (act.failWrites) act.failWrites(a.fault.writes);
      events.say(head + (a.fault.writes > 0 ? "the next " + std::to_string(a.fault.writes) + " device-file writes fail"
                                            : std::string("every later device-file write fails")) +
                 " " + where);
      break;
    case Fault::Kind::LostAnswer:
      events.say(head + "the answer " + where + " does not reach the host");
      break;
  }
}

void FaultPlan::onRequest(uint8_t code, uint32_t id) {
  std::vector<Armed> due;
  int64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = ++requests_[code];
    current_ = code;
    currentId_ = id;
    loseCurrent_ = false;
    const int64_t items = items_;
    const int openedBy = openedBy_;
    due = dueLocked([&](const Fault& f) {
      if (f.kind == Fault::Kind::LostAnswer) {
        return (f.moment == Fault::Moment::After && f.code == code && f.nth == n) ||
               (f.moment == Fault::Moment::Item && code == 0x07 && f.nth == items + 1 &&
                (f.code < 0 || f.code == openedBy));
      }
      return f.moment == Fault::Moment::Before && f.code == code && f.nth == n;
    });
    for (const Armed& a : due) {
      if (a.fault.kind == Fault::Kind::LostAnswer) loseCurrent_ = true;
    }
  }
  const std::string request = commandName(code) + " request " + std::to_string(n) + " (id " + hexId(id) + ")";
  for (const Armed& a : due) {
    apply(a, a.fault.kind == Fault::Kind::LostAnswer ? "to " + request : "before " + request);
  }
}

bool FaultPlan::answerLost() {
  std::lock_guard<std::mutex> lock(mu_);
  return loseCurrent_;
}

void FaultPlan::onAnswer(uint8_t result) {
  std::vector<Armed> due;
  int code = -1;
  int64_t n = 0;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    code = current_;
    id = currentId_;
    current_ = -1;
    loseCurrent_ = false;
    if (code < 0) return;
    n = requests_[code];
    const bool ok = result == 0;
    if (ok && code == 0x07) ++items_;
    if (ok && (isOpening(code) || endsDocument(code))) {
      items_ = 0;
      openedBy_ = isOpening(code) ? code : -1;
    }
    const int64_t items = items_;
    const int openedBy = openedBy_;
    due = dueLocked([&](const Fault& f) {
      if (f.kind == Fault::Kind::LostAnswer) return false;
      return (f.moment == Fault::Moment::After && f.code == code && f.nth == n) ||
             (f.moment == Fault::Moment::Item && ok && code == 0x07 && f.nth == items &&
              (f.code < 0 || f.code == openedBy));
    });
  }
  const std::string where = "after " + commandName(static_cast<uint8_t>(code)) + " request " +
                            std::to_string(n) + " (id " + hexId(id) + ", result " + std::to_string(result) + ")";
  for (const Armed& a : due) apply(a, where);
}

void FaultPlan::onStored() {
  std::vector<Armed> due;
  int64_t all = 0;
  int code = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    code = current_;
    all = ++stored_[-1];
    const int64_t byCode = code >= 0 ? ++stored_[code] : 0;
    due = dueLocked([&](const Fault& f) {
      if (f.moment != Fault::Moment::Stored) return false;
      return f.code < 0 ? f.nth == all : (f.code == code && f.nth == byCode);
    });
    for (const Armed& a : due) {
      if (a.fault.kind == Fault::Kind::LostAnswer) loseCurrent_ = true;
    }
  }
  const std::string what = code >= 0 ? " (by " + commandName(static_cast<uint8_t>(code)) + ")" : "";
  for (const Armed& a : due) {
    apply(a, a.fault.kind == Fault::Kind::LostAnswer
                 ? "to the closing that stored document " + std::to_string(all) + " of this run" + what
                 : "after storing document " + std::to_string(all) + " of this run" + what + ", before printing it");
  }
}

std::vector<std::string> FaultPlan::pendingPlacements() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  auto seen = [](const std::map<int, int64_t>& m, int key) {
    const auto it = m.find(key);
    return it == m.end() ? int64_t{0} : it->second;
  };
  for (const Armed& a : faults_) {
    if (a.applied) continue;
    Fault f = a.fault;
    if (f.moment == Fault::Moment::Before || f.moment == Fault::Moment::After) f.nth -= seen(requests_, f.code);
    if (f.moment == Fault::Moment::Stored) f.nth -= seen(stored_, f.code);
    if (f.nth < 1) continue;  // its moment passed without it (cannot happen)
    out.push_back(faultSpec(f));
  }
  return out;
}

std::vector<FaultPlan::Entry> FaultPlan::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Entry> out;
  for (const Armed& a : faults_) out.push_back(Entry{a.placement, a.applied});
  return out;
}

}  // namespace sim
