#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>
#include <random>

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

// The conversions skip the codec for texts of known characters; they must
// still give what the codec itself gives, for every character and for texts
// that mix known characters with anything else.
namespace {
QString CodecDecode(const std::string& gbk) {
  QStringDecoder dec("GBK", QStringConverter::Flag::Stateless);
  // A lead byte at the very end is a broken character like any other.
  QString s = dec.decode(QByteArray(gbk.data(), static_cast<qsizetype>(gbk.size())) + '\n');
  s.chop(1);
  return s;
}
std::string CodecEncode(const QString& s) {
  QStringEncoder enc("GBK", QStringConverter::Flag::Stateless);
  const QByteArray b = enc.encode(s);
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}
}  // namespace

TEST(Gbk, EveryCharacterConvertsAsTheCodecConvertsIt) {
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned trail = 0; trail <= 0xFF; ++trail) {
      const std::string k{static_cast<char>(lead), static_cast<char>(trail)};
      const QString want = CodecDecode(k);
      ASSERT_EQ(FromGbk(k), want) << lead << " " << trail;
      ASSERT_EQ(GbkToUtf8(k), want.toUtf8().toStdString()) << lead << " " << trail;
    }
  }
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const QString s(QChar(static_cast<char16_t>(u)));
    ASSERT_EQ(ToGbk(s), CodecEncode(s)) << u;
    if (u < 0xD800 || u > 0xDFFF) {
      QString q = s;
      q.replace(QChar(0xFFFD), QChar('?'));
      ASSERT_EQ(Utf8ToGbk(s.toUtf8().toStdString()), CodecEncode(q)) << u;
    }
  }
}

TEST(Gbk, MixedTextsConvertAsTheCodecConvertsThem) {
  std::mt19937 rng(14);
  const std::string pool[] = {G("中文"), "a", "\r\n", "\x80", "\xFF", "\xD6", "\x81\x30", "\xA1\x61", "?"};
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) t += pool[rng() % std::size(pool)];
    const QString want = CodecDecode(t);
    ASSERT_EQ(FromGbk(t), want);
    ASSERT_EQ(GbkToUtf8(t), want.toUtf8().toStdString());
    ASSERT_EQ(ToGbk(want), CodecEncode(want));
    QString u = want;
    u.replace(QChar(0xFFFD), QChar('?'));
    ASSERT_EQ(Utf8ToGbk(want.toUtf8().toStdString()), CodecEncode(u));
  }
  // Lone surrogates and characters beyond the BMP.
  const QString odd = QString(QChar(0xD800)) + "a" + QChar(0xDC00) + QString::fromUtf8("\xF0\x9F\x98\x80中");
  EXPECT_EQ(ToGbk(odd), CodecEncode(odd));
}
