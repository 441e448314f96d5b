// End-to-end tests of moling-cli: each command run as its own process on small
// fixtures, its output compared with what the core gives for the same input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "CliProcess.h"
#include "TestSite.h"
#include "TestSupport.h"
#include "database/Database.h"
#include "database/WordTableEditor.h"
#include "texttools/TextTools.h"
#include "net/Upload.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

using namespace testsupport;
namespace fs = std::filesystem;

// A working folder set in the caller's shell must not change which db1.mdb
// the tests' commands find.
static const bool kNoWorkdirFromShell = (unsetenv("MOLING_WORKDIR"), true);

namespace {

using clitest::Result;
using clitest::ScopedEnv;

// Writes input to .cli.in in dir, so standard input is never /dev/null here, and returns the exit
// code with the text of .cli.out and .cli.err; each call overwrites the files of the one before.
Result Cli(const std::vector<std::string>& args, const std::string& input, const fs::path& dir) {
  return clitest::Run(args, dir, input);
}

// s with every from replaced by to.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a to that contains from is not replaced again:
  // Replaced("aa", "a", "ab") gives "abab".
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// Every LF gets a CR before it, even one already after a CR: "a\nb" becomes "a\r\nb", while
// "a\r\n" would become "a\r\r\n".
std::string CrLf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What the core gives for one text, from the random source's starting state.
std::string CoreSpin(const std::string& db, const std::string& gbk, const std::string& keywords, bool insert) {
  moling::DbConnection q(db, true);
  moling::DbLookup lookup(q);
  // Each spawned moling-cli starts from this state, so resetting here makes the core's output
  // comparable byte for byte with the process's.
  moling::ResetSpinRandom();
  // The insert callback gives the same answer every time it is asked.
  return moling::SpinText(gbk, keywords, [insert] { return insert; }, lookup);
}

}  // namespace

TEST(Cli, HelpAndUsageErrors) {
  TempDir d;
  for (const char* cmd : {"spin", "format", "upload", "collect", "words"}) {
    const Result r = Cli({cmd, "--help"}, "", d.path());
    EXPECT_EQ(r.code, 0) << cmd;
    // rfind(prefix, 0) returns 0 only when out begins with the usage line, so the usage must be
    // the first thing printed.
    EXPECT_EQ(r.out.rfind("Usage: moling-cli " + std::string(cmd), 0), 0u) << cmd;
  }
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{}, "Usage:"},
      {{"frobnicate"}, "unknown command"},
      {{"spin", "--bogus"}, "unknown option --bogus"},
      {{"spin", "a.txt", "b.txt"}, "several inputs need -o DIR"},
      {{"format"}, "--wrap N or --br"},
      {{"format", "--wrap", "3a"}, "请输入大于0的整数"},
      {{"upload"}, "missing --url"},
      {{"upload", "--url", "http://127.0.0.1:1/", "--category", "none"}, "unknown category"},
      {{"words", "count", "extra"}, "no arguments"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args, "", d.path());
    // Every usage mistake, from no command to a malformed number, exits 2; runtime failures in
    // later tests exit 1.
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(Cli, ChineseUnlessLangIsEnglish) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {});
  // CliLang is a static read at each spawn, so from here on children get C.UTF-8 and print Chinese
  // texts; it is set back below because later tests in this process check English.
  clitest::CliLang() = "C.UTF-8";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "用法: moling-cli [--workdir 文件夹] [--db 路径] 命令", ""},
      {{"--help"}, 0, "75 另一个采集占用着工作文件夹", ""},
      {{"words", "--help"}, 0, "用法: moling-cli words import", ""},
      {{"collect", "--help"}, 0, "采集量: 一个列表页上取的篇数", ""},
      {{"frobnicate"}, 2, "", "moling-cli: 未知命令 'frobnicate'\n请运行 'moling-cli --help' 查看用法."},
      {{"spin", "--bogus"}, 2, "", "moling-cli spin: 未知选项 --bogus\n请运行 'moling-cli spin --help' 查看用法."},
      {{"spin", "--db", db, "none.txt"}, 1, "", "无法读取 none.txt"},
      {{"words", "import", "--db", db, "-"}, 0, "added 1 rows", "跳过 1 行: 词不是两个字"},
  };
  for (const auto& c : cases) {
    // Every case gets the same two lines, which only words import reads: 关键词 has three characters
    // and is skipped, while 美丽,漂亮 is added. A case whose expected text is empty passes on any
    // output, because find("") is 0.
    const Result r = Cli(c.args, "关键词,关键字\n美丽,漂亮\n", d.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  clitest::CliLang() = "en_US.UTF-8";
  const Result english = Cli({"--help"}, "", d.path());
  EXPECT_EQ(english.out.rfind("Usage: moling-cli", 0), 0u);
  // The English help breaks the exit-code line at a different place, so the newline is part of the
  // searched text.
  EXPECT_NE(english.out.find("75 another\ncollection holds the working folder"), std::string::npos) << english.out;
}

TEST(Cli, WordsImportCountsAddedAndDuplicatesAndIsAllOrNothing) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {{"聪明", "聪慧"}});
  // The cases run in order on one database, so countAfter adds up: 1 row from MakeDb, 2 after the
  // first case, 4 after --both-ways. Every failing case must then leave 4, so a bad line anywhere
  // keeps even the good lines before it out.
  struct Case {
    std::string tsv;
    bool bothWays;
    int code;
    const char* message;  // on stdout for success, stderr for failure
    long countAfter;
  } cases[] = {
      // The table pair, a pair twice in the file, CR LF, a blank line.
      {"\xEF\xBB\xBF聪明\t聪慧\r\n测试\t考试\r\n\n测试\t考试\n", false, 0, "added 1 rows, skipped 2 duplicates", 2},
      {"好坏\t优劣\n", true, 0, "added 2 rows, skipped 0 duplicates", 4},
      {"美丽\t漂亮\n丑陋\n", false, 1, "<stdin>:2: expected word<TAB>partner, found no tab", 4},
      {"美丽\t漂亮\n中国\t\n", false, 1, ":2: empty partner", 4},
      {"美丽\t漂亮\n\t中国\n", false, 1, ":2: empty word", 4},
      {"美丽\t漂亮\ta\n", false, 1, ":1: expected word<TAB>partner, found more than one tab", 4},
      {"美\xFF\t漂亮\n", false, 1, ":1: not UTF-8", 4},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"words", "import", "-"};
    if (c.bothWays) args.push_back("--both-ways");
    const Result r = Cli(args, c.tsv, d.path());
    EXPECT_EQ(r.code, c.code) << c.message << r.err;
    // The message is looked for on standard output for exit 0 and on standard error otherwise.
    EXPECT_NE((c.code ? r.err : r.out).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(moling::WordTableEditor(db).Count(), c.countAfter) << c.message;
  }
  // --skip-bad: the lines that are no pair are passed over, counted and the first named.
  const Result skipping = Cli({"words", "import", "--skip-bad", "-"}, "测试\t考试\n丑陋\n\t中国\n", d.path());
  EXPECT_EQ(skipping.code, 0) << skipping.err;
  EXPECT_EQ(skipping.out, "added 0 rows, skipped 1 duplicates\n");
  EXPECT_NE(skipping.err.find("skipped 2 lines that are no word pair (the first, line 2: expected word<TAB>partner, "
                              "found no tab)"),
            std::string::npos)
      << skipping.err;
  // With no --db, the database found is db1.mdb of the working folder, the same file as db.
  const Result count = Cli({"words", "count"}, "", d.path());
  EXPECT_EQ(count.out, "4\n");
  const Result exported = Cli({"words", "export", "--db", db}, "", d.path());
  EXPECT_EQ(exported.code, 0);
  // The expected order is the order of adding, with the reverse pair of --both-ways right after
  // its forward pair.
  EXPECT_EQ(exported.out, "聪明\t聪慧\n测试\t考试\n好坏\t优劣\n优劣\t好坏\n");

  const Result missing = Cli({"words", "count", "--db", d.file("none.mdb")}, "", d.path());
  EXPECT_EQ(missing.code, 1);
  // Naming a database that does not exist fails with 1 and must not create the file.
  EXPECT_FALSE(fs::exists(d.file("none.mdb")));
}

