#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "TestSupport.h"
#include "database/Database.h"
#include "database/WordListImport.h"
#include "database/WordTableEditor.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs AsPairs(const std::vector<WordRow>& rows) {
  Pairs p;
  for (const auto& r : rows) p.emplace_back(r.a, r.b);
  return p;
}

WordListParse ParseDetected(const std::string& bytes, bool bothWays = false, bool groups = false,
                            bool skipBadLines = false) {
  WordListOptions o;
  o.format = DetectWordListFormat(bytes);
  o.bothWays = bothWays;
  o.groups = groups;
  o.skipBadLines = skipBadLines;
  return ParseWordListText(bytes, o);
}

Pairs ReadAll(const std::string& db) {
  Pairs p;
  WordTableEditor(db).ForEach([&](const std::string& a, const std::string& b) { p.emplace_back(a, b); });
  return p;
}

std::string IndexSql(const std::string& db) {
  std::string out;
  sqlite3* h = OpenDatabaseFile(db, true);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "select sql from sqlite_master where type = 'index' order by name", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// n distinct two-character UTF-8 words from the CJK block.
std::string Word(long i) { return Utf8Char(0x4E00 + i % 5000) + Utf8Char(0x4E00 + (i / 5000) % 5000); }

}  // namespace

// One small fixture per shape, each read as UTF-8, UTF-8 with BOM and GBK.
TEST(WordListFormat, DetectsEachShapeInEachEncoding) {
  struct Case {
    const char* name;
    std::string utf8;
    WordListSeparator separator;
    bool grouped;
    Pairs pairs;  // read without groups (grouped cases: with groups)
  } cases[] = {
      {"tab", "聪明\t聪慧\r\n美丽\t漂 亮\n", WordListSeparator::Tab, false, {{"聪明", "聪慧"}, {"美丽", "漂 亮"}}},
      {"comma", "聪明,聪慧\n美丽，漂亮\n\n", WordListSeparator::Comma, false, {{"聪明", "聪慧"}, {"美丽", "漂亮"}}},
      {"comma, blanks around", "聪明 , 聪慧\n美丽，　漂亮\n", WordListSeparator::Comma, false,
       {{"聪明", "聪慧"}, {"美丽", "漂亮"}}},
      {"equals", "聪明=聪慧\n美丽 = 漂亮\n", WordListSeparator::Equals, false, {{"聪明", "聪慧"}, {"美丽", "漂亮"}}},
      {"arrow", "聪明→聪慧\n美丽→漂亮\n", WordListSeparator::Arrow, false, {{"聪明", "聪慧"}, {"美丽", "漂亮"}}},
      {"blank", "聪明 聪慧\n美丽　　漂亮\n", WordListSeparator::Blank, false, {{"聪明", "聪慧"}, {"美丽", "漂亮"}}},
      {"groups", "快乐,高兴,开心\n美丽,漂亮\n", WordListSeparator::Comma, true,
       {{"快乐", "高兴"}, {"快乐", "开心"}, {"高兴", "快乐"}, {"高兴", "开心"}, {"开心", "快乐"}, {"开心", "高兴"},
        {"美丽", "漂亮"}, {"漂亮", "美丽"}}},
  };
  for (const auto& c : cases) {
    struct Enc {
      std::string bytes;
      WordListEncoding encoding;
    } encodings[] = {{c.utf8, WordListEncoding::Utf8},
                     {"\xEF\xBB\xBF" + c.utf8, WordListEncoding::Utf8},
                     {G(c.utf8.c_str()), WordListEncoding::Gbk}};
    for (const auto& e : encodings) {
      SCOPED_TRACE(std::string(c.name) + " " + EncodingName(e.encoding));
      const WordListFormat f = DetectWordListFormat(e.bytes);
      EXPECT_EQ(f.encoding, e.encoding);
      EXPECT_EQ(f.separator, c.separator);
      EXPECT_EQ(f.looksGrouped, c.grouped);
      const WordListParse p = ParseDetected(e.bytes, false, c.grouped);
      ASSERT_TRUE(p.ok) << p.error.line << ": " << p.error.message;
      EXPECT_EQ(AsPairs(p.rows), c.pairs);
    }
  }
}

