#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <random>

#include "TestSupport.h"
#include "texttools/TextTools.h"

using namespace moling;
using testsupport::G;

namespace {

struct InsertCase {
  const char* text;  // UTF-8, converted to GBK
  long n;
  const char* insert;
  bool newline;
  const char* want;  // UTF-8
};

}  // namespace

TEST(InsertAtLineLength, Cases) {
  const InsertCase cases[] = {
      // Byte positions, single-byte text.
      {"abcdefg", 5, "X", false, "abcdXefg"},
      {"abcd", 5, "X", false, "abcd"},
      {"abcde", 5, "X", false, "abcdXe"},
      {"abcdefg\nabcd\nabcde", 5, "X", false, "abcdXefg\nabcd\nabcdXe"},
      {"abcdefg", 3, "X", true, "abX\ncdX\nefX\ng"},
      {"abcdefg", 3, "", true, "ab\ncd\nef\ng"},
      {"abcdef", 3, "X", true, "abX\ncdX\nef"},
      // N = 1: without the break T goes in front of every non-empty line; with
      // it every piece keeps one character.
      {"abc\n\nde", 1, "T", false, "Tabc\n\nTde"},
      {"abc", 1, "T", true, "aT\nbT\nc"},
      {"中文", 1, "T", true, "中T\n文"},
      {"中", 1, "T", true, "中"},
      // The point never falls inside a double-byte character.
      {"中文字词", 4, "X", false, "中X文字词"},
      {"中文字词", 4, "X", true, "中X\n文X\n字X\n词"},
      {"中文", 2, "X", true, "中X\n文"},
      {"中文", 2, "X", false, "X中文"},
      {"a中b", 3, "X", false, "aX中b"},
      {"a中b", 3, "X", true, "aX\n中X\nb"},
      {"ab中", 3, "X", false, "abX中"},
      // A final line break starts no further line and is kept.
      {"abc\n", 1, "T", true, "aT\nbT\nc\n"},
      {"abcdef\n", 3, "X", true, "abX\ncdX\nef\n"},
      {"\n", 1, "T", false, "\n"},
      {"", 1, "T", true, ""},
      {"abc", LONG_MAX, "T", true, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InsertAtLineLength(G(c.text), c.n, G(c.insert), c.newline), G(c.want))
        << c.text << " N=" << c.n << (c.newline ? " with break" : "");
  }
}

TEST(InsertAtLineLength, LoneLeadByteAtLineEndIsOneCharacter) {
  EXPECT_EQ(InsertAtLineLength("ab\xD6", 3, "X", false), "abX\xD6");
  EXPECT_EQ(InsertAtLineLength("a\xD6\nb", 1, "X", true), "aX\n\xD6\nb");
}

// For random texts of single- and double-byte characters: removing what was
// inserted gives the text back, every cut lies on a character boundary, and
// every piece with the break holds 1 character or at most N - 1 bytes.
TEST(InsertAtLineLength, RandomTextsKeepCharactersWhole) {
  const std::string alphabet[] = {"a", "b", G("中"), G("文"), "\n", "\xB0\x5B"};
  const std::string mark = "\x01";
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int chars = static_cast<int>(rng() % 20);
    for (int i = 0; i < chars; ++i) text += alphabet[rng() % 6];
    const long n = 1 + static_cast<long>(rng() % 7);
    for (const bool newline : {false, true}) {
      const std::string out = InsertAtLineLength(text, n, mark, newline);
      const std::string cut = newline ? mark + "\n" : mark;
      std::string back = out;
      for (size_t p; (p = back.find(cut)) != std::string::npos;) back.erase(p, cut.size());
      ASSERT_EQ(back, text) << "N=" << n;

      size_t lineStart = 0;
      for (size_t p = 0; p < out.size(); ++p) {
        if (out[p] == '\n') lineStart = p + 1;
        if (out[p] != mark[0]) continue;
        // Walk the characters of the line up to the mark: it must land on a boundary.
        size_t q = lineStart, count = 0;
        while (q < p) {
          q += static_cast<unsigned char>(out[q]) >= 0x80 ? 2 : 1;
          ++count;
        }
        ASSERT_EQ(q, p) << "cut inside a character, N=" << n;
        if (newline) {
          ASSERT_GE(count, 1u);
          ASSERT_TRUE(count == 1 || p - lineStart <= static_cast<size_t>(n - 1)) << "N=" << n;
        }
      }
    }
  }
}