TEST(Cli, WordsImportDetectsShapesAndEncodings) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {});
  struct Case {
    std::vector<std::string> options;
    std::string input;
    int code;
    const char* stderrHas;
    const char* stdoutHas;
  } cases[] = {
      {{}, G("聪明,聪慧\r\n美丽，漂亮\r\n"), 0, "GBK, separator ,", "added 2 rows"},
      {{}, "\xEF\xBB\xBF好坏→优劣\n", 0, "UTF-8, separator \xE2\x86\x92", "added 1 rows"},
      {{"--groups"}, "快乐 高兴 开心\n", 0, "separator blank, groups", "added 6 rows"},
      {{}, "快乐 高兴 开心\n", 1, "<stdin>:1: expected word partner, found more than one blank", ""},
      {{"--separator", "equals"}, "甲乙=丙丁\n", 0, "separator =", "added 1 rows"},
      {{"--encoding", "gbk"}, G("甲乙=丙丁\n"), 0, "GBK, separator =", "skipped 1 duplicates"},
      {{"--encoding", "gbk"}, "甲=乙\n", 1, "<stdin>:1: not GBK text", ""},
      // Words spinning never looks up are skipped and counted, or kept on request.
      {{}, "关键词,关键字\n好的,不错\n甲,乙\n", 0, "skipped 2 rows whose word is not two characters", "added 1 rows"},
      {{"--keep-odd"}, "关键词,关键字\n", 0, "note: 1 words are not two characters", "added 1 rows"},
      {{}, "", 1, "<stdin>:0: the file holds no word pairs", ""},
  };
  // The cases share one database. The GBK 甲乙=丙丁 case skips its pair as a duplicate of the row the
  // equals case added just before it.
  for (const auto& c : cases) {
    std::vector<std::string> args{"words", "import", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Cli(args, c.input, d.path());
    EXPECT_EQ(r.code, c.code) << c.stderrHas << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << r.out;
  }
  // 12 rows in all: 2 from the GBK comma file, 1 from the arrow, 6 from the group of three words,
  // 1 from equals, 1 from 好的/不错, and 1 from 关键词 kept by --keep-odd.
  EXPECT_EQ(moling::WordTableEditor(db).Count(), 12);

  const Result bad = Cli({"words", "import", "--separator", "pipe", "-"}, "a|b\n", d.path());
  // An unknown separator name and an option given to the wrong subcommand are usage errors, exit
  // 2.
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--separator: use tab, comma, equals, arrow or blank"), std::string::npos);
  const Result misplaced = Cli({"words", "count", "--groups"}, "", d.path());
  EXPECT_EQ(misplaced.code, 2);
  EXPECT_NE(misplaced.err.find("--groups belongs to import"), std::string::npos);
}

