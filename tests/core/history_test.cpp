/*
 * Tests History, which keeps a record for each article address in a history table that it adds on
 * demand to an existing SQLite file shaped like db1.mdb. The tests also cover the helpers
 * DecideArticle, HistorySiteOf and HistoryCsv. Reads on a file without the table leave it
 * untouched, and the first record creates the table and its history_address index in one
 * all-or-nothing step. An address moves through the states kNew, kCollected, kPosting and
 * kUploaded, and lookups match the GBK and UTF-8 spellings of one address. Dump snapshots a file
 * as text, so each test can show exactly which parts changed.
 */
#include "database/History.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

// Everything in the file but the history: the schema rows of the other
// objects and every row of conf and data1, as text.
std::string Dump(const std::string& path, bool withHistory = false) {
  // The file is opened read-only, so taking a snapshot can never create or change it.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string out;
  auto run = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        // NULL columns print as <null>, so the dump tells them apart from empty strings.
        out += t ? reinterpret_cast<const char*>(t) : "<null>";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(st);
  };
  // LIKE 'history%' drops the history table and history_address index from the schema rows, so
  // what remains covers only what History must never touch.
  if (withHistory) run("select type, name, sql from sqlite_master order by name");
  else run("select type, name, sql from sqlite_master where name not like 'history%' order by name");
  run("select * from conf");
  run("select rowid, * from data1");
  sqlite3_close(db);
  return out;
}

// A file shaped like db1.mdb, without the history table.
struct HistoryDb {
  TempDir dir;
  std::string path = dir.file("db1.mdb");
  // One data1 row and one conf row give the comparison content to check besides the schema.
  HistoryDb() { MakeDb(path, {{G("聪慧"), G("聪明")}}, {ConfRow{{"12"}, "a b"}}); }
};

}  // namespace

TEST(History, TheTableIsAddedByTheFirstRecordAndNothingElseChanges) {
  HistoryDb f;
  // This snapshot includes history objects, so their later creation shows up as a difference.
  const std::string before = Dump(f.path, true);
  {
    History h(f.path);
    // Reading and forgetting find no table and leave the file alone.
    EXPECT_EQ(h.State("http://a.com/1.html"), HistoryState::kNew);
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(h.Forget(""), 0);
    h.ForEach("", [](const HistoryEntry&) { ADD_FAILURE(); });
  }
  EXPECT_EQ(Dump(f.path, true), before);

  // A temporary History is enough, because the table stays in the file after the object is
  // destroyed.
  History(f.path).RecordCollected("http://a.com/1.html", G("标题"), G("标题.txt"));
  const std::string after = Dump(f.path, true);
  // The table and its index both appear only after the first RecordCollected.
  EXPECT_NE(after.find("table|history|"), std::string::npos);
  EXPECT_NE(after.find("index|history_address|"), std::string::npos);
  // conf, data1 and their schema are as they were.
  EXPECT_EQ(Dump(f.path), before);
  // A second object finds the table and adds nothing.
  History(f.path).EnsureTable();
  EXPECT_EQ(Dump(f.path, true), after);
}

TEST(History, AddingTheTableIsAllOrNothing) {
  HistoryDb f;
  // The index name is taken, so the second statement of the upgrade fails.
  ExecSql(f.path, "CREATE TABLE history_address (x);");
  const std::string before = Dump(f.path, true);
  History h(f.path);
  // The failed upgrade surfaces as DbError, and the rollback leaves even the blocking table as it
  // was.
  EXPECT_THROW(h.RecordCollected("http://a.com/1", "t", ""), DbError);
  EXPECT_EQ(Dump(f.path, true), before);  // no history table left behind
}

TEST(History, AMissingFileIsAnErrorAndIsNotCreated) {
  TempDir d;
  // Operations on a file that does not exist throw DbError, and SQLite does not create an empty
  // database at that path.
  History h(d.file("db1.mdb"));
  EXPECT_THROW(h.State("http://a.com/"), DbError);
  EXPECT_THROW(h.RecordCollected("http://a.com/", "t", ""), DbError);
  EXPECT_FALSE(std::filesystem::exists(d.file("db1.mdb")));
}

