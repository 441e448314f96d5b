// Damaged or unexpected db1.mdb files: every reader names the file and the
// problem, and nothing is written to the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "TestSupport.h"
#include "collect/ArticleSteps.h"
#include "database/Database.h"
#include "database/WordTableEditor.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"

using namespace moling;
using namespace testsupport;

namespace {

// conf with the 26 columns in place but the last one not called 关键词.
void ConfWithoutKeywords(const std::string& path) {
  std::string sql = "CREATE TABLE conf (n INTEGER, x TEXT, y TEXT";
  for (const char* c : CategoryNames) sql += std::string(", \"") + c + "\" TEXT";
  sql += ", other TEXT); INSERT INTO conf (n) VALUES (1);"
         "CREATE TABLE data1 (a TEXT, b TEXT); INSERT INTO data1 VALUES ('中文', '汉语');";
  ExecSql(path, sql);
}

void RandomBytes(const std::string& path) {
  std::mt19937 rng(7);
  std::string bytes(8192, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  WriteFile(path, bytes);
}

struct Case {
  const char* name;
  std::function<void(const std::string&)> make;
  // Part of the error of the window's conf reads; nullptr: they read fine.
  const char* confError;
  // Part of the word table's load error; nullptr: it loads.
  const char* tableError;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"conf with too few columns",
       [](const std::string& p) {
         ExecSql(p, "CREATE TABLE conf (x, y, z, \"要闻\"); INSERT INTO conf VALUES (1, 2, 3, 'a');"
                    "CREATE TABLE data1 (a TEXT, b TEXT);");
       },
       "conf has 4 columns, 26 needed", nullptr},
      {"conf without the keyword column", ConfWithoutKeywords, "no such column: 关键词", nullptr},
      {"data1 with other column names",
       [](const std::string& p) {
         MakeDb(p, {});
         ExecSql(p, "DROP TABLE data1; CREATE TABLE data1 (word TEXT, partner TEXT);"
                    "INSERT INTO data1 VALUES ('a', 'b');");
       },
       nullptr, "no such column: b"},
      {"no data1", [](const std::string& p) { MakeDb(p, {}), ExecSql(p, "DROP TABLE data1;"); }, nullptr,
       "no such table: data1"},
      {"empty file", [](const std::string& p) { WriteFile(p, ""); }, "no such table: conf",
       "no such table: data1"},
      {"random bytes", RandomBytes, "file is not a database", "file is not a database"},
      {"truncated file",
       [](const std::string& p) {
         const std::string whole = ReadFile(MOLING_DEFAULT_DB);
         WriteFile(p, whole.substr(0, whole.size() / 2));
       },
       nullptr, "malformed"},
      {"junk over a data1 page", [](const std::string& p) { MakeDamagedWordTable(p); }, nullptr,
       "malformed"},
  };
  return cases;
}

