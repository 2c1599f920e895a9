// The one object through which the program talks to the receipt printer.
//
// Opens and resets the printer, sends the set-up that precedes every job,
// the rendered jobs, raw host bytes and the feed-and-cut sequence, and asks
// the printer for its paper sensors, mirroring the answer in the printer
// flags of FrStatus. Operations return result codes: 0, 53 (no answer, no
// line, read error) or 54 (paper out). Core thread only; calls block for
// their waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The byte line under the port: rs::SerialPort on /dev/ttyS0 in the firmware,
// a scripted printer in tests.
class PrinterLine {
 public:
  virtual ~PrinterLine() = default;
  virtual bool open() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // At most n bytes, waiting up to the line's read timeout: -1 on error or
  // on a closed line, 0 when nothing came, else out := the bytes, count.
  virtual int read(std::string& out, int n) = 0;
  // One write of all bytes; the outcome is not looked at by the port.
  virtual int write(const std::string& bytes) = 0;
};

// rs::SerialPort with the printer's settings: 57600 bit/s, 8N1, 200 ms read
// timeout, echo off. Not opened here. On a host path (tests, emulator):
std::unique_ptr<PrinterLine> makeSerialPrinterLine(const std::string& hostPath);
// On the firmware's "/dev/ttyS0", through platform::realPath at each open.
std::unique_ptr<PrinterLine> makeFirmwarePrinterLine();

class PrinterPort {
 public:
  // The printer on "/dev/ttyS0" (makeFirmwarePrinterLine).
  PrinterPort();
  // Over the given line; a null line is "no serial port object".
  explicit PrinterPort(std::unique_ptr<PrinterLine> line);
  PrinterPort(const PrinterPort&) = delete;
  PrinterPort& operator=(const PrinterPort&) = delete;

  // Opens the line if it is not open; the outcome is not looked at.
  void ensureOpen();
  // GS r 1, up to 5 attempts; sets and clears the three printer flags.
  // With paper, a job owed to the paper is printed first.
  int queryPaper();
  // A job the paper is owed (the notice of a document dropped after its
  // header printed): printed as soon as a paper query finds paper, before
  // any other job, raw bytes or cut.
  void owe(const std::string& job);
  bool owesPaper() const { return !owed_.empty(); }
  // queryPaper, only when the last query left 0x1000 or 0x4000 set: status
  // checks that follow see paper loaded since then. The result is not kept.
  void refreshStaleFlags();
  // Reopens the line, resets the printer, waits for its answer, set-up.
  int reset();
  // GS d 0, GS P 0 0, ESC t 7.
  int sendSetup();
  // Set-up, the job in one write, then the paper query; a failed query
  // resets the printer (the job is not sent again).
  int print(const std::string& job);
  // ESC 3 255, LF, ESC i.
  int feedAndCut();
  // Host bytes unchanged in one write; empty bytes send nothing.
  int writeRaw(const std::string& bytes);

  // Replaces the pause (whole milliseconds) between attempts; for tests.
  void setSleeper(std::function<void(int ms)> sleeper) { sleep_ = std::move(sleeper); }

  // Exact byte sequences sent to the printer.
  static const std::string& clearBuffersBytes();  // 10 14 08 01 03 14 01 06 02 08
  static const std::string& initializeBytes();    // 1B 40
  static const std::string& paperQueryBytes();    // 1D 72 01
  static const std::string& setup1Bytes();        // 1D 64 00
  static const std::string& setup2Bytes();        // 1D 50 00 00
  static const std::string& codePageBytes();      // 1B 74 07
  static const std::string& statusBackOffBytes(); // 1D 61 00

  static constexpr int kQueryAttempts = 5;
  static constexpr int kResetQueries = 10;

 private:
  void send(const std::string& bytes);
  int askPaper();

  std::unique_ptr<PrinterLine> line_;
  std::function<void(int ms)> sleep_;
  std::string owed_;
};
