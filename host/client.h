// A client of the register's host line: one request at a time, each with a
// transaction id of its own, answered within a timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "protocol.h"
#include "transport.h"

namespace frhost {

enum class LinkStatus {
  kOk,         // an answer came (whatever its result code)
  kNoAnswer,   // nothing whole came before the timeout
  kLineError,  // the line failed or closed
  kBadRequest, // the request does not fit in a frame
};

const char* linkStatusText(LinkStatus s);

class FrClient {
 public:
  explicit FrClient(std::unique_ptr<Transport> line) : line_(std::move(line)) {}

  // Waiting time for each answer, in milliseconds.
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  int timeoutMs() const { return timeoutMs_; }

  // Sends a command with a fresh id and waits for its answer. Answers of
  // other ids (late answers of earlier requests) are skipped; a frame-level
  // refusal with id 0 (CRC error, frame error, no frame) is taken as the
  // answer, since the register sends those for the frame it just read.
  LinkStatus request(uint8_t cmd, const Bytes& data, Answer* answer);
  // The same with an id of the caller's choice (0 lets the register pick one,
  // and any id is then accepted).
  LinkStatus requestWithId(uint8_t cmd, uint32_t id, const Bytes& data, Answer* answer);
  // Asks the register to send its last answer again (byte 0x05).
  LinkStatus resendLast(Answer* answer);

  // A fresh random id, never 0 and never the one before: the register
  // answers a closing sent again with an id it recorded from that
  // closing's record, so ids must not repeat across requests or runs.
  uint32_t freshId();

  const Transport& line() const { return *line_; }

 private:
  LinkStatus waitAnswer(uint32_t id, bool anyId, Answer* answer);

  std::unique_ptr<Transport> line_;
  AnswerReader reader_;
  int timeoutMs_ = 10000;
  uint32_t lastId_ = 0;
  std::unique_ptr<std::mt19937> random_;
};

// What the register recorded of a closing (query 0x34).
struct RequestRecordAnswer {
  uint8_t command = 0;
  Bytes digest;          // 16 bytes
  bool printed = false;  // the printout finished
  uint32_t docNumber = 0;
  Answer answer;         // the recorded answer, byte for byte
};
// Decodes the answer data of 0x34 with result 0; false when malformed.
bool decodeRequestRecord(const Bytes& data, RequestRecordAnswer* out);
// The digest 0x34 reports for a closing's data bytes: the first 16 bytes
// of SHA-256 over them.
Bytes requestDigest(const Bytes& data);

}  // namespace frhost
