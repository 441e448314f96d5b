#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "database/Database.h"
#include "spin/SpinText.h"
#include "spin/TwoThreadSpinner.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

const char* const kNull = "\x01NULL";

// The small word table most cases run against (UTF-8, in rowid order).
const std::vector<std::pair<std::string, std::string>> kWords = {
    {"美丽", "漂亮"},
    {"天气", "气候"},
    {"丽天", "不该出现"},  // only reachable after a miss on 美丽
    {"天很", "日甚"},
    {"开心", " \t快乐\r\n"},
    {"废话", " \r\n"},
    {"空白", ""},
    {"无值", kNull},
    {"重复", "第一"},
    {"重复", "第二"},
    {"先空", ""},
    {"先空", "后来"},
    {"文", "字"},
};

// Counts the lookups that reach the inner lookup.
class Counting : public WordLookup {
 public:
  explicit Counting(WordLookup& inner) : inner_(inner) {}
  std::string Lookup(std::string_view key) override { return inner_.Lookup(key); }
  bool Find(std::string_view key, std::string_view& value) override {
    ++count;
    return inner_.Find(key, value);
  }
  int count = 0;

 private:
  WordLookup& inner_;
};

// How many draws the calling thread has made since ResetSpinRandom.
int DrawsSinceReset() {
  const uint32_t next = SpinRandom();
  ResetSpinRandom();
  for (int i = 0; i < 100000; ++i)
    if (SpinRandom() == next) return i;
  return -1;
}

enum class Path { Reference, Fast };

struct Spun {
  std::string text;
  int lookups = 0;
  int draws = 0;
};

// SpinText from a fresh random state through the chosen lookup path.
Spun Spin(Path path, const std::string& db, const std::string& text, const std::string& keywords = "",
          bool insert = false) {
  DbConnection q(db);
  DbLookup ref(q);
  FastLookup fast(q);
  Counting counting(path == Path::Reference ? static_cast<WordLookup&>(ref) : fast);
  ResetSpinRandom();
  Spun s;
  s.text = SpinText(text, keywords, [insert] { return insert; }, counting);
  s.lookups = counting.count;
  s.draws = DrawsSinceReset();
  return s;
}

class SpinTextTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    db_ = dir_.file("db1.mdb");
    MakeDb(db_, kWords);
  }
  TempDir dir_;
  std::string db_;
};

struct Case {
  const char* name;
  std::string text;  // GBK
  std::string want;  // GBK
  int lookups;
  int draws;
};

TEST_P(SpinTextTest, Cases) {
  const std::vector<Case> cases = {
      {"hit", G("美丽"), G("漂亮"), 1, 1},
      {"miss copies the character", G("你好"), G("你好"), 2, 2},
      // A B C D: a miss on A B tries B C next
      {"window slides after a miss", G("今天很热"), G("今日甚热"), 3, 3},
      // ...and a hit on A B tries C D next (丽天 is never tried)
      {"window jumps after a hit", G("美丽天气"), G("漂亮气候"), 2, 2},
      {"value trimmed", G("很开心"), G("很快乐"), 2, 2},
      {"all-blank value removes the word", G("说废话了"), G("说了"), 3, 3},
      {"empty value is not found", G("空白"), G("空白"), 2, 2},
      {"null value is not found", G("无值"), G("无值"), 2, 2},
      {"lowest rowid wins", G("重复"), G("第一"), 1, 1},
      {"first row empty: not found", G("先空"), G("先空"), 2, 2},
      {"short key at the end", G("中文"), G("中字"), 2, 2},
      {"lone lead byte at the end", G("你们") + "\xB1", G("你们") + "\xB1", 3, 3},
      {"apostrophe after a character", G("文's"), G("文's"), 1, 3},
      {"colon after a word", G("美丽:"), G("漂亮:"), 1, 2},
      {"empty text", "", "", 0, 0},
      {"ASCII only", "Hello, world!\r\n", "Hello, world!\r\n", 0, 15},
      {"ASCII around a word", "ab " + G("美丽") + "\r\nc", "ab " + G("漂亮") + "\r\nc", 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Spun s = Spin(GetParam(), db_, c.text);
    EXPECT_EQ(s.text, c.want);
    EXPECT_EQ(s.lookups, c.lookups);
    EXPECT_EQ(s.draws, c.draws);
  }
}

// With the switch on, each found word takes a second draw; on s mod 50 == 6
// the keyword piece of the step's first draw replaces the value, unless the
// piece is empty: then the value stays, as if the draw had missed.
std::string ExpectedWithKeywords(int words, const std::string& value, const std::vector<std::string>& pieces) {
  ResetSpinRandom();
  std::string out;
  for (int i = 0; i < words; ++i) {
    const uint32_t r = SpinRandom();
    const uint32_t s = SpinRandom();
    const std::string& piece = pieces[r % pieces.size()];
    out += s % 50 == 6 && !piece.empty() ? piece : value;
  }
  return out;
}

// The words as the draws went before empty pieces were skipped: an empty
// piece deleted the word.
std::string OldExpectedWithKeywords(int words, const std::string& value, const std::vector<std::string>& pieces) {
  ResetSpinRandom();
  std::string out;
  for (int i = 0; i < words; ++i) {
    const uint32_t r = SpinRandom();
    const uint32_t s = SpinRandom();
    out += s % 50 == 6 ? pieces[r % pieces.size()] : value;
  }
  return out;
}

TEST_P(SpinTextTest, KeywordInsertionFollowsTheDraws) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += G("美丽");
  struct KeywordCase {
    const char* name;
    std::string keywords;
    std::vector<std::string> pieces;
    bool hasEmpty;
  };
  const std::vector<KeywordCase> cases = {
      {"empty list", "", {""}, true},
      {"two spaces give an empty piece", G("甲  乙"), {G("甲"), "", G("乙")}, true},
      {"blanks only", "  ", {"", "", ""}, true},
      {"blank piece", G("甲") + " \t " + G("乙"), {G("甲"), "", G("乙")}, true},
      {"leading and trailing space", " " + G("甲") + " ", {"", G("甲"), ""}, true},
      {"non-empty pieces", G("甲 乙 丙"), {G("甲"), G("乙"), G("丙")}, false},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = ExpectedWithKeywords(400, G("漂亮"), c.pieces);
    const Spun s = Spin(GetParam(), db_, text, c.keywords, true);
    EXPECT_EQ(s.text, want);
    EXPECT_EQ(s.draws, 800);  // the draws are the same whatever the pieces
    if (!c.hasEmpty) {
      // Without empty pieces nothing changed: byte for byte the old result.
      EXPECT_EQ(s.text, OldExpectedWithKeywords(400, G("漂亮"), c.pieces));
      ASSERT_NE(want.find(G("甲")), std::string::npos);  // long enough to show a keyword
    }
  }
}