TEST(Cli, SpinMatchesTheCoreForStdinFoldersAndUtf8) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {{"聪明", "聪慧"}, {"测试", " 考试 "}, {"天气", "气候"}, {"今天", "今日"}},
         {ConfRow{{}, "关键 词语"}});
  std::string gbk;
  // 60 lines of GBK text with CR LF ends, ASCII included.
  for (int i = 0; i < 60; ++i) gbk += G("今天天气聪明，测试一下。abc\r\n");

  // The stored keyword list, with insertion on: enough found words for the
  // 1-in-50 keyword draw to hit.
  const Result r = Cli({"spin", "--insert-keywords"}, gbk, d.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Without --keywords the CLI uses the list stored in the conf row, 关键 词语, so the expected text
  // must contain one of those words.
  const std::string expected = CoreSpin(db, gbk, G("关键 词语"), true);
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(expected.find(G("关键")), std::string::npos);

  const Result k = Cli({"spin", "--keywords", "甲 乙", "--insert-keywords"}, gbk, d.path());
  EXPECT_EQ(k.out, CoreSpin(db, gbk, G("甲 乙"), true));

  const std::string utf8 = moling::GbkToUtf8(gbk);
  const Result u = Cli({"spin", "--utf8"}, utf8, d.path());
  // With --utf8 the output is UTF-8 too: the same spin as on the GBK bytes, converted afterwards.
  EXPECT_EQ(u.out, moling::GbkToUtf8(CoreSpin(db, gbk, "", false)));

  // A folder and a file into -o DIR: each file from the starting state.
  fs::create_directory(d.path() / "in");
  // An empty text and one ending in a lone byte. Each output is compared with a fresh CoreSpin, so
  // the CLI must restart the random state for every file instead of carrying it from one file to
  // the next.
  const std::vector<std::string> texts{G("聪明的测试"), "", G("天气") + "\xB5"};
  for (size_t i = 0; i < texts.size(); ++i) WriteFile(d.file("in/" + std::to_string(i) + ".txt"), texts[i]);
  WriteFile(d.file("extra.txt"), gbk);
  const Result many = Cli({"spin", "-o", "out", "in", "extra.txt", "--no-progress"}, "", d.path());
  ASSERT_EQ(many.code, 0) << many.err;
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(ReadFile(d.file("out/" + std::to_string(i) + ".txt")), CoreSpin(db, texts[i], "", false));
  EXPECT_EQ(ReadFile(d.file("out/extra.txt")), CoreSpin(db, gbk, "", false));

  // A file of a few MB streams through in pieces: the same bytes as the
  // core's spin of the whole text, with and without keyword insertion.
  std::string big;
  // 5u << 19 is 2,621,440 bytes. Each round appends gbk from a start offset of 0 to 6, so piece
  // boundaries fall at shifting places, and a final lone byte ends the file.
  for (int i = 0; big.size() < (5u << 19); ++i) big += gbk.substr(static_cast<size_t>(i) % 7) + G("天");
  big += "\xCC";
  WriteFile(d.file("big.txt"), big);
  for (bool insert : {false, true}) {
    moling::DbConnection q(db, true);
    moling::FastLookup words(q);
    moling::ResetSpinRandom();
    // The expectation spins the whole text at once, so the streamed output must not depend on
    // where the input was cut into pieces.
    const std::string want = moling::SpinText(big, G("甲 乙"), [insert] { return insert; }, words);
    std::vector<std::string> args{"spin", "big.txt", "--keywords", "甲 乙"};
    if (insert) args.push_back("--insert-keywords");
    const Result streamed = Cli(args, "", d.path());
    ASSERT_EQ(streamed.code, 0) << streamed.err;
    // Compared with == inside EXPECT_TRUE, so a mismatch reports only the insert flag, not two
    // texts of megabytes.
    EXPECT_TRUE(streamed.out == want) << "insert " << insert;
  }

  // A forced progress bar goes to standard error only.
  const Result bar = Cli({"spin", "--progress"}, gbk, d.path());
  EXPECT_EQ(bar.out, CoreSpin(db, gbk, "", false));
  // The bar's 100% goes to standard error, while standard output equals a plain spin.
  EXPECT_NE(bar.err.find("100%"), std::string::npos);

  // No table: an error, not the text copied unchanged.
  const Result noDb = Cli({"spin", "--db", d.file("none.mdb")}, gbk, d.path());
  EXPECT_EQ(noDb.code, 1);
  // A missing table gives exit 1 and an empty standard output, never the input passed through.
  EXPECT_EQ(noDb.out, "");
  // A result may not replace its input.
  const Result self = Cli({"spin", "-o", ".", "extra.txt"}, "", d.path());
  EXPECT_EQ(self.code, 2);
  // -o . with extra.txt would write over its own input: a usage error, and the file keeps its
  // bytes.
  EXPECT_EQ(ReadFile(d.file("extra.txt")), gbk);
}

TEST(Cli, EmptyKeywordPiecesNeverDeleteWords) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {{"天气", "气候"}, {"今天", "今日"}});
  std::string gbk;
  // 200 lines give enough found words that keyword draws certainly happen.
  for (int i = 0; i < 200; ++i) gbk += G("今天天气，") + "\r\n";
  const Result off = Cli({"spin"}, gbk, d.path());
  ASSERT_EQ(off.code, 0) << off.err;
  // The database holds no keywords: every draw meets an empty piece.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"spin", "--insert-keywords"}, {"spin", "--insert-keywords", "--keywords", "  "}}) {
    const Result on = Cli(args, gbk, d.path());
    EXPECT_EQ(on.code, 0) << on.err;
    // Both runs start from the same random state, so equal output means an empty keyword piece
    // changes neither the text nor the course of the rest of the spin.
    EXPECT_EQ(on.out, off.out) << args.back();
  }
}

