// fiscal-sim's built-in receipt printer on a pseudo-terminal pair.
//
// The firmware opens the slave end as its printer line; a thread reads the
// master, appends every byte to DIR/printer/raw.bin, interprets it and
// appends the paper to DIR/printer/tape.txt and DIR/printer/tape.html, then
// answers the status requests: GS r 1 with the byte chosen by
// DIR/printer/paper, read at each request ("ok" or missing 0x00, "near-end"
// 0x03, "out" 0x0C, "off" no answer; anything else counts as "ok"). The
// files are complete for every byte before the answer to a request that
// followed it is sent, so once PrinterPort::print returns the job is on the
// tape. The paper file only changes the answers; the tape is always what
// the printer was sent (raw.bin decoded gives exactly the tape).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "escpos.h"
#include "pty.h"
#include "tape_writer.h"

namespace sim {

class PrinterEmulator {
 public:
  // Makes DIR/printer/ and the pseudo-terminal pair and starts the thread.
  explicit PrinterEmulator(std::string dir);
  // Stops the thread; the tape files stay.
  ~PrinterEmulator();
  PrinterEmulator(const PrinterEmulator&) = delete;
  PrinterEmulator& operator=(const PrinterEmulator&) = delete;

  // False when the directory or the pair could not be made.
  bool ok() const { return ok_; }
  // The printer line for the firmware (map "/dev/ttyS0" to it).
  const std::string& slavePath() const { return pty_.slavePath(); }
  std::string rawPath() const { return dir_ + "/printer/raw.bin"; }
  std::string tapePath() const { return dir_ + "/printer/tape.txt"; }
  std::string htmlPath() const { return dir_ + "/printer/tape.html"; }
  std::string paperPath() const { return dir_ + "/printer/paper"; }

  // Every line printed since the start, a copy: the newest kKeptLines of a
  // long session (the whole paper is in raw.bin and tape.txt).
  std::vector<PaperLine> lines() const;
  static constexpr size_t kKeptLines = 2000;
  uint64_t bytesReceived() const { return received_.load(); }

  // Called on the emulator's thread with each batch of printed lines, after
  // they reached the files and before the printer answers what it was asked
  // (the control panel's live paper, the desk watch's poke). It must return
  // at once: the panel's lock is held only to copy lines, never across a
  // client's I/O, so the register never waits on a client of the panel.
  using Listener = std::function<void(const std::vector<PaperLine>&)>;
  void setListener(Listener listener);
  bool hasListener() const;

  // A real printer's pace (any thread): mmPerS millimetres of paper a
  // second; the answer to a status request that follows printed lines comes
  // once their paper has fed. 0: at once.
  void setPrintSpeed(double mmPerS) { mmPerS_ = mmPerS; }
  double printSpeed() const { return mmPerS_.load(); }
  // The paper a printed line takes, in millimetres.
  static double feedMm(const PaperLine& line);

  // The answer byte for the paper file's current state; -1 for "off".
  static int paperStatusByte(const std::string& paperFile);

 private:
  void run();
  void handle(const std::string& chunk);
  void answer(const std::vector<StatusRequest>& requests);

  std::string dir_;
  PtyPair pty_;
  int holdSlave_ = -1;  // keeps the line up while the firmware has it closed
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<double> mmPerS_{0};
  std::chrono::steady_clock::time_point busyUntil_{};  // emulator thread only
  EscPosInterpreter interpreter_;  // emulator thread only
  std::unique_ptr<HtmlTape> html_;  // emulator thread only
  mutable std::mutex mu_;           // guards lines_ and listener_
  std::deque<PaperLine> lines_;     // a ring: the newest kKeptLines
  Listener listener_;
  std::thread thread_;
};

// The receipts a simulated device has printed so far, read from
// DIR/printer/raw.bin (see escpos.h). Complete up to the last paper query
// answered: after commands 196 and 197, which send no query, ask 192 first.
std::vector<std::vector<PaperLine>> printedReceipts(const std::string& dir);

// `fiscal-sim --render FILE` / `--render-html FILE`: the paper of a captured
// printer byte stream on out, as tape.txt text or as the (static) page.
// Returns the exit status: 0, or 1 when FILE cannot be read (message on
// standard error).
int renderCapture(const std::string& path, bool html, std::ostream& out);

}  // namespace sim