TEST(WordListFormat, BothWaysAndPreviewAndLineNumbers) {
  const std::string text = "聪明,聪慧\n\n美丽,漂亮\n好坏,优劣\n";
  const WordListParse both = ParseDetected(text, true);
  ASSERT_TRUE(both.ok);
  EXPECT_EQ(AsPairs(both.rows), (Pairs{{"聪明", "聪慧"}, {"聪慧", "聪明"}, {"美丽", "漂亮"}, {"漂亮", "美丽"},
                                       {"好坏", "优劣"}, {"优劣", "好坏"}}));
  EXPECT_EQ(both.lines, (std::vector<long>{1, 1, 3, 3, 4, 4}));

  WordListOptions o;
  o.format = DetectWordListFormat(text);
  o.maxLines = 2;
  const WordListParse preview = ParseWordListText(text + "坏行\n", o);  // a bad line past the preview
  ASSERT_TRUE(preview.ok);
  EXPECT_EQ(AsPairs(preview.rows), (Pairs{{"聪明", "聪慧"}, {"美丽", "漂亮"}}));

  // A line of full-width blanks (and a tab) is blank in a GBK file too, in
  // the preview as in the whole read: neither makes a word of blanks.
  const std::string gbk = G("　　\t　\n聪明\t聪慧\n");
  WordListOptions g;
  g.format = DetectWordListFormat(gbk);
  ASSERT_EQ(g.format.encoding, WordListEncoding::Gbk);
  for (const long maxLines : {-1L, 1L}) {
    g.maxLines = maxLines;
    const WordListParse p = ParseWordListText(gbk, g);
    ASSERT_TRUE(p.ok) << p.error.message;
    EXPECT_EQ(AsPairs(p.rows), (Pairs{{"聪明", "聪慧"}})) << "lines at most " << maxLines;
    EXPECT_EQ(p.lines, (std::vector<long>{2}));
  }
}

// Without line numbers and packed (the command line's import) the rows are
// the same, for pairs, both ways and groups, and so are the rows spinning
// keeps; a bad line leaves no rows either way.
TEST(WordListFormat, RowsWithoutLineNumbersOrPackedAreTheSame) {
  const struct {
    const char* text;
    bool bothWays, groups;
  } cases[] = {
      {"聪明,聪慧\n\n美丽,漂亮\n好,优劣\n", false, false},
      {"聪明,聪慧\n好,优劣\n", true, false},
      {"聪明,聪慧,智慧\n美丽,漂亮\n", false, true},
      {"聪明,聪慧\n坏行\n", false, false},
  };
  auto packedPairs = [](const PackedWordRows& p) {
    Pairs out;
    for (size_t i = 0; i < p.size(); ++i) out.emplace_back(std::string(p.a(i)), std::string(p.b(i)));
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WordListOptions o;
    o.format = DetectWordListFormat(c.text);
    o.bothWays = c.bothWays;
    o.groups = c.groups;
    WordListParse numbered = ParseWordListText(c.text, o);
    o.lineNumbers = false;
    WordListParse bare = ParseWordListText(c.text, o);
    o.packed = true;
    WordListParse packed = ParseWordListText(c.text, o);
    EXPECT_EQ(bare.ok, numbered.ok);
    EXPECT_EQ(packed.ok, numbered.ok);
    EXPECT_EQ(numbered.lines.size(), numbered.rows.size());
    EXPECT_TRUE(bare.lines.empty());
    EXPECT_TRUE(packed.rows.empty());
    EXPECT_EQ(AsPairs(bare.rows), AsPairs(numbered.rows));
    EXPECT_EQ(packedPairs(packed.packed), AsPairs(numbered.rows));
    const long dropped = DropWordsSpinSkips(numbered);
    EXPECT_EQ(DropWordsSpinSkips(bare), dropped);
    EXPECT_EQ(DropWordsSpinSkips(packed), dropped);
    EXPECT_EQ(AsPairs(bare.rows), AsPairs(numbered.rows));
    EXPECT_EQ(packedPairs(packed.packed), AsPairs(numbered.rows));
    EXPECT_TRUE(bare.lines.empty());
    EXPECT_EQ(numbered.lines.size(), numbered.rows.size());
  }
}

// A big file is checked for characters GBK lacks in slices: the one in the
// first, a middle or the last line is found and named all the same.
TEST(WordListFormat, ACharacterGbkLacksIsFoundAnywhereInABigFile) {
  const long lines = 200000;  // about 2.4 MB, several slices
  for (const long bad : {1L, lines / 2, lines}) {
    SCOPED_TRACE(bad);
    std::string text;
    for (long i = 1; i <= lines; ++i) text += i == bad ? "笑脸,\xF0\x9F\x98\x80\n" : "聪明,聪慧\n";
    const WordListParse p = ParseDetected(text);
    ASSERT_FALSE(p.ok);
    EXPECT_EQ(p.error.line, bad);
    EXPECT_EQ(p.error.message, "a character GBK lacks: '\xF0\x9F\x98\x80'");
  }
}

