// The frames of the host line, as pure functions over bytes.
//
// Request: 0x04, LEN (2, LE), CMD, [ID (4, LE), DATA], CRC (2, LE)
// Answer:  0x04, LEN (2, LE), RESULT, ID (4, LE), DATA, CRC (2, LE)
// LEN counts the bytes from CMD/RESULT to the end of DATA; the CRC-16
// (crc::crc16) runs over the two LEN bytes followed by those LEN bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/transaction.h"

namespace frame {

constexpr uint8_t kStart = 0x04;
constexpr uint8_t kResend = 0x05;
constexpr size_t kMaxRequestLen = 1024;
// Id and data of an answer together; above this the answer becomes 11.
constexpr size_t kMaxAnswerPayload = 4096;
// Bytes around the LEN bytes: start byte, LEN, CRC.
constexpr size_t kOverhead = 1 + 2 + 2;

// CRC-16 over the LEN field of body followed by body.
uint16_t frameCrc(const std::string& body);

// 0x04, LEN, body, CRC. body must not exceed 65535 bytes.
std::string wrap(const std::string& body);

// The answer frame of a result: RESULT (low 8 bits of the code), id, data;
// a payload above kMaxAnswerPayload gives the one-byte body 11.
std::string buildAnswer(const CoreApiResult& result);

// A request frame (host side and tests): CMD, id, data.
std::string buildRequest(uint8_t cmd, uint32_t id, const std::string& data);

// Two upper-case hexadecimal digits per byte, or "EMPTY BUF" for none.
std::string hexDump(const std::string& bytes);

// What one byte (or a silence) completed.
struct ParseEvent {
  enum Kind {
    NONE,     // a frame is being gathered or discarded: keep feeding
    STRAY,    // a byte outside a frame (0x05 included): byte
    REQUEST,  // a whole frame with a good CRC: request (id may still be 0)
    ERROR     // a bad frame: error, and log unless empty
  };
  Kind kind = NONE;
  uint8_t byte = 0;
  CoreTransaction request;
  ResultCode error = RES_OK;
  std::string log;
};

// Gathers request frames from the bytes of the line, which may come in any
// pieces. The caller feeds every byte it reads and calls silence() when
// kSilenceMs pass without a byte while inFrame(); the parser then gives up
// on the frame. No state grows with the input: a frame is at most
// kMaxRequestLen + 2 body bytes, and the rest of a frame whose length is
// above the limit is dropped as it comes.
class RequestParser {
 public:
  static constexpr int kSilenceMs = 100;

  ParseEvent feed(uint8_t b);
  // kSilenceMs passed without a byte: the error for the frame in progress
  // (NONE when idle).
  ParseEvent silence();
  // Whether part of a frame has come (the caller then waits at most
  // kSilenceMs for the next byte).
  bool inFrame() const { return state_ != IDLE; }
  // How many bytes the current step still wants: what one read may take
  // without running into the next frame.
  size_t wanted() const;
  void reset();

 private:
  enum State { IDLE, LENGTH, BODY, DISCARD };

  State state_ = IDLE;
  std::string len_;   // LEN bytes so far
  std::string body_;  // body and CRC bytes so far
  uint16_t length_ = 0;
};

}  // namespace frame