TEST_P(SpinTextTest, EmptyKeywordPieceKeepsEveryWord) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += G("美丽");
  // Before, the empty list dropped words here; now each one stays 漂亮.
  ASSERT_LT(OldExpectedWithKeywords(400, G("漂亮"), {""}).size(), 400 * 4u);
  std::string all;
  for (int i = 0; i < 400; ++i) all += G("漂亮");
  EXPECT_EQ(Spin(GetParam(), db_, text, "", true).text, all);
  // With an empty piece between 甲 and 乙, every word is 漂亮, 甲 or 乙.
  const std::string mixed = Spin(GetParam(), db_, text, G("甲  乙"), true).text;
  std::string rebuilt;
  for (size_t i = 0; i + 1 < mixed.size(); i += 2) {
    const std::string w = mixed.substr(i, 2);
    if (w == G("甲") || w == G("乙")) rebuilt += G("漂亮");
    else rebuilt += w;
  }
  EXPECT_EQ(rebuilt, all);
  EXPECT_NE(mixed, all);
}

TEST_P(SpinTextTest, SwitchReadAtEveryFoundWord) {
  DbConnection q(db_);
  DbLookup ref(q);
  FastLookup fast(q);
  WordLookup& lookup = GetParam() == Path::Reference ? static_cast<WordLookup&>(ref) : fast;
  std::string text;
  for (int i = 0; i < 300; ++i) text += G("美丽你");
  int reads = 0;
  ResetSpinRandom();
  // Off for the first 100 words, on afterwards: no draw pairs before the change.
  const std::string out = SpinText(text, G("甲"), [&reads] { return ++reads > 100; }, lookup);
  EXPECT_EQ(reads, 300);
  EXPECT_EQ(DrawsSinceReset(), 600 + 200);
  EXPECT_EQ(out.substr(0, 100 * 6), [&] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += G("漂亮你");
    return s;
  }());
}

TEST_P(SpinTextTest, UnreachableDatabaseGivesTheTextBack) {
  const std::string text = "x" + G("美丽天气文") + "\xB1";
  DbConnection q(dir_.file("missing.mdb"));
  DbLookup ref(q);
  FastLookup fast(q);
  Counting counting(GetParam() == Path::Reference ? static_cast<WordLookup&>(ref) : fast);
  EXPECT_EQ(SpinText(text, "", nullptr, counting), text);
  EXPECT_EQ(counting.count, 11);  // one failed lookup per byte of 0x80 or more
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing.mdb")));  // never created
}

TEST_P(SpinTextTest, SameResultInTwoNewThreads) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += G("美丽的天气") + "\r\n";
  std::string a, b;
  auto run = [&](std::string& out) {
    DbConnection q(db_);
    DbLookup ref(q);
    FastLookup fast(q);
    WordLookup& lookup = GetParam() == Path::Reference ? static_cast<WordLookup&>(ref) : fast;
    out = SpinText(text, G("甲 乙"), [] { return true; }, lookup);
  };
  std::thread t1(run, std::ref(a));
  t1.join();
  std::thread t2(run, std::ref(b));
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find(G("甲")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpinTextTest, ::testing::Values(Path::Reference, Path::Fast),
                         [](const auto& info) { return info.param == Path::Reference ? "Reference" : "Fast"; });

TEST(KeywordPieces, CutAtEverySpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(KeywordPieces(""), V{""});
  EXPECT_EQ(KeywordPieces("a"), V{"a"});
  EXPECT_EQ(KeywordPieces(" a "), (V{"", "a", ""}));
  EXPECT_EQ(KeywordPieces("a  b"), (V{"a", "", "b"}));
  EXPECT_EQ(KeywordPieces("a\tb"), V{"a\tb"});
  std::string many;
  for (int i = 0; i < 300; ++i) many += "k" + std::to_string(i) + " ";
  const V pieces = KeywordPieces(many);
  ASSERT_EQ(pieces.size(), 255u);
  EXPECT_EQ(pieces.back(), "k254");
}

// ---------------------------------------------------------------------------
// The in-memory table against one statement per key, on odd tables and texts.

