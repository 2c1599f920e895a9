/*
 * Builds request frames and cuts answer frames out of a byte stream that may hold noise or half a
 * frame. Bytes go in through feed, then next is called until it returns false; an unfinished frame
 * stays buffered for the next feed.
 */
#include "protocol.h"

#include "core/crc.h"
#include "serial/frame.h"

namespace frhost {

Bytes encodeRequest(uint8_t cmd, uint32_t id, const Bytes& data) {
  if (data.size() > kRequestDataMax) return Bytes();
  return frame::buildRequest(cmd, id, data);
}

bool AnswerReader::next(Answer* answer) {
  for (;;) {
    size_t start = buffer_.find(static_cast<char>(kFrameStart));
    if (start == Bytes::npos) {
      buffer_.clear();
      return false;
    }
    buffer_.erase(0, start);
    if (buffer_.size() < 3) return false;
    size_t len = coding::loadU16(buffer_, 1);
    // A body is the result byte alone or result, id and data.
    if (len == 0 || (len > 1 && len < 5) || len > kAnswerBodyMax) {
      ++badFrames_;
      // Only the start byte goes, because a real frame may begin inside the length this one
      // claimed.
      buffer_.erase(0, 1);
      continue;
    }
    if (buffer_.size() < kFrameOverhead + len) return false;
    uint16_t sent = coding::loadU16(buffer_, 3 + len);
    // The CRC covers LEN and body, not the start byte.
    if (crc::crc16(buffer_.data() + 1, 2 + len) != sent) {
      ++badFrames_;
      buffer_.erase(0, 1);
      continue;
    }
    answer->result = coding::loadU8(buffer_, 3);
    answer->id = len >= 5 ? coding::loadU32(buffer_, 4) : 0;
    answer->data = len > 5 ? buffer_.substr(8, len - 5) : Bytes();
    buffer_.erase(0, kFrameOverhead + len);
    return true;
  }
}

Bytes authorisation(uint8_t cashier, uint32_t password) {
  Bytes out;
  coding::putU8(out, cashier);
  coding::putU32(out, password);
  return out;
}

}  // namespace frhost
