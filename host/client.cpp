/*
 * Sends a framed request on the line and waits for the answer that belongs to it. Each send first
 * drops unread line input and whatever the reader still holds, then writes its bytes and hands
 * over to waitAnswer, which feeds what arrives to reader_ until an answer fits or the time is up.
 * The line and reader_ are shared by all requests, so one must end before the next starts.
 */
#include "client.h"

#include <chrono>
#include <random>

#include "core/result.h"
#include "core/sha256.h"

namespace frhost {
namespace {

using Clock = std::chrono::steady_clock;

// Results accepted under id 0 while another id is awaited; an answer with id 0 and a different
// result is skipped.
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

uint32_t FrClient::freshId() {
  if (!random_) {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd()};
    random_ = std::make_unique<std::mt19937>(seed);
  }
  // Zero forces the first draw; repeats continue while the draw is 0 or equals the previous fresh
  // id.
  uint32_t id = 0;
  while (id == 0 || id == lastId_) id = static_cast<uint32_t>((*random_)());
  lastId_ = id;
  return id;
}

LinkStatus FrClient::request(uint8_t cmd, const Bytes& data, Answer* answer) {
  return requestWithId(cmd, freshId(), data, answer);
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
  // The repeated answer's id is not known here, so the first whole answer is taken.
  return waitAnswer(0, true, answer);
}

LinkStatus FrClient::waitAnswer(uint32_t id, bool anyId, Answer* answer) {
  // One deadline covers the whole wait, so skipped answers do not extend it.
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

bool decodeRequestRecord(const Bytes& data, RequestRecordAnswer* out) {
  coding::Reader r(data);
  RequestRecordAnswer a;
  uint8_t flags = 0, result = 0;
  uint16_t length = 0;
  // Bytes left over after the recorded answer also make the record malformed; *out is then
  // untouched.
  if (!r.getU8(&a.command) || !r.getBytes(16, &a.digest) || !r.getU8(&flags) ||
      !r.getU32(&a.docNumber) || !r.getU8(&result) || !r.getU32(&a.answer.id) ||
      !r.getU16(&length) || !r.getBytes(length, &a.answer.data) || r.remaining() != 0)
    return false;
  a.printed = (flags & 1) != 0;
  a.answer.result = result;
  *out = std::move(a);
  return true;
}

Bytes requestDigest(const Bytes& data) { return Sha256::of(data).substr(0, 16); }

}  // namespace frhost
