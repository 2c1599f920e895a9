// Request frames and the gathering of answer frames from a byte stream.
#include <gtest/gtest.h>

#include "protocol.h"
#include "support/bytes.h"

using namespace frhost;

namespace {
// ReadVersion answer: result 0, id 0x12345678, data 00 00 07 (CRC worked out by hand).
const Bytes kVersionAnswer = bytes({0x04, 0x08, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x07, 0x0B, 0x42});
}  // namespace

TEST(HostFrame, RequestHasLengthIdAndCrc) {
  EXPECT_EQ(encodeRequest(CMD_READ_VERSION, 0x12345678, Bytes()),
            bytes({0x04, 0x05, 0x00, 0x33, 0x78, 0x56, 0x34, 0x12, 0xAF, 0xBA}));
  EXPECT_EQ(encodeRequest(1, 1, Bytes(kRequestDataMax, 'x')).size(), kFrameOverhead + kRequestBodyMax);
  EXPECT_TRUE(encodeRequest(1, 1, Bytes(kRequestDataMax + 1, 'x')).empty());
}

TEST(HostFrame, AnswerGatheredAcrossPiecesAfterNoise) {
  AnswerReader r;
  Answer a;
  r.feed(bytes({0x00, 0xFF}) + kVersionAnswer.substr(0, 5));
  EXPECT_FALSE(r.next(&a));
  r.feed(kVersionAnswer.substr(5));
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.id, 0x12345678u);
  EXPECT_EQ(a.data, bytes({0x00, 0x00, 0x07}));
  EXPECT_FALSE(r.next(&a));
}

TEST(HostFrame, CorruptFrameDroppedAndNextOneRead) {
  Bytes bad = kVersionAnswer;
  bad[10] = 0x08;  // data byte changed, CRC no longer matches
  AnswerReader r;
  r.feed(bad + kVersionAnswer);
  Answer a;
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.data, bytes({0x00, 0x00, 0x07}));
  EXPECT_GE(r.badFrames(), 1u);
}

TEST(HostFrame, OneByteBodyAndImpossibleLengths) {
  AnswerReader r;
  Answer a;
  // LEN 1, RESULT 11: the answer that did not fit; no id.
  r.feed(bytes({0x04, 0x01, 0x00, 0x0B, 0xC7, 0x4A}));
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.result, 11);
  EXPECT_EQ(a.id, 0u);
  EXPECT_TRUE(a.data.empty());
  // LEN 0, LEN 3 and LEN above 4097 are no answers; the reader goes on.
  r.feed(bytes({0x04, 0x00, 0x00, 0x04, 0x03, 0x00, 0x04, 0x02, 0x10}) + kVersionAnswer);
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.id, 0x12345678u);
  EXPECT_EQ(r.badFrames(), 3u);
}

TEST(HostFrame, AuthorisationIsCashierThenPassword) {
  EXPECT_EQ(authorisation(20, 30), bytes({20, 30, 0, 0, 0}));
}
