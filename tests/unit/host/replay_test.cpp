// Recordings read and answers compared as frctl replay compares them: only
// the register's own bytes may differ.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/coding.h"
#include "protocol.h"
#include "replay.h"
#include "serial/frame.h"

namespace {

std::string answer(uint8_t result, uint32_t id, const std::string& data) {
  std::string body;
  coding::putU8(body, result);
  coding::putU32(body, id);
  return frame::wrap(body + data);
}

std::string withByte(std::string s, size_t at, uint8_t v) {
  s[at] = static_cast<char>(v);
  return s;
}

TEST(Replay, RecordingLinesReadAndBadOnesNamed) {
  const std::string req = frame::buildRequest(0x33, 7, "");
  const std::string ans = answer(0, 7, std::string("\0\0\x07", 3));
  std::istringstream badHex("{\"t\":1.5,\"event\":\"start\"}\n\n{\"t\":2.25,\"dir\":\"request\",\"hex\":\"" +
                          std::string("0405003307000000") + "XX\"}\n");
  frhost::Recording r;
  std::string error;
  EXPECT_FALSE(frhost::readRecording(badHex, &r, &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;

  std::ostringstream text;
  auto hex = [](const std::string& b) {
    std::string h;
    for (unsigned char c : b) {
      static const char* d = "0123456789abcdef";
      h += d[c >> 4];
      h += d[c & 15];
    }
    return h;
  };
  text << "{\"t\":1,\"event\":\"start\"}\n"
       << "{\"t\":2.5, \"dir\":\"request\", \"hex\":\"" << hex(req) << "\"}\n"
       << "{\"hex\":\"" << hex(ans) << "\",\"dir\":\"answer\",\"t\":2.75}\n";
  std::istringstream in(text.str());
  ASSERT_TRUE(frhost::readRecording(in, &r, &error)) << error;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.starts, 1u);
  EXPECT_TRUE(r.frames[0].request);
  EXPECT_EQ(r.frames[0].bytes, req);
  EXPECT_EQ(r.frames[1].line, 3u);
  EXPECT_DOUBLE_EQ(r.frames[1].t, 2.75);

  for (const std::string& bad : {std::string("{\"t\":1,\"dir\":\"sideways\",\"hex\":\"05\"}"),
                                 std::string("{\"t\":\"x\",\"dir\":\"request\",\"hex\":\"05\"}"),
                                 std::string("{\"t\":1,\"dir\":\"answer\",\"hex\":\"0405\"}"),
                                 std::string("[1,2]"), std::string("{\"t\":1,\"dir\":\"request\",\"hex\":\"\"}")}) {
    std::istringstream one(bad + "\n");
    EXPECT_FALSE(frhost::readRecording(one, &r, &error)) << bad;
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  }
}

TEST(Replay, OnlyTheRegistersOwnBytesMayDiffer) {
  // A receipt's closing answer: number, sign, time, shift, receipt, total, change.
  std::string data;
  coding::putU32(data, 3);
  coding::putU32(data, 0xAABBCCDD);
  coding::putU32(data, 1799000000);
  coding::putU16(data, 1);
  coding::putU16(data, 1);
  coding::putU64(data, 4500);
  coding::putU64(data, 500);
  const std::string close = frame::buildRequest(0x16, 0x501, std::string(16, '\0'));
  const std::string shown = answer(0, 0x501, data);
  std::string other = data;
  coding::storeU32(other, 4, 0x11223344);
  coding::storeU32(other, 8, 1799000077);
  EXPECT_EQ(frhost::answerDifference(close, shown, answer(0, 0x501, other)), "");
  other = data;
  coding::storeU32(other, 0, 4);
  EXPECT_EQ(frhost::answerDifference(close, shown, answer(0, 0x501, other)).rfind("data byte 0 is 0x04, recorded 0x03", 0),
            0u);
  EXPECT_EQ(frhost::answerDifference(close, shown, answer(30, 0x501, data)).rfind("the result is 0x1E", 0), 0u);
  EXPECT_NE(frhost::answerDifference(close, shown, answer(0, 0x501, "")).find("the answer has 10 bytes"),
            std::string::npos);

  // The same bytes are the register's own in no other answer.
  const std::string counters = frame::buildRequest(0x36, 9, "");
  EXPECT_NE(frhost::answerDifference(counters, answer(0, 9, data), answer(0, 9, withByte(data, 5, 0))), "");

  // An id the register chose for a request sent with id 0.
  const std::string version = frame::buildRequest(0x33, 0, "");
  EXPECT_EQ(frhost::answerDifference(version, answer(0, 77, "x"), answer(0, 78, "x")), "");
  const std::string versionWithId = frame::buildRequest(0x33, 5, "");
  EXPECT_EQ(frhost::answerDifference(versionWithId, answer(0, 5, "x"), answer(0, 6, "x")).rfind("byte 0 of the id", 0),
            0u);

  // The status: the last document's time, counted from the record's end
  // whatever the factory number's length.
  const std::string status = frame::buildRequest(0x30, 11, "");
  const std::string record(21, '\x01');
  const std::string a = answer(0, 11, "12345" + record);
  const size_t timeAt = 8 + 5 + 10;
  EXPECT_EQ(frhost::answerDifference(status, a, withByte(a, timeAt, 0x7F)), "");
  EXPECT_NE(frhost::answerDifference(status, a, withByte(a, timeAt - 1, 0x7F)), "");
}

}  // namespace
