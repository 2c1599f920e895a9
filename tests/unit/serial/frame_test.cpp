/*
 * Checks the serial frame in both directions: answers and requests built into bytes, and requests
 * read back by a parser fed one byte at a time. A frame is the byte 04, a 16-bit LEN with the low
 * byte first, LEN bytes of body and a two-byte CRC. The parser reports complete requests, errors
 * and stray bytes as events. It cannot end an unfinished frame by itself: the caller reports a
 * silence for that, and asks wanted how much to read next.
 */
#include "serial/frame.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A frame with a good CRC around a body of n bytes: CMD, id, then filler.
std::string requestOfLen(size_t len) {
  std::string body(len, '\x5A');
  // The first body byte is the command; the filler after it serves as id and data when the body is
  // long enough.
  if (len > 0) body[0] = 0x33;
  return frame::wrap(body);
}

struct Fed {
  std::vector<frame::ParseEvent> events;  // every event other than NONE
};

// The parser is taken by reference and keeps its state between calls, so a frame may be split over
// several of them.
Fed feedAll(frame::RequestParser& p, const std::string& in) {
  Fed f;
  for (unsigned char c : in) {
    frame::ParseEvent e = p.feed(c);
    if (e.kind != frame::ParseEvent::NONE) f.events.push_back(e);
  }
  return f;
}

TEST(FrameAnswer, KnownBytes) {
  // LEN is 8: one byte of code, four of id with the low byte first, and three of data.
  CoreApiResult r(RES_OK, bytes({0x00, 0x00, 0x07}));
  r.setId(0x11223344);
  // CRC computed independently over 08 00 | 00 44 33 22 11 00 00 07.
  EXPECT_EQ(frame::buildAnswer(r),
            bytes({0x04, 0x08, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x07, 0xF7, 0x07}));
}

TEST(FrameAnswer, OnlyLowByteOfCodeIsSent) {
  CoreApiResult r(0x1FF);
  // The code sits at index 3, after the start byte and LEN; 0x1FF is cut to FF.
  EXPECT_EQ(static_cast<uint8_t>(frame::buildAnswer(r)[3]), 0xFF);
}

TEST(FrameAnswer, PayloadLimitIs4096) {
  // The limit covers id and data without the code byte: 4 + 4092 is exactly 4096, and LEN adds the
  // code to make 4097, sent as 01 10.
  CoreApiResult whole(RES_OK, std::string(4092, 'x'));
  whole.setId(9);
  const std::string f = frame::buildAnswer(whole);
  ASSERT_EQ(f.size(), 4097u + frame::kOverhead);
  EXPECT_EQ(f.substr(1, 2), bytes({0x01, 0x10}));  // LEN 4097

  CoreApiResult over(RES_OK, std::string(4093, 'x'));
  over.setId(9);
  // One byte more and the whole answer is replaced by a frame of LEN 1 that carries only an error
  // code, without the id.
  EXPECT_EQ(frame::buildAnswer(over), bytes({0x04, 0x01, 0x00, 0x0B, 0xC7, 0x4A}));
}

TEST(FrameRequest, KnownBytes) {
  EXPECT_EQ(frame::buildRequest(0x33, 0x12345678, ""),
            bytes({0x04, 0x05, 0x00, 0x33, 0x78, 0x56, 0x34, 0x12, 0xAF, 0xBA}));
}

TEST(FrameHex, UpperCaseWithoutSeparatorsOrEmptyBuf) {
  EXPECT_EQ(frame::hexDump(bytes({0x00, 0xAB, 0x0F})), "00AB0F");
  EXPECT_EQ(frame::hexDump(""), "EMPTY BUF");
}

TEST(RequestParser, ReadsIdAndDataWhateverThePieces) {
  const std::string f = frame::buildRequest(0x02, 0xA1B2C3D4, bytes({0x01, 0x14, 0x00}));
  // Whole, byte by byte, and split inside LEN and inside the body.
  for (size_t split : {size_t{0}, size_t{2}, size_t{6}, f.size() - 1}) {
    frame::RequestParser p;
    Fed a = feedAll(p, f.substr(0, split));
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(p.inFrame(), split > 0);
    Fed b = feedAll(p, f.substr(split));
    ASSERT_EQ(b.events.size(), 1u) << "split " << split;
    const frame::ParseEvent& e = b.events[0];
    ASSERT_EQ(e.kind, frame::ParseEvent::REQUEST);
    EXPECT_EQ(e.request, CoreTransaction(0x02, 0xA1B2C3D4, bytes({0x01, 0x14, 0x00})));
    EXPECT_FALSE(p.inFrame());
  }
}

TEST(RequestParser, ShortBodiesCarryNoId) {
  // LEN 1..4: the command alone, whatever follows it.
  for (size_t len : {1, 2, 3, 4}) {
    frame::RequestParser p;
    Fed f = feedAll(p, requestOfLen(len));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].kind, frame::ParseEvent::REQUEST);
    // Command and id need five bytes. A shorter body gives id 0 and empty data, and its filler is
    // dropped.
    EXPECT_EQ(f.events[0].request, CoreTransaction(0x33, 0, "")) << "LEN " << len;
  }
}

