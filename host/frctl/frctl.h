// frctl's shared parts: parsed arguments, the subcommand table's entries,
// the context of one run (line, authorisation, output) and the helpers the
// subcommand families share.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "core/coding.h"
#include "core/result.h"
#include "json_value.h"
#include "protocol.h"
#include "records.h"
#include "transport.h"
#include "values.h"

#ifndef FISCAL_ADMIN_PASSWORD
#error "FISCAL_ADMIN_PASSWORD must be defined by the build"
#endif

namespace frctl {

using frhost::Answer;
using frhost::Bytes;
using frhost::JsonValue;

enum Exit { kExitOk = 0, kExitResult = 1, kExitUsage = 2, kExitLine = 3 };

struct Args {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;

  bool has(const std::string& n) const {
    for (const auto& o : opts)
      if (o.first == n) return true;
    return false;
  }
  std::string get(const std::string& n) const {
    std::string v;
    for (const auto& o : opts)
      if (o.first == n) v = o.second;
    return v;
  }
  std::vector<std::string> all(const std::string& n) const {
    std::vector<std::string> v;
    for (const auto& o : opts)
      if (o.first == n) v.push_back(o.second);
    return v;
  }
};

struct Context;
using Runner = int (*)(Context&, const Args&);

struct Subcommand {
  const char* name;
  const char* usage;    // after "frctl NAME"
  const char* summary;  // one line for the overview
  const char* help;     // the rest of "frctl NAME --help"
  std::vector<const char*> options;
  size_t minPos;  // positional arguments after the name
  size_t maxPos;
  Runner run;
};

struct Context {
  std::string port = "sim-data/host";
  int tcpPort = -1;
  uint8_t cashier = 20;
  uint32_t password = FISCAL_ADMIN_PASSWORD;
  int timeoutMs = 10000;
  bool json = false;
  bool trace = false;         // --trace: the line's bytes on standard error
  bool anyDevice = false;     // --any-device: --port need not be a serial line
  bool heard = false;         // an answer came on this run's line
  const Subcommand* sub = nullptr;
  std::unique_ptr<frhost::FrClient> client;

  std::string lineName() const {
    return tcpPort >= 0 ? "127.0.0.1:" + std::to_string(tcpPort) : port;
  }

  int usage(const std::string& msg) const {
    if (json) {
      JsonValue o = JsonValue::object();
      o.set("ok", false);
      o.set("error", "usage");
      o.set("message", msg);
      std::cout << o.dump() << "\n";
    }
    std::cerr << "frctl: " << msg << "\n";
    if (sub)
      std::cerr << "usage: frctl " << sub->name << " " << sub->usage << "\nTry 'frctl " << sub->name
                << " --help'.\n";
    else
      std::cerr << "Try 'frctl --help'.\n";
    return kExitUsage;
  }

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

  bool open(int* exitCode) {
    if (client) return true;
    std::string error;
    std::unique_ptr<frhost::Transport> line =
        tcpPort >= 0 ? frhost::openTcp(static_cast<uint16_t>(tcpPort), timeoutMs, &error)
                     : frhost::openSerial(port, &error, anyDevice);
    if (!line) {
      *exitCode = lineFailure(error + " (is the register running? start it with 'make run')");
      return false;
    }
    if (trace) line = std::make_unique<frhost::TracingTransport>(std::move(line), std::cerr);
    client = std::make_unique<frhost::FrClient>(std::move(line));
    client->setTimeoutMs(timeoutMs);
    return true;
  }

  // One request; kExitOk when an answer came, whatever its result.
  int call(uint8_t cmd, const Bytes& data, Answer* a) {
    int code = kExitOk;
    if (!open(&code)) return code;
    return callWithId(cmd, client->freshId(), data, a);
  }
  // The same with a given id (an id kept for a retry).
  int callWithId(uint8_t cmd, uint32_t id, const Bytes& data, Answer* a) {
    int code = kExitOk;
    if (!open(&code)) return code;
    frhost::LinkStatus s = client->requestWithId(cmd, id, data, a);
    if (s == frhost::LinkStatus::kOk) {
      heard = true;
      return kExitOk;
    }
    if (s == frhost::LinkStatus::kBadRequest) return usage("the request is too long for one frame");
    if (s == frhost::LinkStatus::kNoAnswer) return lineFailure(timeoutMessage());
    // fiscal-sim closes a second TCP connection at once, before any answer.
    if (tcpPort >= 0 && !heard)
      return lineFailure("the register's TCP line is in use by another host (" + lineName() +
                         " closed the connection at once); try again when that host is done");
    return lineFailure("the line " + lineName() + " failed (is the register still running?)");
  }

  // What a timeout means and what to do next.
  std::string timeoutMessage() const;