TEST(Cli, EncodingOptionAndReplacedCharacterCount) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {{"今天", "今日"}});
  const std::string utf8 = "今天好\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;  // part of standard error
  };
  const std::vector<Case> cases = {
      {"auto takes UTF-8 and writes UTF-8", {"spin"}, utf8, "今日好\n", ""},
      {"auto with a BOM", {"spin"}, "\xEF\xBB\xBF" + utf8, "今日好\n", ""},
      {"auto keeps GBK", {"spin"}, G("今天好\n"), G("今日好\n"), ""},
      {"forced gbk reads UTF-8 bytes as GBK", {"spin", "--encoding", "gbk"}, utf8, utf8, ""},
      {"--utf8 is utf8", {"spin", "--utf8"}, utf8, "今日好\n", ""},
      {"characters GBK lacks are counted",
       {"spin", "--encoding=utf8"},
       "😀ñ今天한국어?\n",
       "??今日????\n",
       "5 个字符无法用GBK表示，已替换为?"},
      {"format counts too", {"format", "--br"}, "😀\n", "?<br>\r\n", "1 个字符无法用GBK表示，已替换为?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Cli(c.args, c.input, d.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // With no expected message, standard error must be entirely empty: no replacement note when
    // nothing was replaced.
    if (c.err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(Cli({"spin", "--encoding", "latin1"}, utf8, d.path()).code, 2);
  // An unknown encoding, and --utf8 together with a different --encoding, are usage errors.
  EXPECT_EQ(Cli({"format", "--br", "--utf8", "--encoding", "gbk"}, utf8, d.path()).code, 2);
  // Several files: each read in its own encoding, the count named by file.
  WriteFile(d.file("u.txt"), "😀" + utf8);
  WriteFile(d.file("g.txt"), G("今天"));
  const Result many = Cli({"spin", "-o", "out", "u.txt", "g.txt", "--no-progress"}, "", d.path());
  ASSERT_EQ(many.code, 0) << many.err;
  EXPECT_EQ(ReadFile(d.file("out/u.txt")), "?今日好\n");
  EXPECT_EQ(ReadFile(d.file("out/g.txt")), G("今日"));
  // With several files, each file's replacement count is prefixed by its name; g.txt has nothing
  // to report.
  EXPECT_NE(many.err.find("u.txt: 1 个字符无法用GBK表示，已替换为?"), std::string::npos) << many.err;
}

TEST(Cli, FormatMatchesTheTextTools) {
  TempDir d;
  // As the window opens it: CR LF, lone CR and LF all end a line.
  const std::string input = "abcdefg\r\nabcd\r" + G("中文中文") + "\n\nxyz";
  // input with its three kinds of line end brought to LF, the form the text tools are given.
  const std::string text = "abcdefg\nabcd\n" + G("中文中文") + "\n\nxyz";
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // before CR LF
  } cases[] = {
      {{"--wrap", "5", "--insert", "插"}, moling::InsertAtLineLength(text, 5, G("插"), false)},
      {{"--wrap", " 3 ", "--insert", "X", "--newline"}, moling::InsertAtLineLength(text, 3, "X", true)},
      {{"--br"}, moling::AppendBrTags(text)},
      {{"--wrap", "4", "--newline", "--br"}, moling::AppendBrTags(moling::InsertAtLineLength(text, 4, "", true))},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"format"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Cli(args, input, d.path());
    EXPECT_EQ(r.code, 0) << r.err;
    // Standard output always ends lines with CR LF, so each expectation is converted.
    EXPECT_EQ(r.out, CrLf(c.expected)) << c.args[0];
  }
  const Result u = Cli({"format", "--utf8", "--wrap", "3", "--insert", "|"}, "中文\n", d.path());
  // With --utf8 the text is formatted and written back as UTF-8, and the insert falls between
  // whole characters.
  EXPECT_EQ(u.out, "中|文\r\n");

  // Files into a folder, written as the window saves them.
  WriteFile(d.file("a.txt"), input);
  WriteFile(d.file("b.txt"), "x\ny\n");
  const Result many = Cli({"format", "--br", "-o", "out", "a.txt", "b.txt"}, "", d.path());
  ASSERT_EQ(many.code, 0) << many.err;
  EXPECT_EQ(ReadFile(d.file("out/a.txt")), CrLf(moling::AppendBrTags(text)));
  // Written files get CR LF ends as well, b.txt's final LF included.
  EXPECT_EQ(ReadFile(d.file("out/b.txt")), "x<br>\r\ny<br>\r\n");

  // A file of a few MB, standard output written in slices: line breaks of
  // every kind at every offset, a lead byte ending the file.
  std::string big, bigText;
  // 3u << 20 is 3,145,728, so the file ends just past 3,145,735 bytes. Line lengths vary with i %
  // 97 and the ends cycle through CR LF, CR and LF, so output slices cut at every kind of break;
  // bigText holds the same lines with LF.
  for (size_t i = 0; big.size() < (3u << 20) + 7; ++i) {
    const std::string line = G("中文") + std::string(i % 97, 'x');
    const char* breaks[] = {"\r\n", "\r", "\n"};
    big += line + breaks[i % 3];
    bigText += line + "\n";
  }
  big += "\xD6";
  // The trailing byte must come through unchanged after the last line.
  bigText += "\xD6";
  WriteFile(d.file("big.txt"), big);
  const Result b = Cli({"format", "--br", "big.txt"}, "", d.path());
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.out, CrLf(moling::AppendBrTags(bigText)));
}