// Bad input: a message with the file's line (in English and Chinese), and
// no rows at all. A line that is no word pair can be passed over instead:
// the other lines' rows, the line counted and named.
TEST(WordListFormat, BadInputNamesTheLineAndGivesNoRows) {
  const std::string longLine = "聪明," + std::string(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    bool groups;
    long line;
    const char* message;
    const char* messageZh;
    long rowsWhenSkipped;  // -1: no line to pass over, the parse still fails
  } cases[] = {
      {"not text", std::string("聪明,聪慧\n\x89PNG") + std::string(1, '\0') + "\x01", false, 2, "not a text file",
       "不是文本文件", -1},
      {"empty", "", false, 0, "holds no word pairs", "文件里没有词对", -1},
      {"blanks only", "\n  \r\n\t\n", false, 0, "holds no word pairs", "文件里没有词对", -1},
      {"GBK lacks", "聪明,聪慧\n笑脸,\xF0\x9F\x98\x80\n", false, 2, "a character GBK lacks: '\xF0\x9F\x98\x80'",
       "GBK 里没有的字符: '\xF0\x9F\x98\x80'", 1},
      {"1 MB line", "聪明,聪慧\n美丽,漂亮\n" + longLine + "\n", false, 3, "line too long", "这一行太长", -1},
      {"no separator", "聪明,聪慧\n美丽漂亮\n", false, 2, "expected word,partner, found no comma",
       "应为 词,替换词, 没有逗号", 1},
      {"three words", "聪明,聪慧\n美丽,漂亮,好看\n", false, 2, "found more than one comma", "却有不止一个逗号", 1},
      {"empty partner", "聪明,聪慧\n美丽,\n", false, 2, "empty partner", "替换词为空", 1},
      {"empty in group", "聪明,聪慧,\n美丽,漂亮\n", true, 1, "empty word", "词为空", 2},
      {"blank in word", "聪明\t聪慧\n美 丽\t漂亮\n", false, 2, "blank or control character", "空白或控制字符", 1},
      {"bad UTF-8", "聪明,聪慧\n美\xFF,漂亮\n", false, 2, "not UTF-8", "不是 UTF-8 文本", 1},
      {"bad GBK", G("聪明,聪慧\n美丽,漂亮\n") + "\x81\x20,x\n", false, 3, "not GBK", "不是 GBK 文本", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WordListParse p = ParseDetected(c.bytes, false, c.groups);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.rows.empty());
    EXPECT_EQ(p.error.line, c.line);
    EXPECT_NE(p.error.message.find(c.message), std::string::npos) << p.error.message;
    EXPECT_NE(p.error.messageZh.find(c.messageZh), std::string::npos) << p.error.messageZh;
    EXPECT_EQ(p.error.skippable, c.rowsWhenSkipped >= 0);

    const WordListParse skipping = ParseDetected(c.bytes, false, c.groups, true);
    if (c.rowsWhenSkipped < 0) {
      EXPECT_FALSE(skipping.ok);
      continue;
    }
    ASSERT_TRUE(skipping.ok) << skipping.error.message;
    EXPECT_EQ(static_cast<long>(skipping.rows.size()), c.rowsWhenSkipped);
    EXPECT_EQ(skipping.skippedBad, 1);
    EXPECT_EQ(skipping.firstSkipped.line, c.line);
    EXPECT_EQ(skipping.firstSkipped.message, p.error.message);
  }
}

TEST(WordTableImport, SkipsDuplicatesKeepsFileOrderAndTheIndexes) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  // Large enough to take the path that rebuilds the index; rows as they
  // are and packed.
  const struct {
    bool packed;
    long n;
  } cases[] = {{false, 5}, {false, 30000}, {true, 5}, {true, 30000}};
  for (const auto& [packed, n] : cases) {
    SCOPED_TRACE(n);
    SCOPED_TRACE(packed ? "packed" : "rows");
    MakeDb(db, {{"聪明", "聪慧"}});
    const std::string before = IndexSql(db);
    std::vector<WordRow> rows;
    for (long i = n; i-- > 0;) rows.push_back({Word(i), Word(i + 1)});  // descending keys
    rows.push_back({"聪明", "聪慧"});      // in the table
    rows.push_back({Word(3), Word(4)});  // earlier in the list
    PackedWordRows held;
    for (const WordRow& row : rows) held.push_back(row.a, row.b);
    const auto r = packed ? WordTableEditor(db).Import(std::move(held)) : WordTableEditor(db).Import(rows);
    EXPECT_EQ(r.added, n);
    EXPECT_EQ(r.duplicates, 2);
    const Pairs all = ReadAll(db);
    ASSERT_EQ(all.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(all[1], (std::pair{Word(n - 1), Word(n)}));  // file order, not key order
    EXPECT_EQ(all.back(), (std::pair{Word(0), Word(1)}));
    EXPECT_EQ(IndexSql(db), before);
    // The lookup sees the rows through the index.
    DbConnection q(db);
    EXPECT_EQ(q.LookupWord(Utf8ToGbk(Word(2))), Utf8ToGbk(Word(3)));
    std::filesystem::remove(db);
  }
}