TEST(History, StatesFromCollectedToUploaded) {
  HistoryDb f;
  History h(f.path);
  std::time_t now = 1700000000;
  // SetClock replaces the time source, so the stored timestamps can be compared exactly.
  h.SetClock([&] { return now; });
  const std::string a = "http://a.com/1.html";
  EXPECT_FALSE(h.Seen(a));
  h.RecordCollected(a, G("第一"), G("第一.txt"));
  EXPECT_EQ(h.State(a), HistoryState::kCollected);
  EXPECT_TRUE(h.Seen(a));
  // Collected but not uploaded, so a run would upload it.
  EXPECT_TRUE(h.NeedsUpload(a));
  now += 60;
  h.RecordUploaded(a);
  EXPECT_EQ(h.State(a), HistoryState::kUploaded);
  EXPECT_FALSE(h.NeedsUpload(a));
  // Collected again (skipping off): new title and time, the upload stays.
  now += 60;
  // The empty file name overwrites the earlier one, as rows[0].fileName shows below.
  h.RecordCollected(a, G("第一（改）"), "");
  EXPECT_EQ(h.State(a), HistoryState::kUploaded);
  // An upload of an address not recorded records it.
  h.RecordUploaded("http://a.com/2.html");
  EXPECT_EQ(h.State("http://a.com/2.html"), HistoryState::kUploaded);

  std::vector<HistoryEntry> rows;
  // With an empty prefix, ForEach lists every row; rows[0] is a and rows[1] is 2.html.
  h.ForEach("", [&](const HistoryEntry& e) { rows.push_back(e); });
  ASSERT_EQ(rows.size(), 2u);
  // Times are stored as local-time text in %Y-%m-%d %H:%M:%S, so the expected values are formatted
  // the same way.
  auto stamp = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  EXPECT_EQ(rows[0].address, a);
  EXPECT_EQ(rows[0].title, G("第一（改）"));
  EXPECT_EQ(rows[0].fileName, "");
  // collectedAt is 1700000000 + 120 from the second RecordCollected, while uploadedAt keeps +60
  // from the first upload.
  EXPECT_EQ(rows[0].collectedAt, stamp(1700000120));
  EXPECT_EQ(rows[0].uploadedAt, stamp(1700000060));
  EXPECT_EQ(rows[1].address, "http://a.com/2.html");
  EXPECT_EQ(rows[1].title, "");
  // An upload of an address that was never recorded sets both times to the same clock value,
  // 1700000120.
  EXPECT_EQ(rows[1].collectedAt, rows[1].uploadedAt);
}

TEST(History, TextsAreBoundAndKeptByteForByte) {
  HistoryDb f;
  History h(f.path);
  // Quotes, a semicolon and a comment marker would break a statement built by string
  // concatenation, so the byte-exact round trip shows the texts are bound as parameters.
  const std::string title = G("它's \"引号\"; drop table conf; --");
  const std::string address = "http://a.com/x?id=1'--&q=%27";
  h.RecordCollected(address, title, G("文件,名.txt"));
  h.ForEach("", [&](const HistoryEntry& e) {
    EXPECT_EQ(e.address, address);
    EXPECT_EQ(e.title, title);
    EXPECT_EQ(e.fileName, G("文件,名.txt"));
  });
  // ForEachStored gives the title as stored, which is its UTF-8 form, while ForEach gives back the
  // bytes as they were recorded.
  h.ForEachStored("", [&](const HistoryEntry& e) { EXPECT_EQ(e.title, GbkToUtf8(title)); });
  EXPECT_EQ(h.Count(), 1);
}

// Links of UTF-8 pages reach the run as UTF-8 bytes, those of GBK pages as
// GBK: the same address in either form is one row.
TEST(History, AnAddressInGbkAndInUtf8IsOneRow) {
  HistoryDb f;
  History h(f.path);
  // The address is recorded in one encoding, and State and Count find it through the other.
  h.RecordCollected(G("http://a.com/新闻/1.html"), "", "");
  EXPECT_EQ(h.State("http://a.com/新闻/1.html"), HistoryState::kCollected);
  EXPECT_EQ(h.Count("http://a.com/新闻/"), 1);
  EXPECT_EQ(h.Count(G("http://a.com/新闻/")), 1);
}

