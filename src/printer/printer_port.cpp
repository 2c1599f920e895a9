/*
 * Sends jobs to the printer over a line it owns and learns their outcome by asking for the paper
 * state afterwards. print sends the setup, the job and then the query; askPaper turns the answer
 * into a result code and the shared FrStatus flags. Jobs handed to owe wait in owed_ until a query
 * finds paper, and then go out ahead of new output. A failed print ends in reset, which reopens
 * the line and sets the printer up again.
 */
#include "printer/printer_port.h"

#include <cerrno>
#include <initializer_list>
#include <ctime>

#include "core/result.h"
#include "core/status.h"
#include "printer/print_format.h"

namespace {

constexpr int kQueryRetryMs = 100;
constexpr int kResetSettleMs = 500;
constexpr int kResetQueryPauseMs = 200;

// Sleeps the whole time, resuming after a signal.
void sleepMs(int ms) {
  struct timespec req;
  req.tv_sec = ms / 1000;
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec rem;
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Built from a list, not a C string, so zero bytes inside a sequence are kept.
std::string bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// A printer that does not answer sets its flag.
int noAnswer() {
  FrStatus::setFlags(FrStatus::kFlagPrinterNoAnswer, true);
  return RES_PRINTER_NO_ANSWER;
}

}  // namespace

const std::string& PrinterPort::clearBuffersBytes() {
  static const std::string k = bytes({0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08});
  return k;
}
const std::string& PrinterPort::initializeBytes() {
  static const std::string k = bytes({0x1B, 0x40});
  return k;
}
const std::string& PrinterPort::paperQueryBytes() {
  static const std::string k = bytes({0x1D, 0x72, 0x01});
  return k;
}
const std::string& PrinterPort::setup1Bytes() {
  static const std::string k = bytes({0x1D, 0x64, 0x00});
  return k;
}
const std::string& PrinterPort::setup2Bytes() {
  static const std::string k = bytes({0x1D, 0x50, 0x00, 0x00});
  return k;
}
const std::string& PrinterPort::codePageBytes() {
  static const std::string k = bytes({0x1B, 0x74, 0x07});
  return k;
}
const std::string& PrinterPort::statusBackOffBytes() {
  static const std::string k = bytes({0x1D, 0x61, 0x00});
  return k;
}

PrinterPort::PrinterPort() : PrinterPort(makeFirmwarePrinterLine()) {}

// line may be null: the methods that return a result then give RES_PRINTER_NO_ANSWER.
PrinterPort::PrinterPort(std::unique_ptr<PrinterLine> line) : line_(std::move(line)), sleep_(sleepMs) {}

// Needs a non-null line_, which callers check. It reports nothing; print relies on its later
// query.
void PrinterPort::send(const std::string& b) { line_->write(b); }

void PrinterPort::ensureOpen() {
  if (line_ && !line_->isOpen()) line_->open();
}

int PrinterPort::queryPaper() {
  const int r = askPaper();
  if (r != RES_OK || owed_.empty()) return r;
  // Paper again: the owed job goes first (print asks again, owing nothing).
  std::string job;
  // Emptying owed_ before print ends the recursion: print calls queryPaper again, which would
  // otherwise start the same job once more.
  job.swap(owed_);
  return print(job);
}

void PrinterPort::owe(const std::string& job) { owed_ += job; }

int PrinterPort::askPaper() {
  if (!line_) return noAnswer();
  for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
    send(paperQueryBytes());
    std::string answer;
    const int n = line_->read(answer, 1);
    // A read error ends the query at once; only silence is retried, after a pause.
    if (n < 0) return noAnswer();
    if (n == 0 || answer.empty()) {
      sleep_(kQueryRetryMs);
      continue;
    }
    const auto b = static_cast<uint8_t>(answer[0]);
    // Both bits must be set: 0x0C means out, 0x04 alone does not. Paper low by itself still
    // returns RES_OK.
    const bool paperOut = (b & 0x0C) == 0x0C;
    uint16_t set = 0;
    if ((b & 0x03) == 0x03) set |= FrStatus::kFlagPaperLow;
    if (paperOut) set |= FrStatus::kFlagPaperOut;
    // All three bits in one update, so the link never reads a mix.
    FrStatus::modify([set](FrStatus::StatusStruct& st, FrStatus::CycleStatus&) {
      constexpr uint16_t kMask =
          FrStatus::kFlagPrinterNoAnswer | FrStatus::kFlagPaperLow | FrStatus::kFlagPaperOut;
      st.setFlags(static_cast<uint16_t>((st.flags() & ~kMask) | set));
    });
    return paperOut ? RES_PRINTER_PAPER : RES_OK;
  }
  return noAnswer();
}

// Does not query for paper low alone. The query can also print an owed job.
void PrinterPort::refreshStaleFlags() {
  if (FrStatus::testFlags(FrStatus::kFlagPrinterNoAnswer | FrStatus::kFlagPaperOut)) queryPaper();
}

int PrinterPort::reset() {
  if (!line_) return RES_PRINTER_NO_ANSWER;
  line_->close();
  line_->open();
  send(clearBuffersBytes());
  send(initializeBytes());
  sleep_(kResetSettleMs);
  int r = RES_PRINTER_NO_ANSWER;
  for (int i = 0; i < kResetQueries; ++i) {
    r = queryPaper();
    if (r == RES_OK) break;
    // Pauses only between queries, not after the last one.
    if (i + 1 < kResetQueries) sleep_(kResetQueryPauseMs);
  }
  if (r == RES_OK) {
    sendSetup();
    send(statusBackOffBytes());
  }
  return r;
}

int PrinterPort::sendSetup() {
  if (!line_) return RES_PRINTER_NO_ANSWER;
  send(setup1Bytes());
  send(setup2Bytes());
  send(codePageBytes());
  return RES_OK;
}

// Returns the result found before the reset, so the caller sees the failure even when the reset
// succeeds. The job is neither repeated nor added to owed_ here.
int PrinterPort::print(const std::string& job) {
  if (!line_) return RES_PRINTER_NO_ANSWER;
  if (!owed_.empty()) queryPaper();
  sendSetup();
  send(job);
  const int r = queryPaper();
  if (r != RES_OK) reset();
  return r;
}

// Gives owed jobs a chance to print before the cut. RES_OK means only that the bytes were handed
// to the line.
int PrinterPort::feedAndCut() {
  if (!line_) return RES_PRINTER_NO_ANSWER;
  if (!owed_.empty()) queryPaper();
  send(feedAndCutBytes());
  return RES_OK;
}

int PrinterPort::writeRaw(const std::string& b) {
  if (!line_) return RES_PRINTER_NO_ANSWER;
  // An empty string returns before the query, so it does not release an owed job.
  if (b.empty()) return RES_OK;
  if (!owed_.empty()) queryPaper();
  send(b);
  return RES_OK;
}
