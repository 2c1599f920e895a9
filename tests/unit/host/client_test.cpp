// FrClient over a scripted line: which answers it takes for a request.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "client.h"
#include "core/crc.h"

using namespace frhost;

namespace {

// Builds start byte, length, body and CRC. The length counts result, id and data, so it is 5 when
// data is empty. The CRC covers the length and the body but not the start byte.
Bytes answerFrame(uint8_t result, uint32_t id, const Bytes& data) {
  Bytes body(1, static_cast<char>(result));
  coding::putU32(body, id);
  body += data;
  Bytes lb;
  coding::putU16(lb, static_cast<uint16_t>(body.size()));
  lb += body;
  Bytes f = "\x04" + lb;
  coding::putU16(f, crc::crc16(lb));
  return f;
}

// Answers each written request with chunks made from its id.
class ScriptedLine : public Transport {
 public:
  // Has to be set before the first request, because calling an empty std::function throws.
  std::function<std::vector<Bytes>(uint32_t id)> reply;
  std::vector<Bytes> written;

  bool writeAll(const Bytes& b, int) override {
    written.push_back(b);
    // The id follows the start byte, two length bytes and the command byte, hence offset 4.
    uint32_t id = b.size() >= 8 ? coding::loadU32(b, 4) : 0;
    for (const Bytes& c : reply(id)) pending_.push_back(c);
    return true;
  }
  int readSome(Bytes* out, int) override {
    if (pending_.empty()) return 0;
    *out += pending_.front();
    pending_.pop_front();
    return static_cast<int>(out->size());
  }
  // Does nothing, so queued chunks survive if the client clears its input.
  void discardInput() override {}
  std::string describe() const override { return "scripted"; }

 private:
  std::deque<Bytes> pending_;
};

}  // namespace

TEST(HostClient, SkipsLateAnswersOfOtherIdsAndTakesItsOwn) {
  auto line = std::make_unique<ScriptedLine>();
  // The client takes ownership of the line below; this pointer stays usable while c lives.
  ScriptedLine* l = line.get();
  l->reply = [](uint32_t id) {
    // This frame has 12 bytes. Cutting it after 4 leaves the first piece with the result but
    // without the id.
    Bytes own = answerFrame(0, id, "\x01\x02");
    // A late answer of an earlier request, then ours split in two reads.
    return std::vector<Bytes>{answerFrame(0, id - 1, "old"), own.substr(0, 4), own.substr(4)};
  };
  FrClient c(std::move(line));
  Answer a;
  ASSERT_EQ(c.request(CMD_READ_VERSION, Bytes(), &a), LinkStatus::kOk);
  EXPECT_EQ(a.data, "\x01\x02");
  ASSERT_EQ(l->written.size(), 1u);
  EXPECT_EQ(a.id, coding::loadU32(l->written[0], 4));
  EXPECT_NE(a.id, 0u);
}

TEST(HostClient, FrameRefusalWithIdZeroIsTheAnswer) {
  auto line = std::make_unique<ScriptedLine>();
  line->reply = [](uint32_t) { return std::vector<Bytes>{answerFrame(9, 0, "")}; };
  FrClient c(std::move(line));
  Answer a;
  ASSERT_EQ(c.request(CMD_READ_VERSION, Bytes(), &a), LinkStatus::kOk);
  EXPECT_EQ(a.result, 9);
}

TEST(HostClient, NothingOrOnlyForeignAnswersIsNoAnswer) {
  auto line = std::make_unique<ScriptedLine>();
  line->reply = [](uint32_t id) { return std::vector<Bytes>{answerFrame(0, id + 7, "")}; };
  FrClient c(std::move(line));
  // The foreign answer must not end the wait, so the request runs to its timeout; a short one
  // keeps the test quick.
  c.setTimeoutMs(50);
  Answer a;
  EXPECT_EQ(c.request(CMD_READ_VERSION, Bytes(), &a), LinkStatus::kNoAnswer);
  // Oversized data is reported as a bad request, not as a silent line.
  EXPECT_EQ(c.request(CMD_READ_VERSION, Bytes(2000, 'x'), &a), LinkStatus::kBadRequest);
}
