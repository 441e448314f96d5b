// moling-cli history, run as its own process on a copy of the default
// database with a few records made through the core.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliProcess.h"
#include "TestSupport.h"
#include "database/History.h"
#include "text/Gbk.h"

using namespace testsupport;
namespace fs = std::filesystem;

// A working folder set in the caller's shell must not change which db1.mdb
// the tests' commands find.
static const bool kNoWorkdirFromShell = (unsetenv("MOLING_WORKDIR"), true);

namespace {

using clitest::Result;

// Runs moling-cli with dir as its working folder, where db1.mdb is found.
Result Cli(const std::vector<std::string>& args, const fs::path& dir) { return clitest::Run(args, dir); }

// Fixed start time; records are spaced 60 seconds from it so expected times are exact.
constexpr std::time_t kT0 = 1700000000;

// Formats in local time, as the expected history output is written, so the comparisons hold in any
// time zone.
std::string Stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The working folder of a user: the default database with three records
// of two sites, the second uploaded.
struct Folder {
  TempDir dir;
  std::string db = dir.file("db1.mdb");
  Folder() {
    // Each test gets its own copy of the default database, so changes never reach the shared file.
    fs::copy_file(MOLING_DEFAULT_DB, db);
    moling::History h(db);
    std::time_t now = kT0;
    // The clock captures now by reference, so advancing it gives the records kT0, kT0 + 60 and kT0
    // + 120; the upload is recorded while now is kT0 + 60, so both times of the second record
    // match.
    h.SetClock([&] { return now; });
    h.RecordCollected("http://a.com/1.html", G("第一篇"), G("第一篇.txt"));
    now += 60;
    // A title with a comma and quotes tests CSV quoting in export; its file name stays empty.
    h.RecordCollected("http://a.com/2.html", G("第二篇, \"引\""), "");
    h.RecordUploaded("http://a.com/2.html");
    now += 60;
    h.RecordCollected("http://b.com/x.html", G("别站"), "");
  }
  // Opens a new History each time, so it counts what the CLI process left in the file.
  long Count() { return moling::History(db).Count(); }
};

}  // namespace

TEST(HistoryCli, ListPrintsOneLinePerArticleOldestFirst) {
  Folder f;
  const Result all = Cli({"history", "list"}, f.dir.path());
  ASSERT_EQ(all.code, 0) << all.err;
  // Tab-separated: collected time, uploaded time or "-", address, title, file name; the count goes
  // to standard error.
  EXPECT_EQ(all.out, Stamp(kT0) + "\t-\thttp://a.com/1.html\t第一篇\t第一篇.txt\n" +
                         Stamp(kT0 + 60) + "\t" + Stamp(kT0 + 60) + "\thttp://a.com/2.html\t第二篇, \"引\"\t\n" +
                         Stamp(kT0 + 120) + "\t-\thttp://b.com/x.html\t别站\t\n");
  EXPECT_EQ(all.err, "3 records\n");

  // With a list address, --site selects by its site root, so only the b.com record is listed.
  const Result site = Cli({"history", "list", "--site", "http://b.com/news/list_{i}.html"}, f.dir.path());
  ASSERT_EQ(site.code, 0) << site.err;
  EXPECT_EQ(site.out, Stamp(kT0 + 120) + "\t-\thttp://b.com/x.html\t别站\t\n");
  // A plain argument is an address prefix: only 1.html matches, and one record is reported in the
  // singular.
  const Result prefix = Cli({"history", "list", "http://a.com/1"}, f.dir.path());
  EXPECT_EQ(prefix.err, "1 record\n");
}

