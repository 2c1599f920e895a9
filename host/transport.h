// Byte lines to the register: a serial device (raw 115200 8N1) or a TCP
// connection to 127.0.0.1. Not thread-safe; one user at a time.
#pragma once

#include <termios.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/coding.h"

namespace frhost {

using coding::Bytes;

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes every byte, waiting at most timeoutMs for the line to take them.
  virtual bool writeAll(const Bytes& bytes, int timeoutMs) = 0;
  // Appends what has arrived to out, waiting at most timeoutMs for the
  // first byte: the count read, 0 on timeout, -1 when the line failed or closed.
  virtual int readSome(Bytes* out, int timeoutMs) = 0;
  // Drops bytes that arrived unasked (a late answer of an earlier request).
  virtual void discardInput() = 0;
  // "sim-data/host" or "127.0.0.1:5555", for messages.
  virtual std::string describe() const = 0;
};

// A line on a file descriptor, owned and closed by the object. A terminal
// whose settings were changed gets them back when it is closed.
class FdTransport : public Transport {
 public:
  FdTransport(int fd, bool socket, std::string name) : fd_(fd), socket_(socket), name_(std::move(name)) {}
  FdTransport(int fd, std::string name, const termios& restore)
      : fd_(fd), socket_(false), name_(std::move(name)), restore_(restore), hasRestore_(true) {}
  ~FdTransport() override;
  FdTransport(const FdTransport&) = delete;
  FdTransport& operator=(const FdTransport&) = delete;

  bool writeAll(const Bytes& bytes, int timeoutMs) override;
  int readSome(Bytes* out, int timeoutMs) override;
  void discardInput() override;
  std::string describe() const override { return name_; }

 private:
  int fd_;
  bool socket_;
  std::string name_;
  termios restore_{};
  bool hasRestore_ = false;
};

// Another line with every byte shown on out as it passes: "> 04 0A 00 ..."
// for what is written, "< ..." for what is read (frctl --trace).
class TracingTransport : public Transport {
 public:
  TracingTransport(std::unique_ptr<Transport> line, std::ostream& out) : line_(std::move(line)), out_(out) {}

  bool writeAll(const Bytes& bytes, int timeoutMs) override;
  int readSome(Bytes* out, int timeoutMs) override;
  void discardInput() override { line_->discardInput(); }
  std::string describe() const override { return line_->describe(); }

 private:
  std::unique_ptr<Transport> line_;
  std::ostream& out_;
};

// Opens a serial device (or pseudo-terminal) as raw 115200 8N1; on failure
// nullptr and the reason in *error. Refuses, before writing anything, a
// register's stale link and anything but a serial port or pseudo-terminal
// (checkHostLine in register_lock.h); anyDevice takes any device (or file)
// that is not a register's stale link.
std::unique_ptr<Transport> openSerial(const std::string& path, std::string* error, bool anyDevice = false);
// Connects to 127.0.0.1:port within timeoutMs; on failure nullptr and *error.
std::unique_ptr<Transport> openTcp(uint16_t port, int timeoutMs, std::string* error);

}  // namespace frhost