TEST(Cli, UploadPostsTheWindowsFormAndReportsFailure) {
  TempDir d;
  // The conf row's category value " 12 " is later posted as 12, with its blanks trimmed.
  MakeDb(d.file("db1.mdb"), {}, {ConfRow{{" 12 ", "34"}, ""}});
  testsupport::TestSite site;
  site.Post("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("whatever", "text/plain");
  });
  site.Post("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  site.Post("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });

  const std::string text = G("第一行 1+1=2 & more\n[x]");
  const std::string crlfText = G("第一行 1+1=2 & more\r\n[x]");
  // The category posted: for --category-item, the part after the first "--", trimmed ("1--2"); for
  // --category, the value looked up in conf; with neither, empty.
  struct Case {
    std::vector<std::string> args;
    std::string category;
  } cases[] = {
      {{"--title", "标题 a", "--category-item", "要闻-- 1--2 "}, "1--2"},
      {{"--title", "标题 a", "--category", "要闻"}, "12"},
      {{"--title", "标题 a"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"upload", "--url", site.Url("/ok")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Cli(args, text, d.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "上传成功\n");
    ASSERT_FALSE(site.Posts().empty());
    // The body posted has CR LF line ends though the input had LF.
    EXPECT_EQ(site.Posts().back(), moling::UploadBody(G("标题 a"), crlfText, c.category));
  }
  // From a UTF-8 file.
  WriteFile(d.file("a.txt"), "中");
  EXPECT_EQ(Cli({"upload", "--url", site.Url("/ok"), "--utf8", "a.txt"}, "", d.path()).code, 0);
  // The UTF-8 file is posted in GBK bytes, percent-escaped; no title or category was given.
  EXPECT_EQ(site.Posts().back(), "bt=&lr=%D6%D0&fl=");

  for (const std::string path : {"/fail", "/moved"}) {
    const Result r = Cli({"upload", "--url", site.Url(path)}, "x", d.path());
    EXPECT_EQ(r.code, 1) << path;
    EXPECT_EQ(r.out, "");
    // A 500 answer and a redirect both count as a failed upload: exit 1 and nothing on standard
    // output.
    EXPECT_NE(r.err.find("请查询网络是否畅通"), std::string::npos) << r.err;
  }
  // An empty --url passes the usage check, which a missing one does not, and fails at run time
  // with 1.
  EXPECT_EQ(Cli({"upload", "--url", ""}, "x", d.path()).code, 1);
}

namespace {

// A GBK site: a list page with three article links (relative and absolute),
// the articles, and an upload receiver.
struct CollectSite : testsupport::TestSite {
  CollectSite() {
    // One relative link, one absolute link built from the site's own address, and a third relative
    // link.
    Get("/news/list.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(G("<p>头</p><ul class=\"list\"><li><a href=\"1.html\">聪明人</a></li>"
                        "<li><a href=\"") + Url("/news/2.html") + G("\">测试 二</a></li>"
                        "<li><a href=\"3.html\">三</a></li></ul>"),
                      "text/html");
    });
    // articles counts requests begun and answered counts answers sent; with slow set each answer
    // waits 3 s, so a test can catch requests still under way.
    Get(R"(/news/(\d)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      ++articles;
      if (slow) std::this_thread::sleep_for(std::chrono::seconds(3));
      ++answered;
      res.set_content(G("<div id=\"body\">正文") + req.matches[1].str() + G("聪明\n第二行</div>"), "text/html");
    });
  }
  std::string Ini(const std::string& extra) const {
    return "; rules\n[rules]\nSourceUrl = " + Url("/news/list.html") +
           "\nTitleStart = <ul class=\"list\">\nTitleEnd=</ul>\n"
           "BodyStart = \"<div id=\\\"body\\\">\"\nBodyEnd = </div>\nCollectCount = 2\n" + extra;
  }
  // Atomic, because the server's handler threads write these while the test thread reads them.
  std::atomic<int> articles{0}, answered{0};
  std::atomic<bool> slow{false};
};

}  // namespace

TEST(Cli, CollectRunsTheWindowsRunAndPrintsTheDocument) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {{"聪明", "聪慧"}, {"测试", "考试"}});
  CollectSite site;
  WriteFile(d.file("rules.ini"), site.Ini("SaveAfterCollect = 1\nUploadAfterCollect = yes\nSpinAfterCollect=on\n"
                                          "InterfaceAddress = " + site.Url("/up") + "\nCategoryItem = 要闻--12\n"));
  const Result r = Cli({"collect", "rules.ini"}, "", d.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string s = "[状态] 正在工作中,请等待....";
  // Steps 1 to 4 are printed once for the list, then steps 5 to 8 once for each article, with its
  // spun title after step 6.
  EXPECT_EQ(r.out, s + "\n" + s + "1\n" + s + "2\n" + s + "3\n" + s + "4\n" +
                       s + "5\n" + s + "6\n聪慧人\n" + s + "7\n" + s + "8\n" +
                       s + "5\n" + s + "6\n考试 二\n" + s + "7\n" + s + "8\n[状态] 结束\n");
  EXPECT_EQ(site.articles, 2);
  // Body and title spun, the file in text mode, the form as the window's.
  const std::string body1 = CoreSpin(db, G("正文1聪明\n第二行"), "", false);
  // Checks that the table's 聪明→聪慧 took effect, so the comparisons below are not between two
  // unchanged texts.
  EXPECT_EQ(body1, G("正文1聪慧\n第二行"));
  // The saved file is named after the spun title, and its text has CR LF ends.
  EXPECT_EQ(ReadFile(d.file("聪慧人.txt")), CrLf(body1));
  ASSERT_EQ(site.Posts().size(), 2u);
  EXPECT_EQ(site.Posts()[0], moling::UploadBody(G("聪慧人"), body1, "12"));

  // --gbk keeps the document's bytes; --no-status leaves the lines only.
  const Result g = Cli({"collect", "--gbk", "--no-status", "rules.ini"}, "", d.path());
  // The GBK bytes of the two spun titles only, no status lines.
  EXPECT_EQ(g.out, G("聪慧人\n考试 二\n"));
}