// Rows that exercise every way a key can meet a: keys that are not valid GBK,
// values of a GBK cannot hold, a longer than any key, empty a.
std::vector<std::pair<std::string, std::string>> OddWords(std::mt19937& rng, const std::vector<std::string>& chars) {
  std::vector<std::pair<std::string, std::string>> w = {
      {"", "空键"},                   // what a lone lead byte alone decodes to
      {"\xEF\xBF\xBD", "替换符"},     // U+FFFD, what bad bytes decode to
      {"中\xEF\xBF\xBD", "半个"},     // a character then bad bytes
      {"\xEF\xBF\xBD" "0", "坏零"},   // lead byte followed by a digit
      {"文:", "冒号"},                // "文:" + lead byte decodes to this
      {"\xE2\x82\xAC", "欧元"},       // U+20AC, the single byte 0x80
      {"\xEF\xA3\xB5", "私用"},       // what 0xFF decodes to
      {"\xF0\x9F\x98\x80", "表情"},   // not in GBK: its '?' must not match
      {"?", "问号"},
      {"中?", "问号二"},
      {"\xFF\xFE", "坏码"},           // not UTF-8
      {"美丽的", "太长"},             // 6 GBK bytes: no key is that long
      {"a中", "不以高字节开头"},
  };
  std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int i = 0; i < 400; ++i) {
    std::string a = chars[pick(rng)] + chars[pick(rng)];
    if (i % 20 == 0) a = chars[pick(rng)];
    std::string b;
    switch (kind(rng)) {
      case 0: b = ""; break;
      case 1: b = kNull; break;
      case 2: b = " " + chars[pick(rng)] + "\n"; break;
      case 3: b = "\r\n"; break;
      default: b = chars[pick(rng)] + chars[pick(rng)]; break;
    }
    w.emplace_back(a, b);
  }
  return w;
}

std::string RandomText(std::mt19937& rng, const std::vector<std::string>& gbkChars, size_t bytes) {
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<size_t> pick(0, gbkChars.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> lead(0x81, 0xFE);
  const std::string ascii = "ab09 ':,.?\t";
  std::string t;
  while (t.size() < bytes) {
    const int k = kind(rng);
    if (k < 70) t += gbkChars[pick(rng)];
    else if (k < 82) t += ascii[static_cast<size_t>(byte(rng)) % ascii.size()];
    else if (k < 86) t += "\r\n";
    else if (k < 89) t += static_cast<char>(lead(rng));  // lone lead byte
    else if (k < 91) t += "\x80";
    else if (k < 93) t += "\xFF";
    else t += static_cast<char>(byte(rng));
  }
  return t;
}

TEST(WordTable, AnswersEveryKeyAsLookupWord) {
  std::mt19937 rng(20240611);
  const std::vector<std::string> chars = {"美", "丽", "天", "气", "文", "中", "的", "好", "人", "大",
                                          "小", "山", "水", "风", "云", "日", "月", "星", "花", "草"};
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, OddWords(rng, chars));
  std::vector<std::string> gbk;
  for (const auto& c : chars) gbk.push_back(G(c.c_str()));
  const std::string text = RandomText(rng, gbk, 5000);

  DbConnection q(db);
  auto loaded = WordTable::Load(db);
  ASSERT_EQ(loaded.status, WordTable::Status::Ready) << loaded.error;
  size_t found = 0;
  for (size_t p = 0; p < text.size(); ++p) {
    for (size_t len = 1; len <= 4 && p + len <= text.size(); ++len) {
      const std::string_view key = std::string_view(text).substr(p, len);
      const std::string want = q.LookupWord(key);
      ASSERT_EQ(std::string(loaded.table->Find(key)), want) << "key at " << p << " length " << len;
      ASSERT_EQ(std::string(loaded.table->FindConverted(key)), want) << "key at " << p << " length " << len;
      found += !want.empty();
    }
  }
  EXPECT_GT(found, 150u);
}

TEST(WordTable, FastAndReferenceSpinIdentically) {
  std::mt19937 rng(7);
  const std::vector<std::string> chars = {"美", "丽", "天", "气", "文", "中", "的", "好", "人", "大",
                                          "小", "山", "水", "风", "云", "日", "月", "星", "花", "草",
                                          "春", "夏", "秋", "冬", "东", "西", "南", "北", "江", "河"};
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, OddWords(rng, chars));
  std::vector<std::string> gbk;
  for (const auto& c : chars) gbk.push_back(G(c.c_str()));
  const std::string text = RandomText(rng, gbk, 50000);
  for (bool insert : {false, true}) {
    SCOPED_TRACE(insert ? "switch on" : "switch off");
    const Spun ref = Spin(Path::Reference, db, text, G("甲 乙  丙"), insert);
    const Spun fast = Spin(Path::Fast, db, text, G("甲 乙  丙"), insert);
    EXPECT_NE(ref.text, text);
    EXPECT_TRUE(ref.text == fast.text);  // byte for byte (no 300 KB dump on failure)
    EXPECT_EQ(ref.lookups, fast.lookups);
    EXPECT_EQ(ref.draws, fast.draws);
  }
}

