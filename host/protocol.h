// The host side of the register's framed protocol: command codes, request
// frames and the reading of answer frames. Pure functions over bytes.
#pragma once

#include <cstdint>
#include <string>

#include "core/coding.h"

namespace frhost {

using coding::Bytes;

// Command codes (CMD byte of a request).
enum Command : uint8_t {
  CMD_READ_TABLE = 0x01,
  CMD_WRITE_TABLE = 0x02,
  CMD_READ_CLOCK = 0x03,
  CMD_SET_CLOCK = 0x04,
  CMD_CANCEL_DOCUMENT = 0x06,
  CMD_ADD_ITEM = 0x07,
  CMD_OPEN_FISCALIZATION = 0x08,
  CMD_CLOSE_FISCALIZATION = 0x09,
  CMD_READ_SHIFT_STATE = 0x10,
  CMD_OPEN_SHIFT_OPENING = 0x11,
  CMD_CLOSE_SHIFT_OPENING = 0x12,
  CMD_OPEN_SHIFT_CLOSING = 0x13,
  CMD_CLOSE_SHIFT_CLOSING = 0x14,
  CMD_OPEN_RECEIPT = 0x15,
  CMD_CLOSE_RECEIPT = 0x16,
  CMD_OPEN_ARCHIVE_CLOSING = 0x18,
  CMD_CLOSE_ARCHIVE_CLOSING = 0x19,
  CMD_FISCALIZATION_PREVIEW = 0x20,
  CMD_READ_STATUS = 0x30,
  CMD_READ_MODEL_DATA = 0x31,
  CMD_READ_DEVICE_INFO = 0x32,
  CMD_READ_VERSION = 0x33,
  CMD_QUERY_REQUEST = 0x34,
  CMD_READ_DOCUMENT = 0x35,
  CMD_READ_SHIFT_COUNTERS = 0x36,
  CMD_READ_REGISTRATION_COUNTERS = 0x37,
  CMD_READ_GROSS_TOTALS = 0x38,
  CMD_READ_SECTION_TOTALS = 0x39,
  CMD_CONTROL_TAPE = 0x3A,
  CMD_SET_FACTORY_NUMBER = 0x3F,
  CMD_READ_SETTING = 0x40,
  CMD_WRITE_SETTING = 0x41,
  CMD_READ_REGISTRATION_TAG = 0x44,
  CMD_OPEN_DEPOSIT = 0xA2,
  CMD_CLOSE_DEPOSIT = 0xA3,
  CMD_OPEN_PAYOUT = 0xA4,
  CMD_CLOSE_PAYOUT = 0xA5,
  CMD_DOCUMENT_STATE = 0xB0,
  CMD_REPORT = 0xB1,
  CMD_COPY_DOCUMENT = 0xB2,
  CMD_PRINTER_STATUS = 0xC0,
  CMD_READ_PRINTER_SETTING = 0xC1,
  CMD_WRITE_PRINTER_SETTING = 0xC2,
  CMD_PRINT_TEXT = 0xC3,
  CMD_PRINT_RAW = 0xC4,
  CMD_FEED_AND_CUT = 0xC5,
};

constexpr uint8_t kFrameStart = 0x04;
constexpr uint8_t kResendByte = 0x05;
// Start byte, LEN (2), CRC (2) around the body.
constexpr size_t kFrameOverhead = 1 + 2 + 2;
// Request body: CMD (1), ID (4), DATA; LEN counts the body.
constexpr size_t kRequestBodyMax = 1024;
constexpr size_t kRequestDataMax = kRequestBodyMax - 1 - 4;
// Answer body: RESULT (1), ID (4), DATA.
constexpr size_t kAnswerBodyMax = 1 + 4096;

// The request frame for a command; empty when data exceeds kRequestDataMax.
Bytes encodeRequest(uint8_t cmd, uint32_t id, const Bytes& data);

// An answer as read from the line. A one-byte body (frame-level refusal
// of an answer too long) has no id: id 0, no data.
struct Answer {
  int32_t result = 255;
  uint32_t id = 0;
  Bytes data;
};

// Gathers answer frames from a byte stream. Bytes before a start byte are
// skipped; a frame with a wrong CRC or an impossible length is dropped and
// the search goes on after its start byte.
class AnswerReader {
 public:
  void feed(const Bytes& bytes) { buffer_ += bytes; }
  // Takes the next complete answer off the buffer; false when none is whole yet.
  bool next(Answer* answer);
  // Frames dropped so far for a CRC or length error.
  unsigned badFrames() const { return badFrames_; }
  void clear() { buffer_.clear(); }

 private:
  Bytes buffer_;
  unsigned badFrames_ = 0;
};

// Authorisation that leads every authorised command: cashier number, password.
Bytes authorisation(uint8_t cashier, uint32_t password);

}  // namespace frhost
