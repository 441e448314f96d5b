#include <gtest/gtest.h>

#include "TestSupport.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

using namespace moling;
using testsupport::G;

TEST(TextPos, Cases) {
  struct Case { const char* text; const char* part; long want; };
  const Case cases[] = {
      {"abcabc", "bc", 2}, {"abc", "", 0},   {"abc", "x", 0},  {"", "a", 0},
      {"aBc", "bc", 0},    {"abc", "abc", 1}, {"ab", "abc", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextPos(c.text, c.part), c.want) << c.text << "/" << c.part;
  // Byte for byte: a part may match across two double-byte characters.
  EXPECT_EQ(TextPos("\xD6\xD0\xCE\xC4", "\xD0\xCE"), 2);
}

TEST(TextCopy, Cases) {
  struct Case { const char* text; long start, count; const char* want; };
  const Case cases[] = {
      {"abcdef", 2, 3, "bcd"}, {"abcdef", 0, 2, "ab"},   {"abcdef", -5, 2, "ab"},
      {"abcdef", 4, 99, "def"}, {"abcdef", 7, 1, ""},    {"abcdef", 6, 1, "f"},
      {"abcdef", 2, 0, ""},     {"abcdef", 2, -1, ""},   {"", 1, 1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextCopy(c.text, c.start, c.count), c.want) << c.text << " " << c.start << " " << c.count;
}

TEST(Trim, RemovesBytesBelow0x21AtBothEnds) {
  EXPECT_EQ(Trim(" \t\r\n ab c \x01\x20"), "ab c");
  EXPECT_EQ(Trim(" \n "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("!x!"), "!x!");
  EXPECT_EQ(Trim(std::string("\0a\0", 3)), "a");
  EXPECT_EQ(Trim("\xA1\xA1x"), "\xA1\xA1x");  // a full-width blank is a character
}

TEST(Gbk, RoundTripsAndReplacesWhatItCannotCarry) {
  EXPECT_EQ(G("中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(GbkToUtf8("\xD6\xD0\xCE\xC4"), "中文");
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");  // emoji: not in GBK
  EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");              // not UTF-8
  EXPECT_EQ(GbkToUtf8("\x81\x5C"), "乗");                // second byte 0x5C
  EXPECT_EQ(GbkToUtf8("a\xD6"), "a\xEF\xBF\xBD");        // a lone lead byte at the end is kept as U+FFFD
}