// The word table the program ships with: a real paragraph changes, the same
// way on both paths; with two rows for 揭穿 and 美丽 the first one wins.
TEST(WordTable, DefaultTableChangesARealParagraph) {
  const std::string text =
      G("他很聪明，一眼就揭穿了对方的谎言。这是一个重要的问题，美丽的风景让人难忘。") + "\r\n" +
      G("Version 1.1 版本说明：") + "\r\n";
  const Spun ref = Spin(Path::Reference, MOLING_DEFAULT_DB, text, G("关键词 测试"), true);
  const Spun fast = Spin(Path::Fast, MOLING_DEFAULT_DB, text, G("关键词 测试"), true);
  EXPECT_EQ(fast.text, ref.text);
  for (const char* w : {"聪慧", "戳穿", "首要", "标致"}) EXPECT_NE(fast.text.find(G(w)), std::string::npos) << w;
}

// A table that cannot be mirrored (a case-insensitive a) is looked up key by
// key, with the same answers.
TEST(WordTable, OtherCollationFallsBackToTheStatement) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {});
  ExecSql(db,
          "DROP TABLE data1; CREATE TABLE data1 (a TEXT COLLATE NOCASE, b TEXT);"
          "INSERT INTO data1 VALUES ('中A', 'x'), ('美丽', '漂亮');");
  EXPECT_EQ(WordTable::Load(db).status, WordTable::Status::Unusable);
  const std::string text = G("美丽中a");
  EXPECT_EQ(Spin(Path::Fast, db, text).text, Spin(Path::Reference, db, text).text);
  EXPECT_EQ(Spin(Path::Fast, db, text).text, G("漂亮") + "x");
}

TEST(WordTable, MissingTableFailsEveryLookup) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {});
  ExecSql(db, "DROP TABLE data1;");
  EXPECT_EQ(WordTable::Load(db).status, WordTable::Status::Failed);
  const std::string text = G("美丽");
  EXPECT_EQ(Spin(Path::Fast, db, text).text, text);
  EXPECT_EQ(Spin(Path::Fast, db, text).lookups, 4);
}


// The cache file of a big table. Small tables skip it; these tests cache any.
namespace cache {

const WordTable::LoadOptions kAlways{true, 0};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every key of a text answered by the table as LookupWord answers it on the
// file as it is now.
void ExpectAnswersOf(const std::string& db, const WordTable& table, const std::string& text) {
  DbConnection q(db);
  for (size_t p = 0; p < text.size(); ++p)
    for (size_t len = 1; len <= 4 && p + len <= text.size(); ++len) {
      const std::string_view key = std::string_view(text).substr(p, len);
      ASSERT_EQ(std::string(table.Find(key)), q.LookupWord(key)) << "key at " << p << " length " << len;
    }
}

struct Fixture {
  std::mt19937 rng{11};
  std::vector<std::string> chars = {"美", "丽", "天", "气", "文", "中", "的", "好", "人", "大"};
  std::vector<std::string> gbk;
  std::string text;
  Fixture() {
    for (const auto& c : chars) gbk.push_back(G(c.c_str()));
    text = RandomText(rng, gbk, 3000);
  }
};

}  // namespace cache

// A changed table is never answered from the cache of the table before: each
// kind of edit, even one that puts the file's modification time back, makes
// the next load read the rows again.
TEST(WordTableCache, NeverServesATableThatChanged) {
  using cache::kAlways;
  struct Edit {
    const char* name;
    std::function<void(const std::string& db, TempDir& dir)> apply;
  };
  const Edit edits[] = {
      {"value changed", [](const std::string& db, TempDir&) { ExecSql(db, "UPDATE data1 SET b = '变了' WHERE a = '美丽';"); }},
      {"earlier row removed", [](const std::string& db, TempDir&) { ExecSql(db, "DELETE FROM data1 WHERE rowid = 1;"); }},
      {"row added", [](const std::string& db, TempDir&) { ExecSql(db, "INSERT INTO data1 VALUES ('天气', '气候');"); }},
      {"edited, file times put back",
       [](const std::string& db, TempDir&) {
         struct stat before {};
         ASSERT_EQ(::stat(db.c_str(), &before), 0);
         ExecSql(db, "UPDATE data1 SET b = '又变' WHERE a = '美丽';");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);
       }},
      {"replaced by another file",
       [](const std::string& db, TempDir& dir) {
         const std::string other = dir.file("other.mdb");
         MakeDb(other, {{"美丽", "好看"}, {"天气", "气象"}});
         std::filesystem::rename(other, db);
       }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    cache::Fixture f;
    TempDir dir;
    const std::string db = dir.file("db1.mdb");
    MakeDb(db, OddWords(f.rng, f.chars));
    ExecSql(db, "INSERT INTO data1 VALUES ('美丽', '漂亮');");

    const auto first = WordTable::Load(db, kAlways);
    ASSERT_EQ(first.status, WordTable::Status::Ready) << first.error;
    EXPECT_FALSE(first.fromCache);
    ASSERT_TRUE(std::filesystem::exists(WordTable::CachePath(db)));
    const auto second = WordTable::Load(db, kAlways);
    ASSERT_EQ(second.status, WordTable::Status::Ready);
    EXPECT_TRUE(second.fromCache);
    cache::ExpectAnswersOf(db, *second.table, f.text);

    e.apply(db, dir);
    const auto edited = WordTable::Load(db, kAlways);
    ASSERT_EQ(edited.status, WordTable::Status::Ready) << edited.error;
    EXPECT_FALSE(edited.fromCache);
    cache::ExpectAnswersOf(db, *edited.table, f.text + G("美丽天气"));
    // The new rows made a new cache, and it answers the same.
    const auto again = WordTable::Load(db, kAlways);
    EXPECT_TRUE(again.fromCache);
    cache::ExpectAnswersOf(db, *again.table, f.text + G("美丽天气"));
  }
}

