/*
 * Tests DbConnection against db1.mdb files that each test builds in its own TempDir with MakeDb or
 * ExecSql. It covers reading the first conf row's category values and keyword list, writing them
 * back, looking up words, and failing with DbError when the file, a table or a column is missing.
 * No state is shared between tests. Changes are checked through a second connection (q2) opened on
 * the same path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "database/Database.h"

using namespace moling;
using namespace testsupport;

namespace {

// The callback has to receive indices 0, 1, 2… in order with no gaps, since each index is checked
// against the count collected so far. hadRow receives ReadCategoryValues' result, which is false
// when conf has no row.
std::vector<std::string> ReadValues(DbConnection& q, bool* hadRow = nullptr) {
  std::vector<std::string> v;
  bool r = q.ReadCategoryValues([&](int i, const std::string& s) {
    EXPECT_EQ(i, static_cast<int>(v.size()));
    v.push_back(s);
  });
  if (hadRow) *hadRow = r;
  return v;
}

}  // namespace

TEST(Database, ReadsFirstConfRowAndUpdatesEveryRow) {
  TempDir d;
  const auto path = d.file("db1.mdb");
  ConfRow first{{"12", "O'Brien"}, "a b", true};
  ConfRow second{{"99"}, "z"};
  MakeDb(path, {}, {first, second});
  DbConnection q(path);
  bool row = false;
  auto v = ReadValues(q, &row);
  ASSERT_TRUE(row);
  ASSERT_EQ(v.size(), 23u);
  EXPECT_EQ(v[0], "");          // NULL reads as empty
  EXPECT_EQ(v[1], "O'Brien");   // apostrophe kept
  std::string kw;
  ASSERT_TRUE(q.ReadKeywordList(kw));
  EXPECT_EQ(kw, "a b");

  q.SetCategoryValue(16, G("值'它"));  // IT
  q.SetKeywordList(G("关键 词'"));
  ExecSql(path, "DELETE FROM conf WHERE \"编号\" = 1");  // the second row must have been updated too
  DbConnection q2(path);
  v = ReadValues(q2);
  EXPECT_EQ(v[16], G("值'它"));
  ASSERT_TRUE(q2.ReadKeywordList(kw));
  EXPECT_EQ(kw, G("关键 词'"));
}

TEST(Database, EmptyConfGivesNothing) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {}, {});
  DbConnection q(d.file("db1.mdb"));
  bool row = true;
  EXPECT_TRUE(ReadValues(q, &row).empty());
  EXPECT_FALSE(row);
  std::string kw = "kept";
  // With no row, ReadKeywordList returns false and leaves kw untouched, so the caller's "kept"
  // survives.
  EXPECT_FALSE(q.ReadKeywordList(kw));
  EXPECT_EQ(kw, "kept");
  // Updating a conf with no rows changes nothing and is no error.
  EXPECT_NO_THROW(q.SetKeywordList("x"));
}

TEST(Database, MissingFileIsAnErrorAndIsNotCreated) {
  TempDir d;
  const auto path = d.file("db1.mdb");
  // Constructing the connection does not fail on a missing path; the open error appears at the
  // first query, and the file is not created by it.
  DbConnection q(path);
  try {
    std::string kw;
    q.ReadKeywordList(kw);
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("unable to open"), std::string::npos) << e.what();
  }
  EXPECT_THROW(q.LookupWord("\xD6\xD0\xCE\xC4"), DbError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Database, ConfWithTooFewColumnsFailsAtFirstMissingPlace) {
  TempDir d;
  const auto path = d.file("db1.mdb");
  ExecSql(path,
          "CREATE TABLE conf (x, y, z, \"要闻\", \"国内\"); INSERT INTO conf VALUES (1,2,3,'a','b');");
  DbConnection q(path);
  // The category values start at the fourth column, so "a" and "b" reach the callback before the
  // read throws at the first column conf lacks.
  std::vector<std::string> got;
  EXPECT_THROW(q.ReadCategoryValues([&](int, const std::string& s) { got.push_back(s); }), DbError);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(Database, LookupWord) {
  TempDir d;
  const auto path = d.file("db1.mdb");
  MakeDb(path, {{"中文", "汉语"}, {"中文", "第二"}, {"空值", "\x01NULL"}, {"空白", ""}, {"中", "单"}});
  DbConnection q(path, true);
  struct Case { std::string key, want; };
  const Case cases[] = {
      {G("中文"), G("汉语")},           // lowest rowid wins
      {G("空值"), ""},                  // NULL b
      {G("空白"), ""},                  // empty b
      {G("没有"), ""},                  // no row
      {G("中"), G("单")},               // short key at the end of a text
      {G("中") + "'s", ""},             // apostrophe: no row, no error
      {"\xD6", ""},                     // lone lead byte
  };
  for (const auto& c : cases) EXPECT_EQ(q.LookupWord(c.key), c.want);
}

TEST(Database, MissingTableIsAnError) {
  TempDir d;
  const auto path = d.file("db1.mdb");
  ExecSql(path, "CREATE TABLE other (x);");
  DbConnection q(path);
  std::string kw;
  EXPECT_THROW(q.ReadKeywordList(kw), DbError);
  EXPECT_THROW(q.LookupWord("ab"), DbError);
  // Writes fail as well when conf does not exist, unlike an existing conf with no rows, which
  // takes SetKeywordList without error.
  EXPECT_THROW(q.SetCategoryValue(0, "v"), DbError);
}

TEST(Database, DefaultDatabaseHasTheSeedTable) {
  DbConnection q(MOLING_DEFAULT_DB, true);
  EXPECT_EQ(q.LookupWord(G("聪慧")), G("聪明"));
  EXPECT_EQ(q.LookupWord(G("戳穿")), G("揭穿"));
  std::string kw = "x";
  ASSERT_TRUE(q.ReadKeywordList(kw));
  EXPECT_EQ(kw, "");
  auto v = ReadValues(q);
  EXPECT_EQ(v, std::vector<std::string>(23, ""));
}