TEST(RequestParser, LengthLimit) {
  frame::RequestParser p;
  Fed ok = feedAll(p, requestOfLen(1024));
  ASSERT_EQ(ok.events.size(), 1u);
  EXPECT_EQ(ok.events[0].kind, frame::ParseEvent::REQUEST);
  // 1024 bytes of body less the command and the four id bytes leave 1019.
  EXPECT_EQ(ok.events[0].request.data().size(), 1019u);

  // LEN 1025: everything up to the silence is dropped, start and resend
  // bytes included, then one 11 with line L4.
  std::string tooLong = requestOfLen(1025) + bytes({0x04, 0x05, 0x00, 0x33, 0x05});
  Fed drop = feedAll(p, tooLong);
  EXPECT_TRUE(drop.events.empty());
  EXPECT_TRUE(p.inFrame());
  // While dropping there is no frame end to respect, so a large read is allowed; only the silence
  // ends this state.
  EXPECT_EQ(p.wanted(), 4096u);
  frame::ParseEvent e = p.silence();
  EXPECT_EQ(e.kind, frame::ParseEvent::ERROR);
  EXPECT_EQ(e.error, RES_FRAME_ERROR);
  // The log shows the LEN bytes as received, 01 04, and then their value, 0x0401 or 1025.
  EXPECT_EQ(e.log, "read 117 0104 1025");
  EXPECT_FALSE(p.inFrame());
  EXPECT_EQ(p.silence().kind, frame::ParseEvent::NONE);
}

TEST(RequestParser, CrcErrorThenNextFrameNormal) {
  std::string bad = frame::buildRequest(0x33, 7, "");
  // Only the CRC is damaged. LEN is still right, so the parser knows where the frame ends and
  // takes the following byte as a new start.
  bad[bad.size() - 1] ^= 0x01;
  frame::RequestParser p;
  Fed f = feedAll(p, bad + frame::buildRequest(0x33, 8, ""));
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0].kind, frame::ParseEvent::ERROR);
  EXPECT_EQ(f.events[0].error, RES_CRC_ERROR);
  EXPECT_EQ(f.events[0].log, "");
  EXPECT_EQ(f.events[1].kind, frame::ParseEvent::REQUEST);
  EXPECT_EQ(f.events[1].request.id(), 8u);
}

TEST(RequestParser, LengthZeroIsAFrameError) {
  frame::RequestParser p;
  Fed f = feedAll(p, frame::wrap(""));
  // A single event means that the CRC bytes were taken as part of the frame and not reported as
  // stray.
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, frame::ParseEvent::ERROR);
  EXPECT_EQ(f.events[0].error, RES_FRAME_ERROR);
  EXPECT_FALSE(p.inFrame());
}

TEST(RequestParser, StrayBytesOutsideFrames) {
  frame::RequestParser p;
  // The resend byte 05 has no meaning to the parser; it comes out as a stray byte with its value,
  // for the caller to act on.
  Fed f = feedAll(p, bytes({0x00, 0xFF, 0x05}));
  ASSERT_EQ(f.events.size(), 3u);
  for (const auto& e : f.events) EXPECT_EQ(e.kind, frame::ParseEvent::STRAY);
  EXPECT_EQ(f.events[1].byte, 0xFF);
  EXPECT_EQ(f.events[2].byte, 0x05);
  EXPECT_FALSE(p.inFrame());
}

TEST(RequestParser, SilenceInsideAFrame) {
  struct Case {
    std::string in;
    std::string log;
  };
  // LEN is 9: command, id and four data bytes. The id travels low byte first, so the log shows it
  // as AABBCCDD.
  const std::string full = frame::buildRequest(0x01, 0xDDCCBBAA, bytes({0x14, 0x00, 0x31, 0x32}));
  const std::vector<Case> cases = {
      {bytes({0x04}), "read 110 EMPTY BUF"},
      {bytes({0x04, 0x09}), "read 110 09"},
      {full.substr(0, 3), "read 124  9 EMPTY BUF"},
      // The command and the id are shown, the data (a password) never.
      {full.substr(0, 10), "read 124  9 01AABBCCDD"},
      {full.substr(0, full.size() - 1), "read 124  9 01AABBCCDD"},
      // Without an id only the command byte.
      {requestOfLen(3).substr(0, 6), "read 124  3 33"},
  };
  for (const Case& c : cases) {
    frame::RequestParser p;
    EXPECT_TRUE(feedAll(p, c.in).events.empty());
    // The log code tells how far the frame got: 110 while LEN is incomplete, 124 once it is known.
    frame::ParseEvent e = p.silence();
    EXPECT_EQ(e.kind, frame::ParseEvent::ERROR);
    EXPECT_EQ(e.error, RES_FRAME_ERROR);
    EXPECT_EQ(e.log, c.log);
    EXPECT_FALSE(p.inFrame());
  }
}

TEST(RequestParser, WantedNeverReachesIntoTheNextFrame) {
  frame::RequestParser p;
  EXPECT_EQ(p.wanted(), 1u);
  p.feed(0x04);
  EXPECT_EQ(p.wanted(), 2u);
  p.feed(0x0A);
  EXPECT_EQ(p.wanted(), 1u);
  p.feed(0x00);
  // LEN is 10 and two CRC bytes follow, so 12 are left. A caller that reads no more than this
  // number cannot take bytes of the next frame.
  EXPECT_EQ(p.wanted(), 12u);
  p.feed(0x33);
  EXPECT_EQ(p.wanted(), 11u);
}

}  // namespace