// A cache file that is cut short, changed, someone else's or not one at all
// is passed over, and the rows answer.
TEST(WordTableCache, DamagedCacheIsPassedOver) {
  using cache::kAlways;
  struct Damage {
    const char* name;
    std::function<std::string(const std::string& bytes, const std::string& otherCache)> make;
  };
  const Damage damages[] = {
      {"empty", [](const std::string&, const std::string&) { return std::string(); }},
      {"cut short", [](const std::string& b, const std::string&) { return b.substr(0, b.size() / 2); }},
      {"one byte changed",
       [](const std::string& b, const std::string&) {
         std::string d = b;
         d[d.size() / 2] ^= 0x01;
         return d;
       }},
      {"random bytes", [](const std::string& b, const std::string&) { return std::string(b.size(), '\xAB'); }},
      {"another database's cache", [](const std::string&, const std::string& other) { return other; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    cache::Fixture f;
    TempDir dir;
    const std::string db = dir.file("db1.mdb"), other = dir.file("other.mdb");
    MakeDb(db, OddWords(f.rng, f.chars));
    MakeDb(other, {{"美丽", "好看"}});
    ASSERT_FALSE(WordTable::Load(db, kAlways).fromCache);
    ASSERT_FALSE(WordTable::Load(other, kAlways).fromCache);
    cache::WriteAll(WordTable::CachePath(db), d.make(cache::ReadAll(WordTable::CachePath(db)),
                                                     cache::ReadAll(WordTable::CachePath(other))));
    const auto loaded = WordTable::Load(db, kAlways);
    ASSERT_EQ(loaded.status, WordTable::Status::Ready) << loaded.error;
    EXPECT_FALSE(loaded.fromCache);
    cache::ExpectAnswersOf(db, *loaded.table, f.text);
  }

  // Not a file at all: a FIFO in its place neither hangs the load nor is read.
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {{"美丽", "漂亮"}});
  ASSERT_EQ(::mkfifo(WordTable::CachePath(db).c_str(), 0600), 0);
  const auto loaded = WordTable::Load(db, kAlways);
  ASSERT_EQ(loaded.status, WordTable::Status::Ready) << loaded.error;
  EXPECT_FALSE(loaded.fromCache);
  EXPECT_EQ(std::string(loaded.table->Find(G("美丽"))), G("漂亮"));
}

// No cache for small tables, nor for a file in WAL mode (its new rows sit in
// another file).
TEST(WordTableCache, OnlyBigTablesInRollbackMode) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {{"美丽", "漂亮"}});
  ASSERT_EQ(WordTable::Load(db).status, WordTable::Status::Ready);
  EXPECT_FALSE(std::filesystem::exists(WordTable::CachePath(db)));
  EXPECT_EQ(WordTable::CachePath("w/db1.mdb"), "w/.db1.mdb.wordcache");

  ExecSql(db, "PRAGMA journal_mode = WAL;");
  const auto wal = WordTable::Load(db, cache::kAlways);
  ASSERT_EQ(wal.status, WordTable::Status::Ready) << wal.error;
  EXPECT_FALSE(std::filesystem::exists(WordTable::CachePath(db)));
  EXPECT_EQ(std::string(wal.table->Find(G("美丽"))), G("漂亮"));
}

}  // namespace