TEST(History, ForgetByPrefixTakesThePrefixLiterally) {
  HistoryDb f;
  History h(f.path);
  for (const char* a : {"http://a.com/1", "http://a.com/2", "http://a.com.evil/1", "http://b.com/a%_b",
                        "http://b.com/aXYb", "HTTP://A.COM/3"})
    h.RecordCollected(a, "", "");
  EXPECT_EQ(h.Count("http://a.com/"), 2);
  EXPECT_EQ(h.Count("http://b.com/a%_"), 1);  // no LIKE wildcards
  // Exactly a.com/1 and a.com/2 go; the .evil host and the upper-case address stay, because
  // matching is by case-sensitive byte prefix.
  EXPECT_EQ(h.Forget("http://a.com/"), 2);
  EXPECT_FALSE(h.Seen("http://a.com/1"));
  EXPECT_TRUE(h.Seen("http://a.com.evil/1"));
  EXPECT_TRUE(h.Seen("HTTP://A.COM/3"));
  EXPECT_EQ(h.Forget("http://nothing/"), 0);
  // An empty prefix forgets all four remaining rows.
  EXPECT_EQ(h.Forget(""), 4);
  EXPECT_EQ(h.Count(), 0);
}

TEST(History, WhatARunDoesWithAnArticle) {
  using S = HistoryState;
  using D = ArticleDecision;
  // Each row holds the history state, whether the run skips seen articles, whether it uploads, and
  // the expected decision.
  struct Case {
    S state;
    bool skipSeen, uploads;
    D want;
  } const cases[] = {
      // Skipping off: the seed's behaviour, whatever the history says.
      {S::kNew, false, true, D::kCollect},
      {S::kCollected, false, true, D::kCollect},
      {S::kUploaded, false, false, D::kCollect},
      // Skipping on.
      {S::kNew, true, true, D::kCollect},
      {S::kNew, true, false, D::kCollect},
      {S::kCollected, true, true, D::kUploadAgain},
      {S::kCollected, true, false, D::kSkip},
      {S::kUploaded, true, true, D::kSkip},
      {S::kUploaded, true, false, D::kSkip},
      // A post in doubt is never posted again by itself.
      {S::kPosting, true, true, D::kUnconfirmed},
      {S::kPosting, true, false, D::kSkip},
      {S::kPosting, false, true, D::kCollect},
  };
  // The failure message prints the state number and both flags, to identify the failing row.
  for (const Case& c : cases)
    EXPECT_EQ(DecideArticle(c.state, c.skipSeen, c.uploads), c.want)
        << static_cast<int>(c.state) << c.skipSeen << c.uploads;
}

