// The article steps' pieces on their own: body cut, file name, file output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TestSupport.h"
#include "collect/ArticleSteps.h"
#include "text/Gbk.h"

using moling::CutBody;
using moling::SafeFileName;
using moling::TextModeBytes;
using moling::WriteArticleFile;
using testsupport::G;
namespace fs = std::filesystem;

TEST(CutBody, Markers) {
  struct Case {
    const char* page;
    const char* start;
    const char* end;
    const char* body;
  } cases[] = {
      {"<p>S1body1E1</p>", "S1", "E1", "body1"},
      // Repeated start marker: the body begins after the first one.
      {"xS[a]S[b]E]", "S[", "]", "a"},
      // End marker before and after the start: the first one behind it ends it.
      {"E-S-body-E-tail-E", "S-", "-E", "body"},
      // Start missing: the first (length - 1) bytes of the page are dropped.
      {"abcdefEND", "XYZ", "END", "cdef"},
      // Start empty: the rest is the whole page.
      {"abcEND", "", "END", "abc"},
      // End missing or empty: the body is empty.
      {"S body", "S", "E", ""},
      {"S body", "S", "", ""},
      // Tags, line breaks and references stay.
      {"<b>\r\n&amp;<i>x</i>\n</b>", "<b>", "</b>", "\r\n&amp;<i>x</i>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutBody(c.page, c.start, c.end), c.body) << c.page;
}

TEST(CutBody, KeepsZeroBytesAndDoubleByteText) {
  const std::string page = G("开始正文") + std::string("a\0b", 3) + G("结束");
  EXPECT_EQ(CutBody(page, G("开始"), G("结束")), G("正文") + std::string("a\0b", 3));
}

TEST(SafeFileName, ReplacesWhatLeavesTheFolderOrIsRefused) {
  struct Case {
    std::string title;
    std::string name;
  } cases[] = {
      {"plain", "plain.txt"},
      {"", ".txt"},
      {"a/b", "a_b.txt"},
      {"../../etc/passwd", ".._.._etc_passwd.txt"},
      {"..\\x", ".._x.txt"},
      {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h.txt"},
      {"tab\there\r\n\x1F\x7F", "tab_here____.txt"},
      {"<a href=\"x\">t</a>", "_a href=_x__t__a_.txt"},
      // Second bytes 0x5C and 0x7C belong to their characters.
      {"\x81\x5C\x81\x7C", "\x81\x5C\x81\x7C.txt"},
      {G("标题：你好/世界"), G("标题：你好_世界") + ".txt"},
      // A lead byte without a valid second byte stands alone; the slash after it goes.
      {"\x81/x", "\x81_x.txt"},
      {"\xFF\\", "\xFF_.txt"},
      // Last byte a lone lead byte.
      {"a\x81", "a\x81.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.title), c.name) << c.title;
}

TEST(SafeFileName, PathIsUtf8InTheWorkingFolder) {
  const fs::path p = moling::ArticleFilePath(G("乗/亅"));
  EXPECT_EQ(p.string(), "乗_亅.txt");
  EXPECT_FALSE(p.has_parent_path());
}

TEST(TextModeBytes, LineFeedsAndZeroByte) {
  EXPECT_EQ(TextModeBytes(""), "");
  EXPECT_EQ(TextModeBytes("a\nb\n"), "a\r\nb\r\n");
  // CR LF in the body becomes CR CR LF.
  EXPECT_EQ(TextModeBytes("a\r\nb"), "a\r\r\nb");
  EXPECT_EQ(TextModeBytes(std::string("a\nb\0c\nd", 7)), "a\r\nb");
  EXPECT_EQ(TextModeBytes(std::string("\0x", 2)), "");
}

TEST(WriteArticleFile, WritesReplacesAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  const fs::path p = dir.path() / "t.txt";
  ASSERT_TRUE(WriteArticleFile(p, "old\nold"));
  EXPECT_EQ(testsupport::ReadFile(p.string()), "old\r\nold");
  ASSERT_TRUE(WriteArticleFile(p, ""));
  EXPECT_EQ(testsupport::ReadFile(p.string()), "");
  EXPECT_TRUE(fs::exists(p));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(WriteArticleFile, FailureKeepsWhatWasThere) {
  testsupport::TempDir dir;
  // A folder in the way, and a folder that does not exist.
  fs::create_directory(dir.path() / "busy.txt");
  fs::create_directory(dir.path() / "busy.txt" / "inside");
  EXPECT_FALSE(WriteArticleFile(dir.path() / "busy.txt", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "busy.txt" / "inside"));
  EXPECT_FALSE(WriteArticleFile(dir.path() / "missing" / "t.txt", "x"));

  // A folder without write permission keeps its old file.
  if (geteuid() != 0) {
    const fs::path ro = dir.path() / "ro";
    fs::create_directory(ro);
    ASSERT_TRUE(WriteArticleFile(ro / "t.txt", "kept"));
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteArticleFile(ro / "t.txt", "new"));
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_EQ(testsupport::ReadFile((ro / "t.txt").string()), "kept");
  }
  size_t leftovers = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.path().extension() == ".tmp") ++leftovers;
  EXPECT_EQ(leftovers, 0u);
}