namespace {

// SpinText through the table's inline loop, in pieces of random sizes: the
// same bytes as one statement per key, on random odd tables.
TEST(WordTable, InlineLoopAndPiecesMatchTheStatementOnOddTables) {
  std::mt19937 rng(424242);
  const std::vector<std::string> chars = {"美", "丽", "天", "气", "文", "中", "的", "好", "人", "大", "小", "山"};
  std::vector<std::string> gbk;
  for (const auto& c : chars) gbk.push_back(G(c.c_str()));
  for (int table = 0; table < 6; ++table) {
    SCOPED_TRACE("table " + std::to_string(table));
    TempDir dir;
    const std::string db = dir.file("db1.mdb");
    std::vector<std::pair<std::string, std::string>> rows = OddWords(rng, chars);
    // Duplicates of found words with other values, and values of every
    // length around the 4 bytes kept inline.
    rows.emplace_back("美丽", "后来的");
    rows.emplace_back("天气", "  气候");
    rows.emplace_back("的人", "人\t");
    rows.emplace_back("好大", "很大很大很大很大很大");
    std::shuffle(rows.begin() + 13, rows.end(), rng);
    MakeDb(db, rows);
    // Texts ending in every short way: a lone lead byte, one character, a
    // character and an ASCII byte, 0x80, 0xFF.
    std::vector<std::string> texts = {RandomText(rng, gbk, 20000)};
    const std::vector<std::string> ends = {"\xB1", G("中"), G("文") + ":", "\x80", "\xFF", G("美丽"), G("美") + "\xC0", ""};
    for (const std::string& e : ends)
      for (int k = 0; k < 3; ++k) texts.push_back(RandomText(rng, gbk, 1 + rng() % 40) + e);
    for (const std::string& text : texts)
      for (bool insert : {false, true}) {
        const std::string keywords = G("甲 乙  丙");
        DbConnection q(db);
        DbLookup ref(q);
        ResetSpinRandom();
        const std::string want = SpinText(text, keywords, [insert] { return insert; }, ref);
        const int wantDraws = DrawsSinceReset();

        FastLookup fast(q);
        ResetSpinRandom();
        ASSERT_TRUE(SpinText(text, keywords, [insert] { return insert; }, fast) == want) << "whole, " << insert;
        ASSERT_EQ(DrawsSinceReset(), wantDraws);

        // In pieces, with the switch as a constant.
        ResetSpinRandom();
        Spinner spinner(keywords, insert, fast);
        std::string out;
        size_t pos = 0;
        for (bool last = false; !last;) {
          size_t len = 1 + rng() % 70;
          last = pos + len >= text.size();
          if (last) len = text.size() - pos;
          const size_t left = spinner.Spin(std::string_view(text).substr(pos, len), last, out);
          ASSERT_LE(left, len);
          pos += len - left;
        }
        ASSERT_TRUE(out == want) << "pieces, " << insert;
        ASSERT_EQ(DrawsSinceReset(), wantDraws);
      }
  }
}

// The table's inline loop looks the keys of a run of double-byte characters
// up together (32 at a time) and then walks them: hits at and across the
// batch's edges, runs broken by bytes that are no character, a character
// followed by ASCII, values that need more room or trimming. Each text is
// spun whole and cut at every byte, with the switch off and on, and must give
// the statement's bytes and draws.
TEST(WordTable, BatchedRunsMatchTheStatement) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> rows = {{"美丽", "漂亮"},
              {"丽天", "不该出现"},
              {"天气", "气候"},
              {"开心", " \t快乐\r\n"},
              {"空白", ""},
              {"无值", kNull},
              {"先空", ""},
              {"先空", "后来"},
              {"好12", "数字"},
              {"12美", "从不查到"},  // ASCII first: never a key
              {"中\r\n", "行尾"},
              {"长词", "很长很长的值"},
              {"文", "字"}};
  // The same rows, and beside them enough others that the loop reads the
  // next runs ahead, as it does for big tables.
  const std::string small = dir.file("small.mdb"), big = dir.file("big.mdb");
  MakeDb(small, rows);
  {
    std::vector<std::pair<std::string, std::string>> many = rows;
    const std::vector<std::string> chars = Gb2312Level1();
    for (size_t i = 0; many.size() < 80'000; ++i)
      many.emplace_back(GbkToUtf8(chars[i % chars.size()] + chars[(i / chars.size() * 31 + i * 7) % chars.size()]),
                        "版本");
    MakeDb(big, many);
  }
  const auto times = [](const char* utf8, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += G(utf8);
    return s;
  };
  struct RunCase {
    std::string name, text, want;  // want empty: only the statement's bytes
  };
  std::vector<RunCase> cases = {
      {"hits only", times("美丽", 40), times("漂亮", 40)},
      {"a miss shifts the window", G("丽") + times("美丽", 20), G("丽") + times("漂亮", 20)},
      {"hit after a miss skips 丽天", G("的美丽天气"), G("的漂亮气候")},
      {"a character and two ASCII bytes", G("你好") + "12" + G("天气"), G("你") + G("数字") + G("气候")},
      {"the same at the very end", G("你好") + "12", G("你") + G("数字")},
      {"a character and two ASCII bytes, not found", G("你") + "12" + G("美丽"), G("你") + "12" + G("漂亮")},
      {"a character and a line's end", G("说中") + "\r\n" + G("美丽"), G("说") + G("行尾") + G("漂亮")},
      {"a character, ASCII, a character", G("文") + "a" + G("美丽"), G("文") + "a" + G("漂亮")},
      {"values longer than the key", times("长词", 50), times("很长很长的值", 50)},
      {"blank-ended, blank and empty values", times("开心空白无值先空", 6), times("快乐空白无值先空", 6)},
      {"bytes that are no character inside a run", G("美") + "\x81\x7F" + G("丽美丽") + "\x80" + G("美丽") + "\xFF" + G("天气"), ""},
      {"a lone lead byte ends the run", G("美丽天") + "\xB1", G("漂亮天") + "\xB1"},
      {"short key at the end", times("的", 35) + G("文"), times("的", 35) + G("字")},
      {"runs between ASCII", times("美丽", 3) + "a" + G("天气的") + " 1 " + G("的美丽") + "\r\n" + G("说中") + "\r\n" +
                                 G("丽天") + "xyz" + times("美丽", 17) + G("天气") + "." + G("好") + "12" + G("美丽"),
       ""},
  };
  // Hits at every place around the batch's edge, in both alignments.
  for (int k = 26; k <= 38; ++k) {
    cases.push_back({"word after " + std::to_string(k) + " characters", times("的", k) + G("美丽天气") + times("的", 5),
                     times("的", k) + G("漂亮气候") + times("的", 5)});
    cases.push_back({"words from " + std::to_string(k), times("的", k) + times("美丽", 8) + "x",
                     times("的", k) + times("漂亮", 8) + "x"});
  }
  const std::string keywords = G("甲 乙  丙");
  // The big table twice: built from the rows, then read from its cache.
  for (const auto& [db, fromCache] : {std::pair{small, false}, {big, false}, {big, true}}) {
    DbConnection q(db);
    const WordTable::LoadResult loaded = WordTable::Load(db);
    ASSERT_EQ(loaded.status, WordTable::Status::Ready);
    ASSERT_EQ(loaded.fromCache, fromCache);
    for (const RunCase& c : cases) {
      SCOPED_TRACE(c.name + (db == big ? fromCache ? ", big table from its cache" : ", big table" : ""));
      for (bool insert : {false, true}) {
        DbLookup ref(q);
        ResetSpinRandom();
        const std::string want = SpinText(c.text, keywords, [insert] { return insert; }, ref);
        const int wantDraws = DrawsSinceReset();
        if (!insert && !c.want.empty() && db == small) {
          EXPECT_EQ(want, c.want);
        }
        FastLookup fast(q, loaded.table);
        for (size_t cut = 0; cut < c.text.size(); ++cut) {
          ResetSpinRandom();
          Spinner spinner(keywords, insert, fast);
          std::string out;
          size_t next = 0;
          if (cut) next = cut - spinner.Spin(std::string_view(c.text).substr(0, cut), false, out);
          spinner.Spin(std::string_view(c.text).substr(next), true, out);
          ASSERT_EQ(out, want) << (insert ? "switch on" : "switch off") << ", cut at " << cut;
          ASSERT_EQ(DrawsSinceReset(), wantDraws) << "cut at " << cut;
        }
      }
    }
  }
}

// Every load beside a writer in another process sees one committed state:
// the cache key is taken without opening the file, which would drop the
// read lock SQLite holds on it.
TEST(WordTable, LoadsBesideAWriterSeeOneCommittedState) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  const std::vector<std::string> chars = Gb2312Level1();
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> keys;
  for (size_t i = 0; rows.size() < 50000; ++i) {
    const std::string key = chars[i % chars.size()] + chars[(i / chars.size() + i) % chars.size()];
    keys.push_back(key);
    rows.emplace_back(GbkToUtf8(key), "版0");
  }
  MakeDb(db, rows);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Every transaction sets all values to its own version.
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    // Asks again at once while the loads hold the file: a lock that went
    // missing is taken straight away.
    sqlite3_busy_handler(h, [](void*, int tries) { return tries < 100'000'000 ? 1 : 0; }, nullptr);
    for (int v = 1; v <= 30; ++v) {
      const std::string sql = "BEGIN IMMEDIATE; UPDATE data1 SET b = '版" + std::to_string(v) + "'; COMMIT;";
      if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(1);
    }
    sqlite3_close(h);
    _exit(0);
  }
  int loads = 0, fromCache = 0, status = 0;
  bool finished = false;
  std::set<std::string> versions;
  for (; !finished || loads < 4; ++loads) {
    finished = finished || waitpid(writer, &status, WNOHANG) == writer;
    WordTable::LoadOptions options;
    options.cache = loads % 3 != 2;
    options.cacheMinRows = 0;
    const auto r = WordTable::Load(db, options);
    ASSERT_EQ(r.status, WordTable::Status::Ready) << r.error;
    fromCache += r.fromCache;
    const std::string first(r.table->Find(keys.front()));
    for (const std::string& key : keys) ASSERT_EQ(r.table->Find(key), first) << "load " << loads << " mixed versions";
    versions.insert(first);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(loads, 4);
  RecordProperty("loads", loads);
  RecordProperty("versions", static_cast<int>(versions.size()));
  RecordProperty("fromCache", fromCache);
}