TEST(HistoryCli, ExportWritesCsvInUtf8WithAHeader) {
  Folder f;
  // Header first, CRLF after each row, empty fields for missing values, and the comma title quoted
  // with its quotes doubled.
  const std::string want = "address,title,file_name,collected_at,uploaded_at\r\n"
                           "http://a.com/1.html,第一篇,第一篇.txt," + Stamp(kT0) + ",\r\n"
                           "http://a.com/2.html,\"第二篇, \"\"引\"\"\",," + Stamp(kT0 + 60) + "," +
                           Stamp(kT0 + 60) + "\r\n"
                           "http://b.com/x.html,别站,," + Stamp(kT0 + 120) + ",\r\n";
  const Result out = Cli({"history", "export"}, f.dir.path());
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out, want);
  // --bom puts the UTF-8 byte order mark before the same CSV; -o writes it to a file in the
  // folder.
  ASSERT_EQ(Cli({"history", "export", "--bom", "-o", "h.csv", "--db", f.db}, f.dir.path()).code, 0);
  EXPECT_EQ(ReadFile(f.dir.file("h.csv")), "\xEF\xBB\xBF" + want);
}

TEST(HistoryCli, ForgetNeedsYesAndTakesOnlyWhatWasAsked) {
  Folder f;
  // Without --yes, forget only reports what it would remove and exits 2; the count shows nothing
  // was removed.
  const Result ask = Cli({"history", "forget", "--site", "http://a.com/list.html"}, f.dir.path());
  EXPECT_EQ(ask.code, 2);
  EXPECT_NE(ask.err.find("would remove 2 records (http://a.com/); add --yes"), std::string::npos) << ask.err;
  EXPECT_EQ(f.Count(), 3);

  const Result site = Cli({"history", "forget", "--yes", "--site", "http://a.com/list.html"}, f.dir.path());
  ASSERT_EQ(site.code, 0) << site.err;
  EXPECT_EQ(site.out, "forgot 2 records (http://a.com/)\n");
  EXPECT_EQ(f.Count(), 1);

  const Result all = Cli({"history", "forget", "--all", "--yes"}, f.dir.path());
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "forgot 1 record (all addresses)\n");
  EXPECT_EQ(f.Count(), 0);
}

TEST(HistoryCli, BadCommandLines) {
  Folder f;
  // Each is a usage error: no or unknown subcommand, forget without a target, --all with an
  // address, an empty address, options list does not take, two addresses, or --site without a
  // scheme.
  const std::vector<std::vector<std::string>> cases = {
      {"history"},
      {"history", "show"},
      {"history", "forget", "--yes"},
      {"history", "forget", "--yes", "--all", "http://a.com/"},
      {"history", "forget", "--yes", ""},
      {"history", "list", "--yes"},
      {"history", "list", "-o", "x.csv"},
      {"history", "list", "a", "b"},
      {"history", "list", "--site", "a.com"},
  };
  for (const auto& args : cases) {
    const Result r = Cli(args, f.dir.path());
    EXPECT_EQ(r.code, 2) << args.back() << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'moling-cli history --help'"), std::string::npos) << r.err;
  }
  // None of the refused command lines removed a record.
  EXPECT_EQ(f.Count(), 3);
  const Result help = Cli({"history", "--help"}, f.dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("moling-cli history forget --yes"), std::string::npos);
}

// Reading a database without the table changes nothing; the file is never
// made.
TEST(HistoryCli, ADatabaseWithoutHistoryAndAMissingOne) {
  TempDir d;
  fs::copy_file(MOLING_DEFAULT_DB, d.file("db1.mdb"));
  const std::string before = ReadFile(d.file("db1.mdb"));
  const Result list = Cli({"history", "list"}, d.path());
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "0 records\n");
  EXPECT_EQ(Cli({"history", "forget", "--all", "--yes"}, d.path()).out, "forgot 0 records (all addresses)\n");
  EXPECT_EQ(Cli({"history", "export"}, d.path()).out, "address,title,file_name,collected_at,uploaded_at\r\n");
  // Listing, forgetting all and exporting on the copy without the table leave its bytes unchanged.
  EXPECT_EQ(ReadFile(d.file("db1.mdb")), before);

  // A --db naming a missing file fails with status 1 and a database error, and the file is not
  // created.
  const Result missing = Cli({"history", "list", "--db", "none.mdb"}, d.path());
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("database:"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(d.file("none.mdb")));
}