TEST(Cli, CollectExitsNonZeroOnTheRetryRuleAFileErrorAndBadRules) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  CollectSite site;
  site.Get("/dead", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });

  WriteFile(d.file("dead.ini"), "SourceUrl = " + site.Url("/dead") + "\n");
  // Setting the wait to 0 keeps the retries from taking real time; it is unset right after so
  // later runs wait as usual.
  setenv("MOLING_RETRY_WAIT_MS", "0", 1);  // the retry rule's waits, not waited here
  const Result dead = Cli({"collect", "--no-status", "dead.ini"}, "", d.path());
  unsetenv("MOLING_RETRY_WAIT_MS");
  EXPECT_EQ(dead.code, 1);
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "异常1\n";
  // The retry rule makes 11 attempts, each printing 异常1, and the summary below counts the same 11
  // failures.
  EXPECT_EQ(dead.out, eleven);
  EXPECT_NE(dead.err.find("提示: 请查询网络是否畅通"), std::string::npos) << dead.err;
  // The cause and the address on the next line, then the summary.
  EXPECT_NE(dead.err.find("提示: 请查询网络是否畅通\n原因: 服务器回答 HTTP 503 (服务暂不可用) 地址: " +
                          site.Url("/dead") + "\n"),
            std::string::npos)
      << dead.err;
  EXPECT_NE(dead.err.find("[结果] 共0页 采集0篇 上传0篇 失败11次\n"), std::string::npos) << dead.err;

  // The article file cannot be written: a folder stands in its place.
  fs::create_directory(d.path() / "聪明人.txt");
  WriteFile(d.file("save.ini"), site.Ini("SaveAfterCollect = 1\n"));
  const Result save = Cli({"collect", "save.ini"}, "", d.path());
  EXPECT_EQ(save.code, 1);
  EXPECT_NE(save.err.find("文件保存时出错"), std::string::npos) << save.err;
  // The second page may have come ahead of its turn; it was not listed.
  EXPECT_EQ(save.out.find("测试 二"), std::string::npos) << save.out;
  // Kept so the bad rule files below can be shown to fetch no article.
  const int articles = site.articles;

  struct Case {
    std::string ini;
    const char* err;
  } cases[] = {
      {"SourceUrl = http://\n", "请先设置采集规则"},
      {"CrawlPages = 1\nSourceUrl = " + site.Url("/p.html") + "\n", "请先设置采集规则"},
      {"SourceUrl = " + site.Url("/") + "\nTitelStart = x\n", "bad.ini:2: unknown key TitelStart"},
      {"SaveAfterCollect = maybe\n", "bad.ini:1: SaveAfterCollect: a switch takes"},
      // Taken silently before, each named by its file, line and key.
      {site.Ini("Connections = 0\n"), "bad.ini:9: Connections takes a whole number from 1 to 16, not '0'"},
      {site.Ini("Connections = 99\n"), "bad.ini:9: Connections takes a whole number from 1 to 16, not '99'"},
      {site.Ini("UploadConnections = 4x\n"), "bad.ini:9: UploadConnections takes a whole number from 1 to 16, not '4x'"},
      {site.Ini("ArticleInterval = 99999999999\n"),
       "bad.ini:9: ArticleInterval takes seconds from 0 to 3600, not '99999999999'"},
      {Replaced(site.Ini(""), "BodyEnd = </div>", "BodyEnd = \"</div>"),
       "bad.ini:7: BodyEnd: the quoted value has no closing quote"},
      {Replaced(site.Ini("Connections = 0\n"), "\n", "\r"), "bad.ini:9: Connections takes"},
      {"SourceUrl = 1\n", "bad.ini: SourceUrl: the host '1' is no domain name, localhost or IP address"},
      {"SourceUrl = intranet/list.html\n", "the host 'intranet' is no domain name"},
      {site.Ini("PageStart = two\n"), "check PageStart"},
  };
  for (const auto& c : cases) {
    WriteFile(d.file("bad.ini"), c.ini);
    const Result r = Cli({"collect", "bad.ini"}, "", d.path());
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(site.articles, articles);  // no bad rule file got as far as an article

  // An address without its scheme gets "http://", as the window gives it.
  WriteFile(d.file("bare.ini"), Replaced(site.Ini(""), "SourceUrl = http://", "SourceUrl = "));
  const Result bare = Cli({"collect", "--no-status", "bare.ini"}, "", d.path());
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out, "聪明人\n测试 二\n");

  // A file whose lines end in CR alone (old Mac editors) runs as its lines say.
  WriteFile(d.file("mac.ini"), Replaced(site.Ini(""), "\n", "\r"));
  const Result mac = Cli({"collect", "--no-status", "mac.ini"}, "", d.path());
  EXPECT_EQ(mac.code, 0) << mac.err;
  EXPECT_EQ(mac.out, "聪明人\n测试 二\n");
}

// Ctrl-C cuts the article request under way and ends the run before its next
// request, without error lines.
TEST(Cli, CollectStopsOnCtrlCBeforeItsNextRequest) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  CollectSite site;
  site.slow = true;
  // Raises CollectCount to 3: 16 is the length of "CollectCount = 2".
  WriteFile(d.file("rules.ini"), site.Ini("").replace(site.Ini("").find("CollectCount = 2"), 16, "CollectCount = 3"));
  // An empty input string gives an empty .cli.in as standard input rather than /dev/null.
  const pid_t pid = clitest::Spawn({"collect", "rules.ini"}, d.path(), std::string());
  // Waits up to 500 × 10 ms = 5 s for the first article request to reach the site.
  for (int i = 0; i < 500 && site.articles == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(site.articles, 1);
  kill(pid, SIGINT);
  const Result r = clitest::Wait(pid, d.path());
  EXPECT_EQ(r.code, 130) << r.err;
  // Each answer waits 3 s, so a process ended by the signal before then saw no answer.
  EXPECT_EQ(site.answered, 0);  // gone before any slow answer came
  EXPECT_LE(site.articles, 3);  // the pages of the amount, asked for at once
  EXPECT_EQ(r.out.find("结束"), std::string::npos);
  EXPECT_EQ(r.out.find("异常"), std::string::npos);
  // The last status line is step 5, printed before an article request; "....5\n" is 6 bytes, hence
  // the substr.
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "....5\n") << r.out;
}


