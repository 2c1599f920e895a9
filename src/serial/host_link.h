// The host line: reads one request at a time from /dev/ttyGS0, answers the
// link-thread queries itself and hands every other command to the core
// through the processing queue, waiting for its result.
//
// Runs on its own thread (the link thread); one request is in progress at a
// time. Not copyable.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "core/transaction.h"
#include "serial/frame.h"

namespace rs {
class SerialPort;
}
class CoreQueue;

class HostLink {
 public:
  // device is the firmware's fixed path of the line ("/dev/ttyGS0"); the
  // port opens the platform's real path for it, 115200 8N1, no echo,
  // blocking reads.
  explicit HostLink(const std::string& device);
  ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // The answering loop; never returns. A line that reports end of file or an
  // error is closed and opened again after a short pause.
  [[noreturn]] void run();

  // Reads the next request into t (0 = one was read, and t has an id), or
  // gives the frame error to answer: 12 no start byte (the line failed and
  // is closed), 11 frame unreadable, 9 CRC mismatch. Stray bytes are logged
  // and a 0x05 among them resends the last answer.
  ResultCode readRequest(CoreTransaction& t);
  // Frames result, writes it with one write and keeps it for 0x05.
  void sendAnswer(const CoreApiResult& result);
  // Answers a link-thread query or forwards t to the core. False when the
  // core gave no result (the link then answers 8).
  bool handleLocally(CoreTransaction& t, CoreApiResult& result);

  // Opens the port if it is closed; logs line L2 when that fails, once for
  // each cause (errno) until an open succeeds.
  bool openPort();
  bool isOpen() const;
  const CoreApiResult& lastAnswer() const { return lastAnswer_; }
  // What 0x05 resends before the first answer since the start.
  static CoreApiResult startAnswer();

  // Pause before opening a line again after it failed.
  static constexpr int kReopenPauseMs = 250;

 private:
  void logNoStart(const std::string& lastRead);

  std::string device_;
  std::unique_ptr<rs::SerialPort> port_;
  std::unique_ptr<CoreQueue> queue_;
  CoreApiResult lastAnswer_;
  int openErrno_ = 0;  // why the last open failed; 0 after one succeeded
};
