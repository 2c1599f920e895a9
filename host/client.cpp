/*
 * Sends one framed request at a time over a Transport and waits for the answer that belongs to it.
 * Both send paths first drop unread input and the reader's leftovers, write their bytes, then hand
 * over to waitAnswer, which feeds what the line delivers to the shared AnswerReader until an
 * acceptable answer is decoded or the time is up. The id sent decides which answers count, and
 * lastId_ carries the numbering from one request to the next.
 */
#include "client.h"

#include <chrono>
#include <random>

#include "core/result.h"

namespace frhost {
namespace {

using Clock = std::chrono::steady_clock;

bool isFrameRefusal(int32_t result) {
  return result == RES_CRC_ERROR || result == RES_FRAME_ERROR || result == RES_NO_FRAME ||
         result == RES_LINK_FAILURE;
}

}  // namespace

const char* linkStatusText(LinkStatus s) {
  switch (s) {
    case LinkStatus::kOk:
      return "answered";
    case LinkStatus::kNoAnswer:
      return "no answer";
    case LinkStatus::kLineError:
      return "line failed";
    case LinkStatus::kBadRequest:
      return "request too long";
  }
  return "?";
}

uint32_t FrClient::nextId() {
  // Random start so that two runs of a tool do not reuse each other's ids;
  // then counting, never 0.
  if (lastId_ == 0) {
    std::random_device rd;
    lastId_ = static_cast<uint32_t>(rd());
  }
  ++lastId_;
  // After 0xFFFFFFFF the counter wraps to 0 and steps on to 1, since requestWithId treats id 0 as
  // accepting any answer.
  if (lastId_ == 0) ++lastId_;
  return lastId_;
}

LinkStatus FrClient::request(uint8_t cmd, const Bytes& data, Answer* answer) {
  return requestWithId(cmd, nextId(), data, answer);
}

LinkStatus FrClient::requestWithId(uint8_t cmd, uint32_t id, const Bytes& data, Answer* answer) {
  Bytes frame = encodeRequest(cmd, id, data);
  if (frame.empty()) return LinkStatus::kBadRequest;
  line_->discardInput();
  reader_.clear();
  if (!line_->writeAll(frame, timeoutMs_)) return LinkStatus::kLineError;
  return waitAnswer(id, id == 0, answer);
}

LinkStatus FrClient::resendLast(Answer* answer) {
  line_->discardInput();
  reader_.clear();
  if (!line_->writeAll(Bytes(1, static_cast<char>(kResendByte)), timeoutMs_)) return LinkStatus::kLineError;
  return waitAnswer(0, true, answer);
}

LinkStatus FrClient::waitAnswer(uint32_t id, bool anyId, Answer* answer) {
  // One deadline covers all reads of this call, so skipped late answers do not prolong the wait.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  for (;;) {
    Answer a;
    while (reader_.next(&a)) {
      if (anyId || a.id == id || (a.id == 0 && isFrameRefusal(a.result))) {
        *answer = a;
        return LinkStatus::kOk;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return LinkStatus::kNoAnswer;
    Bytes got;
    int n = line_->readSome(&got, static_cast<int>(left));
    if (n < 0) return LinkStatus::kLineError;
    if (n == 0) return LinkStatus::kNoAnswer;
    reader_.feed(got);
  }
}

}  // namespace frhost
