// Recordings of the host line (fiscal-sim --record FILE) and their replay
// against a register: each recorded request is sent again and each answer
// compared with the recorded one, except the bytes that are a register's
// own (fiscal signs, times, the device key, an id it chose itself).
//
// A recording is one JSON object a line:
//   {"t":1767561600.123456,"dir":"request","hex":"0405003378563412afba"}
//   {"t":1767561600.125002,"dir":"answer","hex":"04080000785634120000070b42"}
//   {"t":1767561600.0,"event":"start"}      (a start of the register; ignored)
// t is in seconds; a request is a frame or the single byte 05.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/coding.h"
#include "transport.h"

namespace frhost {

using coding::Bytes;

struct RecordedFrame {
  double t = 0;
  bool request = false;  // else an answer of the register
  Bytes bytes;
  size_t line = 0;       // in the file, from 1
};

struct Recording {
  std::vector<RecordedFrame> frames;
  size_t starts = 0;  // "start" events (more than one: the register restarted)
};

// False with *error naming the line for one that does not read.
bool readRecording(std::istream& in, Recording* out, std::string* error);

// Whether byte i of an answer frame to request is the register's own (a
// fiscal sign, a time, the device key, an id it chose, the CRC over them).
// For a resend (05) pass the request it repeats the answer of.
std::vector<bool> ownAnswerBytes(const Bytes& request, const Bytes& answer);
// Empty when got is recorded but for the register's own bytes; else the
// first difference in words.
std::string answerDifference(const Bytes& request, const Bytes& recorded, const Bytes& got);

struct ReplayOptions {
  double speed = 0;       // > 0: the recorded pauses between requests, divided by it
  int timeoutMs = 10000;  // for each answer
};

struct ReplayOutcome {
  bool same = false;
  size_t requests = 0;    // requests sent
  size_t answers = 0;     // answers compared equal
  std::string difference; // the first difference, naming the recording's line
};

// Sends the recording's requests on line in their order and compares the
// answers. Stops at the first difference (or an answer that did not come).
ReplayOutcome replay(Transport& line, const Recording& recording, const ReplayOptions& options);

}  // namespace frhost