// What a document window does while it is created.
std::optional<std::string> ReadConfLikeTheWindow(const std::string& path) {
  try {
    DbConnection q(path);
    q.ReadCategoryValues([](int, const std::string&) {});
    std::string kw;
    q.ReadKeywordList(kw);
  } catch (const DbError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

TEST(DamagedDatabase, EveryReaderNamesTheFileAndTheProblemAndChangesNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string path = d.file("db1.mdb");
    c.make(path);
    const std::string before = ReadFile(path);

    const auto confError = ReadConfLikeTheWindow(path);
    if (c.confError) {
      ASSERT_TRUE(confError);
      EXPECT_EQ(confError->rfind(path + ": ", 0), 0u) << *confError;
      EXPECT_NE(confError->find(c.confError), std::string::npos) << *confError;
    }

    const WordTable::LoadResult table = WordTable::Load(path);
    if (c.tableError) {
      EXPECT_EQ(table.status, WordTable::Status::Failed);
      EXPECT_EQ(table.error.rfind(path + ": ", 0), 0u) << table.error;
      EXPECT_NE(table.error.find(c.tableError), std::string::npos) << table.error;
      // The job's lookup refuses to spin rather than handing the text back.
      DbConnection q(path, true);
      FastLookup lookup(q);
      EXPECT_EQ(lookup.Load(), WordTable::Status::Failed);
      EXPECT_EQ(lookup.error(), table.error);
    } else {
      EXPECT_EQ(table.status, WordTable::Status::Ready) << table.error;
    }
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST(DamagedDatabase, EmptyConfIsNoErrorAndLeavesTheKeywordsEmpty) {
  TempDir d;
  const std::string path = d.file("db1.mdb");
  MakeDb(path, {}, {});
  DbConnection q(path);
  std::string kw;
  EXPECT_FALSE(q.ReadCategoryValues([](int, const std::string&) {}));
  EXPECT_FALSE(q.ReadKeywordList(kw));
  EXPECT_EQ(kw, "");
}

// With the engine's fallback a double-quoted name that matches no column was
// read as a string: the keyword list became the word 关键词 itself, and every
// row of data1(word, partner) looked like the pair "a", "b".
TEST(DamagedDatabase, MissingColumnIsAnErrorNotText) {
  TempDir d;
  const std::string conf = d.file("conf.mdb");
  ConfWithoutKeywords(conf);
  std::string kw;
  EXPECT_THROW(DbConnection(conf).ReadKeywordList(kw), DbError);
  EXPECT_EQ(kw, "");
  EXPECT_THROW(DbConnection(conf).SetKeywordList("x"), DbError);

  const std::string words = d.file("words.mdb");
  MakeDb(words, {});
  ExecSql(words, "DROP TABLE data1; CREATE TABLE data1 (word TEXT, partner TEXT);"
                 "INSERT INTO data1 VALUES ('a', 'b');");
  EXPECT_THROW(DbConnection(words).LookupWord("a"), DbError);
  WordTableEditor editor(words);
  EXPECT_THROW(editor.ForEach([](const std::string&, const std::string&) {}), DbError);
  EXPECT_THROW(editor.Import({{"x", "y"}}), DbError);
  EXPECT_EQ(editor.Count(), 1);
}

// The index pages are intact, so a key whose row is on an intact page is
// still answered; a whole-table load fails and says why.
TEST(DamagedDatabase, JunkOverADataPageFailsTheLoadWhileSingleKeysStillWork) {
  TempDir d;
  const std::string path = d.file("db1.mdb");
  const std::string key = MakeDamagedWordTable(path);
  DbConnection q(path, true);
  EXPECT_EQ(q.LookupWord(key), "\xB0\xA1\xCE\xC4");
  FastLookup lookup(q);
  EXPECT_EQ(lookup.Load(), WordTable::Status::Failed);
  EXPECT_THROW(lookup.Lookup(key), DbError);
}

TEST(DamagedDatabase, LockedFileIsAnErrorAfterTheWait) {
  TempDir d;
  const std::string path = d.file("db1.mdb");
  MakeDb(path, {{"中文", "汉语"}});
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE; UPDATE conf SET \"关键词\" = 'x';", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  const auto confError = ReadConfLikeTheWindow(path);
  ASSERT_TRUE(confError);
  EXPECT_EQ(*confError, path + ": database is locked");
  const WordTable::LoadResult table = WordTable::Load(path);
  EXPECT_EQ(table.status, WordTable::Status::Failed);
  EXPECT_EQ(table.error, path + ": database is locked");
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  std::string kw = "?";
  ASSERT_TRUE(DbConnection(path).ReadKeywordList(kw));
  EXPECT_EQ(kw, "");
}

TEST(ArticleFileName, DeleteByteBecomesAnUnderscore) {
  EXPECT_EQ(SafeFileName("a\x7F" "b"), "a_b.txt");
  // 0x7F never trails a lead byte, so the lead byte stays and DEL goes.
  EXPECT_EQ(SafeFileName("\x81\x7F"), "\x81_.txt");
}