TEST(Cli, FindsTheDatabaseOfTheWorkingFolder) {
  TempDir d;
  // Each folder's db1.mdb has its own number of words.
  const fs::path here = d.path() / "here", empty = d.path() / "empty", work = d.path() / "work",
                 home = d.path() / "home", other = d.path() / "other";
  for (const fs::path& p : {here, empty, work, home / "moling-work", other}) fs::create_directories(p);
  MakeDb((here / "db1.mdb").string(), {{"一一", "壹壹"}});
  MakeDb((work / "db1.mdb").string(), {{"一一", "壹壹"}, {"二二", "贰贰"}});
  MakeDb((home / "moling-work/db1.mdb").string(), {{"一一", "壹壹"}, {"二二", "贰贰"}, {"三三", "叁叁"}});
  const std::string other_db = (other / "db1.mdb").string();
  MakeDb(other_db, {{"一一", "壹壹"}, {"二二", "贰贰"}, {"三三", "叁叁"}, {"四四", "肆肆"}});
  // HOME points into the temporary folder, so ~/moling-work is home/moling-work.
  ScopedEnv homeEnv("HOME", home.string());

  // Order of precedence shown by the counts: --db, then --workdir, then MOLING_WORKDIR, then
  // db1.mdb of the current folder, then ~/moling-work.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    fs::path cwd;
    const char* expected;
  } cases[] = {
      {{"words", "count"}, std::nullopt, here, "1\n"},           // the current folder's
      {{"words", "count"}, std::nullopt, empty, "3\n"},          // none here: ~/moling-work
      {{"words", "count"}, work.string(), here, "2\n"},          // $MOLING_WORKDIR first
      {{"--workdir", work.string(), "words", "count"}, other.string(), here, "2\n"},
      {{"words", "count", "--workdir=" + work.string()}, std::nullopt, empty, "2\n"},
      {{"--workdir", "../work", "words", "count"}, std::nullopt, here, "2\n"},  // from the current folder
      {{"--workdir", work.string(), "words", "count", "--db", other_db}, std::nullopt, here, "4\n"},
  };
  for (const Case& c : cases) {
    // Set or unset per case and put back when the iteration ends.
    ScopedEnv env("MOLING_WORKDIR", c.env);
    const Result r = Cli(c.args, "", c.cwd);
    EXPECT_EQ(r.code, 0) << c.args[0] << " " << c.cwd << r.err;
    EXPECT_EQ(r.out, c.expected) << c.args[0] << " " << c.cwd;
  }

  // A working folder without a database: a database error, no file made.
  ScopedEnv env("MOLING_WORKDIR", other.string() + "/none");
  const Result missing = Cli({"words", "count"}, "", here);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("database"), std::string::npos) << missing.err;
  // Looking in a working folder that does not exist must not create that folder.
  EXPECT_FALSE(fs::exists(other / "none"));

  const Result bad = Cli({"words", "count", "--workdir"}, "", here);
  EXPECT_EQ(bad.code, 2);
  // --workdir as the last argument, with no folder after it, is a usage error.
  EXPECT_NE(bad.err.find("--workdir needs a folder"), std::string::npos) << bad.err;
}

// A database that cannot be used is exit 1 with the file and the problem,
// never a text handed back unchanged or a column name read as text.
TEST(Cli, DamagedDatabaseFailsWithTheFileAndTheProblem) {
  TempDir d;
  MakeDamagedWordTable(d.file("junk-page.mdb"));
  MakeDb(d.file("renamed.mdb"), {});
  // data1's columns renamed to word and partner, so a CLI that reads columns a and b meets an SQL
  // error.
  ExecSql(d.file("renamed.mdb"), "DROP TABLE data1; CREATE TABLE data1 (word TEXT, partner TEXT);"
                                 "INSERT INTO data1 VALUES ('经济', '财经');");
  std::string conf = "CREATE TABLE conf (n, x, y";
  for (const char* c : moling::CategoryNames) conf += std::string(", \"") + c + "\"";
  // A conf table that has the category columns but no 关键词 column, and a data1 whose columns are
  // right.
  ExecSql(d.file("no-keywords.mdb"), conf + ", other); INSERT INTO conf (n) VALUES (1);"
                                            "CREATE TABLE data1 (a TEXT, b TEXT);");
  WriteFile(d.file("empty.mdb"), "");
  // An empty file and 4096 bytes of text, neither a database.
  WriteFile(d.file("text.mdb"), std::string(4096, 'x'));
  CollectSite site;
  WriteFile(d.file("rules.ini"), site.Ini("SpinAfterCollect = 1\n"));

  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"spin", "--db", "junk-page.mdb"}, "database: junk-page.mdb: database disk image is malformed"},
      {{"spin", "--db", "renamed.mdb"}, "database: renamed.mdb: no such column: b"},
      {{"words", "export", "--db", "renamed.mdb"}, "renamed.mdb: no such column: a"},
      {{"spin", "--db", "no-keywords.mdb", "--insert-keywords"}, "no-keywords.mdb: no such column: 关键词"},
      {{"spin", "--db", "empty.mdb"}, "empty.mdb: no such table: data1"},
      {{"spin", "--db", "text.mdb"}, "text.mdb: file is not a database"},
      {{"collect", "--db", "junk-page.mdb", "rules.ini"}, "提示: junk-page.mdb: database disk image is malformed"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args, G("经济平稳\n"), d.path());
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // No output at all: neither the input passed through nor anything read from a damaged table.
    EXPECT_EQ(r.out, "") << c.err;
  }
  // The collect case stops at the database, before fetching any article or posting anything.
  EXPECT_EQ(site.articles, 0);
  EXPECT_TRUE(site.Posts().empty());
  // An empty text is spun without reading the table: nothing to report.
  const Result nothing = Cli({"spin", "--db", "junk-page.mdb"}, "", d.path());
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "");
}