// A cache file that is not this database's is judged by its header alone and
// removed: a big junk file is never read, and junk beside a table too small
// to be cached does not stay.
TEST(WordTableCache, MismatchIsJudgedByTheHeaderAndRemoved) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {{"美丽", "漂亮"}});
  const std::string cachePath = WordTable::CachePath(db);
  {
    // 4 GB of nothing (sparse): reading it whole would take seconds and as
    // much memory.
    const int fd = ::open(cachePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
  }
  const auto loaded = WordTable::Load(db);
  ASSERT_EQ(loaded.status, WordTable::Status::Ready) << loaded.error;
  EXPECT_FALSE(loaded.fromCache);
  EXPECT_EQ(std::string(loaded.table->Find(G("美丽"))), G("漂亮"));
  EXPECT_FALSE(std::filesystem::exists(cachePath));

  // A cache of the table before an edit, with the edited table now too
  // small to be cached: removed, not kept forever.
  const WordTable::LoadOptions always{true, 0};
  ASSERT_FALSE(WordTable::Load(db, always).fromCache);
  ASSERT_TRUE(WordTable::Load(db, always).fromCache);
  ExecSql(db, "UPDATE data1 SET b = '好看';");
  const auto edited = WordTable::Load(db);
  EXPECT_FALSE(edited.fromCache);
  EXPECT_EQ(std::string(edited.table->Find(G("美丽"))), G("好看"));
  EXPECT_FALSE(std::filesystem::exists(cachePath));
}

