// fiscal-sim --record FILE: every request and answer of the host line as
// one JSON line each, with the machine's time in seconds (microseconds
// after the point) and the frame's bytes in hex:
//
//   {"t":1767561600.123456,"dir":"request","hex":"04050033..."}
//   {"t":1767561600.125002,"dir":"answer","hex":"0408000078..."}
//
// A request is a whole frame (or what a bad one brought, up to its end), or
// the single byte 05; an answer is one frame of the register. Each start of
// the register adds {"t":...,"event":"start"}. The file is made anew at the
// first start and continued after a power cut. Fed from the relay thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "serial/frame.h"

namespace sim {

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // continued: after a power cut (appends). False with *error when FILE
  // cannot be written.
  bool open(const std::string& path, bool continued, std::string* error);
  bool isOpen() const { return file_ != nullptr; }

  void fromHost(const char* p, size_t n);
  void toHost(const char* p, size_t n);

 private:
  void line(const char* dir, const std::string& bytes);

  std::mutex mu_;
  std::FILE* file_ = nullptr;
  frame::RequestParser requests_;
  std::string request_;  // bytes of the request being gathered
  std::string answer_;   // bytes of the answer being gathered
  size_t answerTotal_ = 0;
  std::chrono::steady_clock::time_point lastByte_{};
};

}  // namespace sim