  Bytes auth() const { return frhost::authorisation(cashier, password); }

  // Reports a non-zero result with its cause where it can be found (it
  // may ask the register); returns kExitResult.
  int refused(const Answer& a);
  // For a line that is fiscal-sim's DIR/host: a note when DIR/printer/paper
  // holds a value the simulated printer does not know; else empty.
  std::string paperFileNote() const;

  // A request that must answer 0: kExitOk, or the exit code of the failure.
  int callOk(uint8_t cmd, const Bytes& data, Answer* a) {
    int code = call(cmd, data, a);
    if (code != kExitOk) return code;
    return a->result == RES_OK ? kExitOk : refused(*a);
  }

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

// Shared helpers (common.cpp).
bool parseNumberArg(const std::string& text, uint64_t max, uint64_t* v);
std::string money(int64_t k);
// Unsigned counter sums may pass INT64_MAX.
std::string moneyU(uint64_t k);
std::string timeText(uint32_t t);
std::string utf8(const std::string& wire);
Bytes u32le(uint32_t v);
Bytes u64le(uint64_t v);
int needMoney(Context& c, const std::string& text, const char* what, int64_t* k);
// Optional cashier name for the printed document: none.
Bytes documentOpenData(const Context& c);
// Opens a document, adds the items, closes it; cancels it when a step
// after the opening fails so that the register is left without an open document.
// A closing answered with a result although the document was stored (its
// number moved on) is reported as stored, completion pending: kExitOk with
// that result left in *closeAnswer, and nothing cancelled.
int runDocument(Context& c, uint8_t openCmd, const Bytes& openData, const std::vector<Bytes>& items,
                uint8_t closeCmd, const Bytes& closeData, Answer* closeAnswer);
JsonValue closeAnswerJson(const Answer& a);
// Text for the line: code page 866, at most max characters; a usage error otherwise.
int wireText(Context& c, const std::string& text, size_t max, const char* what, std::string* out);
// Result, id and data of an answer as they came: raw and resend.
int showAnswer(Context& c, const Answer& ans);
// Pads s to width w, on the left when right-aligned.
std::string pad(const std::string& s, size_t w, bool right);

// Queries (queries.cpp).
int cmdRaw(Context& c, const Args& args);
int cmdResend(Context& c, const Args& args);
int cmdStatus(Context& c, const Args& args);
int cmdShift(Context& c, const Args& args);
int cmdVersion(Context& c, const Args& args);
int cmdModel(Context& c, const Args& args);
int cmdDeviceInfo(Context& c, const Args& args);
int cmdRegTag(Context& c, const Args& args);
int cmdClock(Context& c, const Args& args);
int cmdDocState(Context& c, const Args& args);
int cmdPrinterStatus(Context& c, const Args& args);

// Set-up (setup.cpp).
int cmdSetSerial(Context& c, const Args& args);
int cmdCashier(Context& c, const Args& args);
int cmdSection(Context& c, const Args& args);
int cmdDiscount(Context& c, const Args& args);
int cmdSetting(Context& c, const Args& args);
int cmdPrinterSetting(Context& c, const Args& args);

// Fiscal work (fiscal.cpp).
int cmdFiscalize(Context& c, const Args& args);
int cmdFiscalPreview(Context& c, const Args& args);
int cmdOpenShift(Context& c, const Args& args);
int cmdCloseShift(Context& c, const Args& args);
int cmdCloseArchive(Context& c, const Args& args);
int cmdReceipt(Context& c, const Args& args);
int cmdDeposit(Context& c, const Args& args);
int cmdPayout(Context& c, const Args& args);
int cmdCancel(Context& c, const Args& args);

// A recorded session sent again (replay_cmd.cpp).
int cmdReplay(Context& c, const Args& args);

// The last document command per line and its retry (retry.cpp).
struct LastDocument {
  std::string subcommand;
  uint8_t command = 0;  // the closing
  uint32_t id = 0;
  Bytes data;
};
// Where the last document command on this line is kept: FRCTL_STATE_DIR,
// else $XDG_STATE_HOME/frctl, else ~/.local/state/frctl; one file per line.
std::string lastDocumentPath(const Context& c);
// Keeps it before the closing is sent; false (with a warning) when it
// cannot be written.
bool saveLastDocument(const Context& c, const LastDocument& d);
bool loadLastDocument(const Context& c, LastDocument* d);
int cmdRetry(Context& c, const Args& args);

// Reports (reports.cpp).
int cmdXReport(Context& c, const Args& args);
int cmdReport(Context& c, const Args& args);
int cmdTape(Context& c, const Args& args);
int cmdCopy(Context& c, const Args& args);
int cmdCounters(Context& c, const Args& args);

}  // namespace frctl
