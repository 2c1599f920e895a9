/*
 * Builds outgoing frames and takes incoming ones apart. buildAnswer and buildRequest compose a
 * body, and wrap puts the start byte, length and CRC around it. RequestParser goes from IDLE
 * through LENGTH to BODY, or to DISCARD when the announced length is too large. feed() ends a
 * frame by its byte count, silence() ends one that stopped early, and both return the parser to
 * IDLE.
 */
#include "serial/frame.h"

#include <algorithm>

#include "core/coding.h"
#include "core/crc.h"
#include "core/system.h"

namespace frame {
namespace {

// Bytes of a short body shown in its log line: the command and the id, never
// the data (it can hold a cashier's password).
constexpr size_t kLoggedBodyBytes = 1 + 4;
// What a read may take while the rest of an oversized frame is dropped.
constexpr size_t kDiscardChunk = 4096;

ParseEvent frameError(std::string log) {
  ParseEvent e;
  e.kind = ParseEvent::ERROR;
  e.error = RES_FRAME_ERROR;
  e.log = std::move(log);
  return e;
}

}  // namespace

uint16_t frameCrc(const std::string& body) {
  std::string len;
  coding::putU16(len, static_cast<uint16_t>(body.size()));
  // The CRC of the two length bytes seeds the update over the body, which equals one CRC over both
  // without joining them in a new string.
  return crc::crc16Update(crc::crc16(len), body.data(), body.size());
}

std::string wrap(const std::string& body) {
  std::string f;
  f.reserve(body.size() + kOverhead);
  coding::putU8(f, kStart);
  coding::putU16(f, static_cast<uint16_t>(body.size()));
  f += body;
  coding::putU16(f, frameCrc(body));
  return f;
}

std::string buildAnswer(const CoreApiResult& result) {
  const std::string payload = result.payload();
  std::string body;
  if (payload.size() > kMaxAnswerPayload) {
    coding::putU8(body, RES_FRAME_ERROR);
  } else {
    coding::putU8(body, static_cast<uint8_t>(result.code() & 0xFF));
    body += payload;
  }
  return wrap(body);
}

std::string buildRequest(uint8_t cmd, uint32_t id, const std::string& data) {
  std::string body;
  coding::putU8(body, cmd);
  coding::putU32(body, id);
  body += data;
  return wrap(body);
}

std::string hexDump(const std::string& bytes) {
  return bytes.empty() ? "EMPTY BUF" : hexText(bytes);
}

void RequestParser::reset() {
  state_ = IDLE;
  len_.clear();
  body_.clear();
  length_ = 0;
}

// In BODY the two CRC bytes count too: with length 7 and 3 bytes gathered, 7 + 2 - 3 = 6 are
// wanted. The result is never 0, because feed() leaves a state as soon as its last byte comes.
size_t RequestParser::wanted() const {
  switch (state_) {
    case IDLE: return 1;
    case LENGTH: return 2 - len_.size();
    case BODY: return static_cast<size_t>(length_) + 2 - body_.size();
    case DISCARD: return kDiscardChunk;
  }
  return 1;
}

ParseEvent RequestParser::feed(uint8_t b) {
  ParseEvent e;
  switch (state_) {
    case IDLE:
      if (b == kStart) {
        state_ = LENGTH;
      } else {
        e.kind = ParseEvent::STRAY;
        e.byte = b;
      }
      return e;

    case LENGTH:
      len_.push_back(static_cast<char>(b));
      if (len_.size() < 2) return e;
      length_ = coding::loadU16(len_, 0);
      // 1024 is still accepted; 1025 goes to DISCARD.
      state_ = length_ > kMaxRequestLen ? DISCARD : BODY;
      return e;

    // Dropped bytes are not counted, so only silence() or reset() leaves this state.
    case DISCARD:
      return e;

    case BODY:
      break;
  }

  body_.push_back(static_cast<char>(b));
  if (body_.size() < static_cast<size_t>(length_) + 2) return e;

  // Everything needed is copied out before reset(), which clears body_ and length_.
  const std::string body = body_.substr(0, length_);
  const uint16_t sent = coding::loadU16(body_, length_);
  const uint16_t length = length_;
  reset();
  if (length == 0) return frameError("");  // no command byte
  if (frameCrc(body) != sent) {
    e.kind = ParseEvent::ERROR;
    e.error = RES_CRC_ERROR;
    return e;
  }
  e.kind = ParseEvent::REQUEST;
  e.request.setCode(static_cast<uint8_t>(body[0]));
  if (body.size() > 1) e.request.setPayload(body.substr(1));
  return e;
}

ParseEvent RequestParser::silence() {
  ParseEvent e;
  switch (state_) {
    case IDLE:
      return e;
    case LENGTH:
      e = frameError("read 110 " + hexDump(len_));
      break;
    case DISCARD:
      e = frameError("read 117 " + hexDump(len_) + " " + std::to_string(length_));
      break;
    case BODY: {
      // LEN below 5 has no id: only the command byte is shown then.
      const size_t shown = std::min<size_t>(length_ >= kLoggedBodyBytes ? kLoggedBodyBytes : 1,
                                            std::min<size_t>(length_, body_.size()));
      // body_ may already hold a CRC byte, hence the bound by length_: with length 1 and 2 bytes
      // gathered, only 1 is shown.
      e = frameError("read 124  " + std::to_string(length_) + " " + hexDump(body_.substr(0, shown)));
      break;
    }
  }
  reset();
  return e;
}

}  // namespace frame