TEST(History, SiteOfAnAddress) {
  // HistorySiteOf keeps the scheme, host and port up to the first slash or question mark and ends
  // them with a slash; an input without :// or with an empty host comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com/news/list_{i}.html", "http://example.com/"},
      {"https://example.com:8080/a?b", "https://example.com:8080/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com?x=1", "http://example.com/"},
      {"example.com/news", "example.com/news"},
      {"http:///x", "http:///x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(HistorySiteOf(in), want) << in;
}

TEST(History, CsvHasAHeaderAndQuotesWhereNeeded) {
  HistoryDb f;
  History h(f.path);
  // A fixed clock gives every timestamp the same value.
  h.SetClock([] { return std::time_t{1700000000}; });
  h.RecordCollected("http://a.com/1", G("标题,一"), G("标题\"一\".txt"));
  h.RecordCollected("http://a.com/2", G("两\n行"), "");
  h.RecordUploaded("http://a.com/2");
  std::string t;
  // The formatted time is read back, so the expected CSV does not depend on the local time zone.
  h.ForEach("http://a.com/1", [&](const HistoryEntry& e) { t = e.collectedAt; });
  // Fields with a comma, quote or newline are quoted and their inner quotes doubled; rows end in
  // CRLF, and no upload time gives an empty field.
  EXPECT_EQ(HistoryCsv(h),
            "address,title,file_name,collected_at,uploaded_at\r\n"
            "http://a.com/1,\"标题,一\",\"标题\"\"一\"\".txt\"," + t + ",\r\n"
            "http://a.com/2,\"两\n行\",," + t + "," + t + "\r\n");
  // A prefix with no matches yields only the header line.
  EXPECT_EQ(HistoryCsv(h, "http://none/"), "address,title,file_name,collected_at,uploaded_at\r\n");
}

// A run records on its own connection while another reads and forgets.
TEST(History, TwoConnectionsOnTwoThreads) {
  HistoryDb f;
  // The table is created before the threads start, so neither connection has to add it while the
  // other runs.
  History(f.path).EnsureTable();
  constexpr int kRows = 40;
  std::thread writer([&] {
    History h(f.path);
    for (int i = 0; i < kRows; ++i) {
      h.RecordCollected("http://a.com/" + std::to_string(i), "t", "");
      h.RecordUploaded("http://a.com/" + std::to_string(i));
    }
  });
  History reader(f.path);
  long seen = 0;
  for (int i = 0; i < kRows; ++i) {
    // Counts taken while the writer runs may be any value up to kRows; forgetting an unmatched
    // prefix makes the reading connection write as well.
    seen = reader.Count("http://a.com/");
    reader.Forget("http://b.com/");
  }
  writer.join();
  EXPECT_LE(seen, kRows);
  EXPECT_EQ(reader.Count("http://a.com/"), kRows);
  // The last row ends uploaded, so the other thread's final write was kept.
  EXPECT_EQ(reader.State("http://a.com/39"), HistoryState::kUploaded);
}

TEST(History, PostingUploadedAndUnconfirmed) {
  HistoryDb f;
  History h(f.path);
  const std::string a = "http://a.com/1.html", b = "http://a.com/2.html", c = "http://b.com/3.html";
  for (const auto& u : {a, b, c}) h.RecordCollected(u, "t", "");
  // RecordPosting marks all three as being posted, which is the state of a post whose outcome is
  // not yet known.
  for (const auto& u : {a, b, c}) h.RecordPosting(u);
  EXPECT_EQ(h.State(a), HistoryState::kPosting);
  h.RecordUploaded(a);
  EXPECT_EQ(h.State(a), HistoryState::kUploaded);
  // ClearPosting returns b to kCollected, which leaves only c unconfirmed.
  h.ClearPosting(b);
  EXPECT_EQ(h.State(b), HistoryState::kCollected);
  EXPECT_EQ(h.CountUnconfirmed(), 1);
  std::vector<std::string> unconfirmed;
  h.ForEach("", [&](const HistoryEntry& e) {
    if (e.Unconfirmed()) unconfirmed.push_back(e.address);
  });
  EXPECT_EQ(unconfirmed, std::vector<std::string>{c});
  // RetryUnconfirmed clears the posting marks under a prefix and returns how many it cleared: none
  // under a.com, while b.com has c.
  EXPECT_EQ(h.RetryUnconfirmed("http://a.com/"), 0);
  EXPECT_EQ(h.RetryUnconfirmed("http://b.com/"), 1);
  EXPECT_EQ(h.State(c), HistoryState::kCollected);
  EXPECT_EQ(h.CountUnconfirmed(), 0);
}

// A file whose table was made before posts were recorded reads as ever and
// gains the column at the first record.
TEST(History, ATableWithoutThePostingColumnIsReadAndUpgraded) {
  HistoryDb f;
  sqlite3* db = nullptr;
  // Builds the older table layout by hand, without the posting column.
  ASSERT_EQ(sqlite3_open(f.path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE \"history\" (\"address\" TEXT NOT NULL, \"title\" TEXT, \"file_name\" TEXT, "
                         "\"collected_at\" TEXT, \"uploaded_at\" TEXT);"
                         "CREATE UNIQUE INDEX \"history_address\" ON \"history\" (\"address\");"
                         "INSERT INTO \"history\" VALUES ('http://a.com/1', 't', 'f.txt', '2024-01-01 00:00:00', NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    History h(f.path);
    EXPECT_EQ(h.State("http://a.com/1"), HistoryState::kCollected);
    EXPECT_EQ(h.CountUnconfirmed(), 0);
    // FileFromOtherAddress is true only when a row with that file name belongs to a different
    // address.
    EXPECT_TRUE(h.FileFromOtherAddress("f.txt", "http://a.com/2"));
    EXPECT_FALSE(h.FileFromOtherAddress("f.txt", "http://a.com/1"));
    EXPECT_FALSE(h.FileFromOtherAddress("g.txt", "http://a.com/2"));
  }
  History h(f.path);
  // This first posting record adds the posting column and then sets it.
  h.RecordPosting("http://a.com/1");
  EXPECT_EQ(h.State("http://a.com/1"), HistoryState::kPosting);
  EXPECT_EQ(h.CountUnconfirmed(), 1);
}

TEST(History, TheWriteCheckFindsADamagedTable) {
  HistoryDb f;
  {
    History h(f.path);
    h.EnsureTable();
    // CheckWritable passes on an empty table and again after ten rows.
    EXPECT_NO_THROW(h.CheckWritable());
    for (int i = 0; i < 10; ++i) h.RecordCollected("http://a.com/" + std::to_string(i), "t", "");
    EXPECT_NO_THROW(h.CheckWritable());
    EXPECT_EQ(h.Count(), 10);
  }
  // Junk over the index's root page.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // The root page number and the page size locate the index's root in the file at (root - 1) *
  // pageSize, since pages are numbered from 1.
  ASSERT_EQ(sqlite3_prepare_v2(db, "select rootpage from sqlite_master where name = 'history_address'", -1, &st,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const long root = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "pragma page_size", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const long pageSize = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  {
    std::FILE* file = std::fopen(f.path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, (root - 1) * pageSize, SEEK_SET);
    const std::string junk(static_cast<size_t>(pageSize), '\x5A');
    std::fwrite(junk.data(), 1, junk.size(), file);
    std::fclose(file);
  }
  History h(f.path);
  // A fresh History must find the overwritten index page in CheckWritable and throw DbError.
  EXPECT_THROW(h.CheckWritable(), DbError);
}

// The start check reads a few pages whatever the history's size: damage on
// the paths to the first and last row of the table or of the index is
// found there, before a run's first request.
TEST(History, TheWriteCheckFindsDamageAtTheEndsOfABigTable) {
  // Tree picks which b-tree is damaged and Page picks which of its pages.
  enum class Tree { kTable, kIndex };
  enum class Page { kRoot, kFirstLeaf, kLastLeaf };
  const struct {
    const char* name;
    Tree tree;
    Page page;
  } cases[] = {
      {"table root", Tree::kTable, Page::kRoot},        {"table first leaf", Tree::kTable, Page::kFirstLeaf},
      {"table last leaf", Tree::kTable, Page::kLastLeaf}, {"index root", Tree::kIndex, Page::kRoot},
      {"index first leaf", Tree::kIndex, Page::kFirstLeaf}, {"index last leaf", Tree::kIndex, Page::kLastLeaf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryDb f;
    {
      History h(f.path);
      h.EnsureTable();
      std::string sql = "BEGIN;";
      // 3000 rows of this length need more than one level, so the root is an interior page and the
      // first and last leaves differ; the assertion below checks this.
      for (int i = 0; i < 3000; ++i)
        sql += "INSERT INTO history (address, title) VALUES ('http://a.com/" + std::to_string(i) +
               "', 'a title of some length for the pages to fill');";
      // The rows are written through ExecSql in one transaction, not through History.
      ExecSql(f.path, sql + "COMMIT;");
      EXPECT_NO_THROW(h.CheckWritable());
    }
    long root = 0, pageSize = 0;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(f.path.c_str(), &db), SQLITE_OK);
      sqlite3_stmt* st = nullptr;
      const std::string name = c.tree == Tree::kTable ? "history" : "history_address";
      ASSERT_EQ(sqlite3_prepare_v2(db, ("select rootpage from sqlite_master where name = '" + name + "'").c_str(), -1,
                                   &st, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      root = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
      ASSERT_EQ(sqlite3_prepare_v2(db, "pragma page_size", -1, &st, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      pageSize = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
    std::string bytes = ReadFile(f.path);
    auto at = [&](long page, size_t off) {
      // Reads the byte at offset off of a 1-based page.
      return static_cast<unsigned char>(bytes[static_cast<size_t>((page - 1) * pageSize) + off]);
    };
    // Reads a big-endian four-byte integer, the form in which SQLite stores page numbers.
    auto u32 = [&](long page, size_t off) {
      return static_cast<long>(at(page, off)) << 24 | at(page, off + 1) << 16 | at(page, off + 2) << 8 |
             at(page, off + 3);
    };
    // Down the left-most or right-most children of the interior pages.
    long page = root;
    // 0x05 and 0x02 are the interior table and interior index page types of the SQLite file
    // format; with a leaf root, the first and last leaf would both be the root.
    ASSERT_TRUE(at(root, 0) == 0x05 || at(root, 0) == 0x02) << "a table of one level";
    while (c.page != Page::kRoot && (at(page, 0) == 0x05 || at(page, 0) == 0x02)) {
      // Offset 8 of an interior page header holds the right-most child; offsets 12-13 hold the
      // first cell pointer, and that cell starts with the left-most child's page number.
      if (c.page == Page::kLastLeaf) page = u32(page, 8);
      else page = u32(page, static_cast<size_t>(at(page, 12)) << 8 | at(page, 13));
    }
    // Only the chosen page is overwritten, and the rest of the file is written back unchanged.
    std::fill_n(bytes.begin() + (page - 1) * pageSize, pageSize, '\x5A');
    {
      std::FILE* file = std::fopen(f.path.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
    History h(f.path);
    // Each of the six cases must make CheckWritable throw.
    EXPECT_THROW(h.CheckWritable(), DbError);
  }
}

// Rows another tool wrote: empty times, an address in GBK bytes or stored as
// a blob. Every row is listed, and what the listing says of a row (a time:
// uploaded; "未确认"; else not uploaded) is what a run finds for its address.
TEST(History, EveryRowIsListedAsARunReadsIt) {
  HistoryDb f;
  History(f.path).EnsureTable();
  const std::string gbkAddress = "http://a.test/" + G("文章");
  struct Row {
    std::string address;
    bool blob;
    const char* uploaded;  // nullptr: NULL
    // Same convention as uploaded: an unbound parameter is NULL in SQLite, so nullptr leaves
    // posting_at NULL.
    const char* posting;
    HistoryState state;
  } rows[] = {
      {"http://a.test/1", false, "", nullptr, HistoryState::kCollected},
      {"http://a.test/2", false, nullptr, "", HistoryState::kCollected},
      {"http://a.test/3", false, "2024-01-01 00:00:00", nullptr, HistoryState::kUploaded},
      {"http://a.test/4", false, "", "2024-01-01 00:00:00", HistoryState::kPosting},
      {gbkAddress, false, nullptr, nullptr, HistoryState::kCollected},
      {"http://a.test/blob", true, "2024-01-01 00:00:00", nullptr, HistoryState::kUploaded},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.path.c_str(), &db), SQLITE_OK);
  for (const Row& r : rows) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "insert into history (address, title, file_name, collected_at, uploaded_at, "
                                 "posting_at) values (?1, 't', '', '2024-01-01 00:00:00', ?2, ?3)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    const int n = static_cast<int>(r.address.size());
    // The blob row stores the address bytes with blob type, so lookups must cope with a stored
    // type other than text.
    if (r.blob) sqlite3_bind_blob(st, 1, r.address.data(), n, SQLITE_TRANSIENT);
    else sqlite3_bind_text(st, 1, r.address.data(), n, SQLITE_TRANSIENT);
    if (r.uploaded) sqlite3_bind_text(st, 2, r.uploaded, -1, SQLITE_STATIC);
    if (r.posting) sqlite3_bind_text(st, 3, r.posting, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);

  History h(f.path);
  std::vector<HistoryEntry> listed;
  h.ForEach("", [&](const HistoryEntry& e) { listed.push_back(e); });
  // Every row is listed, the blob and GBK rows included.
  ASSERT_EQ(listed.size(), std::size(rows));
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(GbkToUtf8(rows[i].address));
    const HistoryEntry& e = listed[i];
    EXPECT_EQ(e.address, rows[i].address);
    // Reads each listed row the way the listing shows it: a non-empty upload time means uploaded,
    // else an unconfirmed post, else collected. So the empty times of rows 1 and 2 both count as
    // collected.
    const HistoryState shown = !e.uploadedAt.empty() ? HistoryState::kUploaded
                               : e.Unconfirmed()     ? HistoryState::kPosting
                                                     : HistoryState::kCollected;
    EXPECT_EQ(shown, rows[i].state);
    // State must agree with that reading for the same address.
    EXPECT_EQ(h.State(rows[i].address), rows[i].state);
  }
  // The listing's UTF-8 form of the GBK row, and the same rows by prefix.
  std::vector<std::string> stored;
  h.ForEachStored("http://a.test/", [&](const HistoryEntry& e) { stored.push_back(e.address); });
  EXPECT_EQ(stored.size(), std::size(rows));
  // Index 4 is the GBK row, which ForEachStored returns in UTF-8.
  EXPECT_EQ(stored[4], "http://a.test/文章");
  EXPECT_EQ(h.Count("http://a.test/b"), 1);
  // Only /4 has a non-empty posting time.
  EXPECT_EQ(h.CountUnconfirmed(), 1);
  // A run that skips and uploads posts the one with the empty time again.
  EXPECT_EQ(DecideArticle(h.State("http://a.test/1"), true, true), ArticleDecision::kUploadAgain);
  // Recorded again by a run, the blob row stays one row and keeps its upload.
  h.RecordCollected("http://a.test/blob", "t2", "");
  h.RecordCollected(gbkAddress, "t2", "");
  EXPECT_EQ(h.Count(), static_cast<long>(std::size(rows)));
  EXPECT_EQ(h.State("http://a.test/blob"), HistoryState::kUploaded);
  // ForgetAddress removes the one exact address given, found here through its GBK form, and
  // returns 1.
  EXPECT_EQ(h.ForgetAddress(gbkAddress), 1);
}