TEST(Cli, CollectPrintsCountsAndRefusesAnUploadWithoutAddress) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  CollectSite site;
  WriteFile(d.file("rules.ini"), site.Ini(""));
  const Result r = Cli({"collect", "--no-status", "rules.ini"}, "", d.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "聪明人\n测试 二\n");  // standard output as before
  // Counts per list page and the final summary go to standard error, leaving standard output for
  // the titles.
  EXPECT_NE(r.err.find("[进度] 第1页 已采集2 跳过0 失败0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[结果] 共1页 采集2篇 上传0篇 失败0次 到: " + site.Url("/news/list.html") + "\n"),
            std::string::npos)
      << r.err;

  // An empty address, a bare path and a relative name are all refused before any request.
  for (const char* address : {"", "/up", "up.php"}) {
    WriteFile(d.file("up.ini"), site.Ini(std::string("UploadAfterCollect = 1\nInterfaceAddress = ") + address + "\n"));
    const Result u = Cli({"collect", "up.ini"}, "", d.path());
    EXPECT_EQ(u.code, 1) << address;
    EXPECT_NE(u.err.find("InterfaceAddress"), std::string::npos) << u.err;
  }
  // 2 articles: only from the first run, none from the refused ones.
  EXPECT_EQ(site.articles, 2);  // no request for the refused ones
}

TEST(Cli, CollectTestReportsTheMarkersAndExitsByThem) {
  TempDir d;
  CollectSite site;
  struct Case {
    std::string extra;
    int code;
    const char* says;
  } cases[] = {
      {"", 0, "正文结束标志: 找到"},
      {"TitleEnd = </ol>\n", 1, "标题结束标志: 未找到"},
      {"BodyStart = <p>\n", 1, "正文起始标志: 未找到"},
  };
  for (const auto& c : cases) {
    std::string ini = site.Ini("SaveAfterCollect = 1\nUploadAfterCollect = 1\nInterfaceAddress = " +
                               site.Url("/up") + "\n");
    // key is the text before the first blank, e.g. TitleEnd. Its first line in ini is erased
    // through its LF, and the replacement is appended, so the file holds that key once.
    if (!c.extra.empty()) {
      const std::string key = c.extra.substr(0, c.extra.find(' '));
      const size_t at = ini.find(key);
      ini.erase(at, ini.find('\n', at) - at + 1);
      ini += c.extra;
    }
    WriteFile(d.file("rules.ini"), ini);
    const Result r = Cli({"collect", "--test", "rules.ini"}, "", d.path());
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // The link count is checked only where the title markers still find the list, which holds 3
    // links.
    if (c.extra.rfind("TitleEnd", 0) != 0) {
      EXPECT_NE(r.out.find("链接: 共3个"), std::string::npos) << r.out;
    }
  }
  // Nothing saved or uploaded.
  EXPECT_TRUE(site.Posts().empty());
  // --test only reports: no post reached the site, and no article file was written.
  EXPECT_FALSE(fs::exists(d.path() / "聪明人.txt"));
}

TEST(Cli, CollectWithoutMarkersDetectsTheListAndTheBodies) {
  TempDir d;
  const std::string root = std::string(MOLING_SOURCE_DIR) + "/tests/fixtures/extract/";
  const std::string list = ReadFile(root + "lists/03_forum_gbk.html");
  const std::string article = ReadFile(root + "articles/05_cms_gbk.html");
  testsupport::TestSite site;
  site.Get("/bbs/forum.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(list, "text/html");
  });
  site.Get(R"(/bbs/thread-.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(article, "text/html");
  });
  WriteFile(d.file("rules.ini"), "SourceUrl = " + site.Url("/bbs/forum.html") + "\nCollectCount = 2\n");

  // The rule test shows what was found and the markers to pin it with.
  const Result t = Cli({"collect", "--test", "rules.ini"}, "", d.path());
  EXPECT_EQ(t.code, 0) << t.out << t.err;
  // Without markers, --test reports the list and the body it found by itself, and suggests markers
  // to pin them.
  for (const char* says : {"自动识别列表: 找到", "链接: 共12个", "建议标题标志: 无 (", "自动识别正文: 找到",
                           "建议正文结束标志: ["})
    EXPECT_NE(t.out.find(says), std::string::npos) << says << "\n" << t.out;

  // The run collects the listed threads.
  const Result r = Cli({"collect", "--no-status", "rules.ini"}, "", d.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "晒晒我这个月的记账本，省钱小妙招\n租房遇到黑中介怎么办？经验分享\n");

  // With both choices off the empty markers find nothing, as before.
  WriteFile(d.file("off.ini"), "SourceUrl = " + site.Url("/bbs/forum.html") +
                                   "\nCollectCount = 2\nAutoList = 0\nAutoBody = 0\n");
  const Result off = Cli({"collect", "--test", "off.ini"}, "", d.path());
  // With AutoList and AutoBody off, the empty markers find nothing and --test exits 1.
  EXPECT_EQ(off.code, 1);
  EXPECT_NE(off.out.find("标题起始标志: 未找到"), std::string::npos) << off.out;
}