TEST(AppendBrTags, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\n\nb", "a<br>\n<br>\nb<br>"},
      {"", ""},
      {"a\n", "a<br>\n"},
      {"\n", "<br>\n"},
      {"中文", "中文<br>"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(AppendBrTags(G(text)), G(want)) << text;
}

TEST(ParseLineLength, Cases) {
  const std::pair<const char*, std::optional<long>> cases[] = {
      {"3", 3},          {" 3 ", 3},         {"\t3\r\n", 3},     {"007", 7},
      {"+3", 3},         {"3a", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
      {"0", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt}, {"1.5", std::nullopt},
      {"3 3", std::nullopt}, {"0x10", std::nullopt}, {"2147483648", 2147483648L},
      {"99999999999999999999999999", LONG_MAX},  // no line is that long
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(ParseLineLength(typed), want) << "'" << typed << "'";
  EXPECT_EQ(ParseLineLength(G("３")), std::nullopt);  // full-width digit
}

TEST(TextFile, SaveWritesGbkWithCrLfAndOpenReadsItBack) {
  testsupport::TempDir dir;
  const std::string path = dir.file("文章.txt");
  const std::string text = G("第一行 中文\n第二行[x]\n\n末行");
  ASSERT_TRUE(SaveTextFile(path, text));
  EXPECT_EQ(testsupport::ReadFile(path), G("第一行 中文\r\n第二行[x]\r\n\r\n末行"));
  EXPECT_EQ(LoadTextFile(path), text);

  // A final line break is kept as one CR LF; CR LF and lone CR already in
  // the text are line breaks too.
  ASSERT_TRUE(SaveTextFile(path, "a\r\nb\rc\n"));
  EXPECT_EQ(testsupport::ReadFile(path), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(LoadTextFile(path), "a\nb\nc\n");

  ASSERT_TRUE(SaveTextFile(path, ""));
  EXPECT_EQ(testsupport::ReadFile(path), "");
  EXPECT_EQ(LoadTextFile(path), "");
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TextFile, LoadMapsEveryLineBreakToLf) {
  testsupport::TempDir dir;
  const std::string path = dir.file("a.txt");
  testsupport::WriteFile(path, std::string("x\r\ny\rz\n\r\n\0w", 12));
  EXPECT_EQ(LoadTextFile(path), std::string("x\ny\nz\n\n\0w", 10));
}

TEST(LfLineBreaks, CopyAndInPlaceAgree) {
  const struct {
    std::string raw, lf;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\r", "\n"},
      {"\r\n", "\n"},
      {"\n\r", "\n\n"},
      {"\r\r\n\r", "\n\n\n"},
      {"a\r\nb\rc\nd\r\n", "a\nb\nc\nd\n"},
      {"\xD6\r\n\xD0", "\xD6\n\xD0"},  // no GBK byte is CR or LF
      {std::string("\0\r\0", 3), std::string("\0\n\0", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LfLineBreaks(c.raw), c.lf);
    std::string t = c.raw;
    LfLineBreaksInPlace(t);
    EXPECT_EQ(t, c.lf);
  }
}

TEST(TextFile, SaveReplacesAnExistingFileAndKeepsItsLinkAndMode) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const std::string file = dir.file("a.txt"), link = dir.file("b.txt");
  testsupport::WriteFile(file, "old content, longer than the new one");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(file, link);
  ASSERT_TRUE(SaveTextFile(link, "new\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::ReadFile(file), "new\r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TextFile, Failures) {
  testsupport::TempDir dir;
  EXPECT_FALSE(LoadTextFile(dir.file("missing.txt")).has_value());
  EXPECT_FALSE(LoadTextFile(dir.path().string()).has_value());
  EXPECT_FALSE(SaveTextFile(dir.file("no/such/folder.txt"), "a"));
  EXPECT_FALSE(SaveTextFile(dir.path().string(), "a"));
}

TEST(CaptionFromFileName, DropsFolderAndLastFourBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"文章.txt", "文章"}, {"abc", ""},   {"abcd", ""},   {".txt", ""}, {"abcde", "a"},
      {"x.html", "x."},   {"a/b/文章.txt", "文章"}, {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(CaptionFromFileName(G(name)), G(want)) << name;
}