TEST(WordTableImport, CancelAndFailureWriteNothing) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {{"聪明", "聪慧"}});
  const std::string index = IndexSql(db);
  std::vector<WordRow> rows;
  for (long i = 0; i < 40000; ++i) rows.push_back({Word(i), Word(i + 2)});

  // Cancelled in each phase: the duplicate check, the inserts, the index build.
  for (long stopAt : {1000L, 50000L, 80000L}) {
    SCOPED_TRACE(stopAt);
    std::atomic<long> done{0};
    long lastTotal = 0;
    EXPECT_THROW(WordTableEditor(db).Import(
                     rows,
                     [&](long dn, long total) {
                       done = dn;
                       lastTotal = total;
                     },
                     [&] { return done >= stopAt; }),
                 ImportCancelled);
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(ReadAll(db), (Pairs{{"聪明", "聪慧"}}));
    EXPECT_EQ(IndexSql(db), index);
  }

  // A row the engine refuses (a NOT NULL-less table cannot refuse, so a
  // trigger does) rolls everything back.
  ExecSql(db, "create trigger no_x before insert on data1 when new.a = 'x' begin select raise(abort, 'no x'); end;");
  rows.push_back({"x", "y"});
  EXPECT_THROW(WordTableEditor(db).Import(rows), DbError);
  EXPECT_EQ(ReadAll(db), (Pairs{{"聪明", "聪慧"}}));
  EXPECT_EQ(IndexSql(db), index);
}

TEST(WordTableEditor, PagesAndSearchesBothSides) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  std::vector<std::pair<std::string, std::string>> words;
  for (long i = 0; i < 1000; ++i) words.emplace_back(Word(i), Word(i + 1));
  words.emplace_back("聪明", "聪慧");
  words.emplace_back("智慧", "聪明才智");
  MakeDb(db, words);
  WordTableEditor e(db);

  std::vector<WordTableRow> all;
  for (int64_t after = 0;;) {
    const auto page = e.Page({}, after, 256);
    all.insert(all.end(), page.begin(), page.end());
    if (page.size() < 256) break;
    after = page.back().rowid;
  }
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all[999].a, Word(999));
  EXPECT_EQ(e.CountMatches({}), 1002);

  struct Case {
    std::string text;
    Pairs rows;
  } cases[] = {
      {"聪明", {{"聪明", "聪慧"}, {"智慧", "聪明才智"}}},  // a by prefix, b anywhere
      {"聪", {{"聪明", "聪慧"}, {"智慧", "聪明才智"}}},
      {"才智", {{"智慧", "聪明才智"}}},
      {"明才", {{"智慧", "聪明才智"}}},
      {"不在", {}},
      {"%", {}},  // no pattern characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Pairs got;
    for (const auto& r : e.Page({c.text}, 0, 100)) got.emplace_back(r.a, r.b);
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(e.CountMatches({c.text}), static_cast<long>(c.rows.size()));
  }
  // A capped count stops at the cap.
  EXPECT_EQ(e.CountMatches({}, 10), 10);
  EXPECT_EQ(e.CountMatches({"聪"}, 1), 1);
}

// Edits reach the next spin: each job loads the table afresh.
TEST(WordTableEditor, EditsReachTheNextSpin) {
  TempDir d;
  const std::string db = d.file("db1.mdb");
  MakeDb(db, {{"聪明", "聪慧"}});
  auto spin = [&](const char* text) {
    DbConnection q(db);
    FastLookup lookup(q);
    return GbkToUtf8(SpinText(G(text), "", [] { return false; }, lookup));
  };
  EXPECT_EQ(spin("美丽聪明"), "美丽聪慧");
  WordTableEditor e(db);
  const int64_t id = e.Add("美丽", "漂亮");
  EXPECT_EQ(spin("美丽聪明"), "漂亮聪慧");
  ASSERT_TRUE(e.Update(id, "美丽", "好看"));
  EXPECT_EQ(spin("美丽聪明"), "好看聪慧");
  EXPECT_EQ(e.Delete({id, 1, 999}), 2);
  EXPECT_EQ(spin("美丽聪明"), "美丽聪明");
  EXPECT_FALSE(e.Update(id, "x", "y"));
}
