/*
 * Checks SHA-256, HMAC-SHA-256 and the comparison helper against published vectors, and checks
 * that feeding a message in pieces changes nothing. Digests are raw bytes, so hex() turns them
 * into text for comparison and unhex() gives the byte length of an expected code. Both hash
 * objects are also used again after finish(), with no reset call in between.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Unsigned, because a plain char may be negative from 0x80 up and would index before the digit
  // table. 0xba gives 11 and 10, so "ba".
  for (unsigned char c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

std::string unhex(const std::string& h) {
  std::string b;
  // Two digits make one byte: "0b" becomes 11. An odd last digit is dropped, and a pair that does
  // not start with a hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

}  // namespace

// The standard's examples, plus a message that ends exactly at the padding's edge.
TEST(Sha256, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(Sha256::of(c.message)), c.digest) << c.message.size() << " bytes";
  }
}

TEST(Sha256, PiecesGiveTheSameDigestAndFinishStartsOver) {
  const std::string msg(200, 'q');
  const std::string whole = Sha256::of(msg);
  // The cuts lie around the 64-byte block: 63 leaves the buffer one byte short, 64 fills it
  // exactly, 65 carries one byte over. Cut 0 makes the first update empty.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{199}}) {
    Sha256 h;
    h.update(msg.data(), cut);
    h.update(msg.substr(cut));
    EXPECT_EQ(h.finish(), whole) << cut;
    // The whole message again on the same object: bytes or length left over from the first round
    // would change this digest.
    h.update(msg);
    EXPECT_EQ(h.finish(), whole) << "after finish, " << cut;
  }
}

// RFC 4231, test cases 1 to 7 (case 5 compares the first 16 bytes).
TEST(HmacSha256, Rfc4231Vectors) {
  std::string key4;
  // The bytes 0x01 to 0x19, 25 in all.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  struct Case {
    std::string key;
    std::string data;
    const char* code;
  };
  // The keys of 131 bytes exceed the 64-byte block, so HMAC hashes them first; the shorter ones
  // are padded with zeros.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key "
       "needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    // The expected code sets how much is compared: 32 hex digits make 16 bytes, so only that
    // prefix of the 32-byte result counts.
    const std::string want = unhex(c.code);
    EXPECT_EQ(hex(HmacSha256::of(c.key, c.data).substr(0, want.size())), c.code) << c.data;
  }
}

TEST(HmacSha256, StreamedAndReusedAfterFinish) {
  HmacSha256 h("Jefe");
  h.update("what do ya ", 11);
  h.update(std::string("want for nothing?"));
  const std::string first = h.finish();
  EXPECT_EQ(hex(first), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The key is given once, in the constructor, so finish() has to return to the keyed start and
  // not to an empty hash.
  h.update(std::string("what do ya want for nothing?"));
  EXPECT_EQ(h.finish(), first);
}

TEST(HmacSha256, ConstantTimeCompare) {
  EXPECT_TRUE(equalInConstantTime("abc", "abc"));
  EXPECT_FALSE(equalInConstantTime("abc", "abd"));
  // A common prefix is not enough: different lengths compare unequal.
  EXPECT_FALSE(equalInConstantTime("abc", "ab"));
  EXPECT_TRUE(equalInConstantTime("", ""));
}
