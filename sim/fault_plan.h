// Faults placed at moments of the host protocol (fiscal-sim --fault PLACEMENT).
//
//   PLACEMENT    = FAULT "@" MOMENT
//   FAULT   = power-cut | paper-out | near-end | printer-off | card-out
//           | write-fail[:M] | lost-answer
//   MOMENT  = before:CODE[:N] | after:CODE[:N] | item:N | item:CODE:N
//           | stored[:N] | stored:CODE:N
//
// CODE is a command code, decimal (22) or hexadecimal (0x16); N counts from
// 1 (default 1). before/after: the Nth request frame of that code, before
// the register reads it or once its answer went out; item:N once the Nth
// item of the open document was accepted (item:CODE:N: of a document opened
// by command CODE, such as 21 for a receipt); stored: between storing the Nth
// document (the Nth closed by CODE) and printing it. A lost answer is the
// answer to the request of the moment (not allowed with before:). Counts
// run over the whole run, power cuts included; each fault applies once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct Fault {
  enum class Kind { PowerCut, PaperOut, NearEnd, PrinterOff, CardOut, WriteFail, LostAnswer };
  enum class Moment { Before, After, Item, Stored };
  Kind kind = Kind::PowerCut;
  Moment moment = Moment::Before;
  int code = -1;        // Before/After: the command; Item: the opening, Stored: the closing, -1 any
  int64_t nth = 1;
  int64_t writes = 0;   // WriteFail: how many writes fail (0: every later one)
};

// False with the reason in *error for a bad PLACEMENT.
bool parseFault(const std::string& placement, Fault* out, std::string* error);
// The PLACEMENT that parses back to f.
std::string faultSpec(const Fault& f);
// The grammar, for the usage text.
const char* faultSyntax();

class FaultPlan {
 public:
  // What the faults do to the simulated device. powerCut does not return.
  struct Actions {
    std::function<void()> powerCut;
    std::function<bool(const std::string& paperState)> setPaper;
    std::function<bool(std::string* message)> cardOut;
    std::function<void(int64_t count)> failWrites;
  };
  void setActions(Actions a);

  // Any thread.
  void add(const Fault& f);
  bool empty() const;

  // Relay thread: a whole request frame of a host, before its last byte
  // goes on to the register (faults "before" apply here).
  void onRequest(uint8_t code, uint32_t id);
  // Relay thread, at the first byte of the register's answer to that
  // request: whether the answer is to be kept from the host.
  bool answerLost();
  // Relay thread: the register's whole answer to that request has gone to
  // the host (faults "after" and "item" apply here).
  void onAnswer(uint8_t result);
  // Core thread: a document is stored and its printing comes next.
  void onStored();

  // The faults not yet applied, with their counts reduced by what this run
  // saw: the options for the start after a power cut.
  std::vector<std::string> pendingPlacements() const;
  // For the panel: every fault of the run with whether it applied.
  struct Entry {
    std::string placement;
    bool applied = false;
  };
  std::vector<Entry> entries() const;

 private:
  struct Armed {
    Fault fault;
    std::string placement;  // as first given
    bool applied = false;
  };
  // Applies a; the plan's lock is not held (a power cut does not return).
  void apply(const Armed& a, const std::string& where);
  std::vector<Armed> dueLocked(const std::function<bool(const Fault&)>& now);

  mutable std::mutex mu_;
  Actions actions_;
  std::vector<Armed> faults_;
  std::map<int, int64_t> requests_;  // requests seen per command code
  std::map<int, int64_t> stored_;    // documents stored per closing code (-1: all)
  int64_t items_ = 0;                // items accepted in the open document
  int openedBy_ = -1;                // the command that opened it
  int current_ = -1;                 // code of the request being answered
  uint32_t currentId_ = 0;
  bool loseCurrent_ = false;
};

}  // namespace sim
