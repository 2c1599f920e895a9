/*
 * Checks conversion between UTF-8 and one-byte CP866 text in both directions, with a question mark
 * for a character CP866 lacks or a broken sequence.
 */
#include "core/cp866.h"

#include <gtest/gtest.h>

TEST(Cp866, CyrillicRoundTrip) {
  const std::string utf8 = "ЗОРТ-80-Ф ёЁ №";
  const std::string cp = cp866::fromUtf8(utf8);
  EXPECT_EQ(cp, std::string("\x87\x8E\x90\x92-80-\x94 \xF1\xF0 \xFC"));
  EXPECT_EQ(cp866::toUtf8(cp), utf8);
}

TEST(Cp866, UnknownAndBrokenUtf8BecomeQuestionMarks) {
  EXPECT_EQ(cp866::fromUtf8("a€b"), "a?b");
  EXPECT_EQ(cp866::fromUtf8(std::string("x\xD0", 2)), "x?");
  EXPECT_EQ(cp866::fromUtf8(std::string("\xFF", 1)), "?");
}