// A big table is read in two halves on two connections and put together in
// row order: every key answers as the statement does, the earliest row
// winning across the halves, whatever kind of file it is read from. Loaded
// for a job, the cache is written aside and is whole once the job is done.
TEST(WordTable, BigTableInHalvesKeepsTheEarliestRow) {
  const std::vector<std::string> chars = Gb2312Level1();
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> keys;  // GBK
  const auto key = [&](size_t i) { return chars[i % chars.size()] + chars[i / chars.size() % chars.size()]; };
  const size_t half = 30'000;
  for (size_t i = 0; i < half; ++i) rows.emplace_back(GbkToUtf8(key(i)), i % 7 ? "甲乙" : "很长的值甲乙");
  // The upper half: repeats of lower keys (they lose), new keys repeated
  // within the half, short and unconvertible keys repeated across halves.
  rows.emplace_back("美", "短一");
  rows.emplace_back("\xF0\x9F\x98\x80", "表情一");
  for (size_t i = 0; i < half; ++i) {
    const size_t k = i % 2 ? i : half + i;
    rows.emplace_back(GbkToUtf8(key(k)), i % 5 ? "丙丁" : "后来的长值");
    if (i % 3 == 0) rows.emplace_back(GbkToUtf8(key(k)), "不该赢");
  }
  rows.emplace_back("美", "短二");
  rows.emplace_back("\xF0\x9F\x98\x80", "表情二");
  for (size_t i = 0; i < 2 * half; ++i) keys.push_back(key(i));
  keys.push_back(G("美"));

  struct Kind {
    const char* name;
    const char* sql;  // run on the file after the rows are in
    bool cached;
  };
  const Kind kinds[] = {
      {"rollback journal", "", true},
      {"WAL", "PRAGMA journal_mode=WAL;", false},
      // "rowid" then names a column of text: no range of it holds every row.
      {"a column named rowid", "ALTER TABLE data1 ADD COLUMN rowid TEXT; UPDATE data1 SET rowid = _rowid_;", true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::string db = dir.file("db1.mdb");
    MakeDb(db, rows);
    if (*kind.sql) ExecSql(db, kind.sql);
    DbConnection q(db);
    {
      FastLookup fast(q);
      ASSERT_EQ(fast.Load(), WordTable::Status::Ready) << fast.error();
      const WordTable& table = *fast.table();
      EXPECT_EQ(table.rows(), rows.size());
      for (size_t i = 0; i < keys.size(); i += 3)
        ASSERT_EQ(std::string(table.Find(keys[i])), q.LookupWord(keys[i])) << GbkToUtf8(keys[i]);
      EXPECT_EQ(std::string(table.Find(G("美"))), G("短一"));
    }
    const auto again = WordTable::Load(db);
    ASSERT_EQ(again.status, WordTable::Status::Ready) << again.error;
    EXPECT_EQ(again.fromCache, kind.cached);
    for (size_t i = 0; i < keys.size(); i += 97) ASSERT_EQ(again.table->Find(keys[i]), q.LookupWord(keys[i]));
  }
}

// Two threads give one Spinner's bytes (which are the statement's, above) and
// draws, keywords going in or not: on odd tables and texts in pieces of every
// size, and where a word of the table spans the cut, so that the helper's
// part must be spun again.
TEST(TwoThreadSpinner, SameBytesAsOneSpinner) {
  std::mt19937 rng(5150);
  const std::vector<std::string> chars = {"美", "丽", "天", "气", "文", "中", "的", "好", "人", "大", "小", "山"};
  std::vector<std::string> gbk;
  for (const auto& c : chars) gbk.push_back(G(c.c_str()));
  // GBK 0x81 0x61: a character whose second byte is 'a'.
  const std::string odd = "\x81" "a";
  std::string filler;
  while (filler.size() < 100'000) filler += gbk[rng() % gbk.size()];
  const std::string spanning = filler + odd + "bc" + filler;
  ASSERT_EQ(TwoThreadSpinner::Cut(spanning), filler.size() + 3);  // behind "ab"

  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  std::vector<std::pair<std::string, std::string>> rows = OddWords(rng, chars);
  rows.emplace_back(GbkToUtf8(odd) + "bc", "跨过");  // a word from before the cut to behind it
  rows.emplace_back("\r\n", "换行");
  MakeDb(db, rows);
  DbConnection q(db);
  FastLookup words(q);
  ASSERT_EQ(words.Load(), WordTable::Status::Ready);
  FastLookup helperWords(q, words.table());

  struct Text {
    std::string name, text;
    size_t maxPiece;  // 0: the whole text at once
    std::string holds;
  };
  const std::vector<Text> texts = {
      {"a word spans the cut", spanning, 0, G("跨过")},
      {"odd text in big pieces", RandomText(rng, gbk, 400'000), 200'000, ""},
      {"odd text in pieces of every size", RandomText(rng, gbk, 400'000), 90'000, ""},
      {"no ASCII to cut behind", filler + filler, 0, ""},
  };
  for (const Text& t : texts)
    for (bool insert : {false, true}) {
      SCOPED_TRACE(t.name + (insert ? ", keywords going in" : ""));
      const std::string keywords = G("甲 乙  丙");
      ResetSpinRandom();
      std::string want;
      Spinner(keywords, insert, words).Spin(t.text, true, want);
      // Where the random source stands (more draws than DrawsSinceReset counts).
      const std::pair wantNext{SpinRandom(), SpinRandom()};
      ASSERT_NE(want, t.text);
      ASSERT_NE(want.find(t.holds), std::string::npos);
      if (insert) {
        ASSERT_NE(want.find(G("甲")), std::string::npos);
      }

      ResetSpinRandom();
      TwoThreadSpinner both(keywords, insert, words, helperWords);
      std::string out;
      size_t pos = 0;
      for (bool last = false; !last;) {
        size_t len = t.maxPiece ? 1 + rng() % t.maxPiece : t.text.size();
        last = pos + len >= t.text.size();
        if (last) len = t.text.size() - pos;
        const size_t left =
            both.Spin(std::string_view(t.text).substr(pos, len), last, [&](std::string_view part) { out += part; });
        ASSERT_LE(left, len);
        pos += len - left;
      }
      ASSERT_EQ((std::pair{SpinRandom(), SpinRandom()}), wantNext);
      ASSERT_TRUE(out == want);  // byte for byte (no dump of 800 KB on failure)
    }
}

}  // namespace
