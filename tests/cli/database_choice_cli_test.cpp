// Every command that uses a database finds it the one way: --db, else the
// working folder of --workdir or $MOLING_WORKDIR, else db1.mdb of the current
// folder; --db and --workdir before or after the command name alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliProcess.h"
#include "TestSupport.h"
#include "database/History.h"

using namespace testsupport;
namespace fs = std::filesystem;

// A working folder set in the caller's shell must not change which db1.mdb
// the tests' commands find.
static const bool kNoWorkdirFromShell = (unsetenv("MOLING_WORKDIR"), true);

namespace {

using clitest::Result;
using clitest::ScopedEnv;

// Three folders, each with a db1.mdb telling itself apart: as many word
// pairs as its number, and one collected address naming it. The commands
// run in "here".
struct Folders {
  TempDir dir;
  const fs::path here = dir.path() / "here", work = dir.path() / "work", other = dir.path() / "other";
  Folders() {
    int n = 0;
    for (const fs::path& f : {here, work, other}) {
      fs::create_directories(f);
      std::vector<std::pair<std::string, std::string>> words;
      for (const char* w : {"一一", "二二", "三三"})
        if (words.size() <= static_cast<size_t>(n)) words.push_back({w, "甲乙"});
      ++n;
      MakeDb((f / "db1.mdb").string(), words);
      moling::History((f / "db1.mdb").string()).RecordCollected("http://" + f.filename().string() + ".test/1.html", "t", "");
    }
    WriteFile((here / "empty.ini").string(), "SourceUrl =\n");  // refused at once, after the lock is taken
  }
  // Which folder's database the command used.
  std::string Used(const std::string& command, const Result& r) const {
    if (command == "words") return r.out == "1\n" ? "here" : r.out == "2\n" ? "work" : r.out == "3\n" ? "other" : "?" + r.out;
    if (command == "history") {
      for (const char* f : {"here", "work", "other"})
        if (r.out.find(std::string("http://") + f + ".test/") != std::string::npos) return f;
      return "?" + r.out;
    }
    // collect: its lock beside the database.
    std::string used = "?";
    for (const fs::path& f : {here, work, other})
      if (fs::exists(f / "moling.lock")) used = f.filename().string();
    return used;
  }
};

}  // namespace

TEST(DatabaseChoice, EveryCommandBeforeAndAfterItsName) {
  Folders f;
  const std::string otherDb = (f.other / "db1.mdb").string(), work = f.work.string();
  const struct Command {
    std::string name;
    std::vector<std::string> args;  // after its name
    int code;
  } commands[] = {
      {"words", {"count"}, 0},
      {"history", {"list"}, 0},
      {"collect", {"--no-status", "empty.ini"}, 1},
  };
  const struct Case {
    std::vector<std::string> before, after;
    std::optional<std::string> env;  // $MOLING_WORKDIR
    const char* used;
  } cases[] = {
      {{}, {}, std::nullopt, "here"},
      {{"--db", otherDb}, {}, std::nullopt, "other"},
      {{"--db=" + otherDb}, {}, std::nullopt, "other"},
      {{}, {"--db", otherDb}, std::nullopt, "other"},
      {{"--workdir", work}, {}, std::nullopt, "work"},
      {{}, {"--workdir=" + work}, std::nullopt, "work"},
      {{}, {}, work, "work"},
      {{"--workdir", "../other"}, {}, work, "other"},  // the option before the variable
      {{"--workdir", work, "--db", otherDb}, {}, std::nullopt, "other"},
      {{"--db", otherDb, "--workdir", work}, {}, std::nullopt, "other"},
      {{"--db", (f.here / "db1.mdb").string()}, {"--db", otherDb}, std::nullopt, "other"},  // the last one given
  };
  for (const Command& command : commands) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.before;
      args.push_back(command.name);
      args.insert(args.end(), command.args.begin(), command.args.end());
      args.insert(args.end(), c.after.begin(), c.after.end());
      std::string shown;
      for (const std::string& a : args) shown += a + " ";
      SCOPED_TRACE(shown + (c.env ? "with MOLING_WORKDIR" : ""));
      for (const fs::path& folder : {f.here, f.work, f.other}) fs::remove(folder / "moling.lock");
      ScopedEnv env("MOLING_WORKDIR", c.env);
      const Result r = clitest::Run(args, f.here);
      EXPECT_EQ(r.code, command.code) << r.err;
      EXPECT_EQ(f.Used(command.name, r), c.used) << r.err;
    }
  }
}

// A working folder without a database: history says so and makes no file,
// as words does, instead of reading another folder's.
TEST(DatabaseChoice, AWorkingFolderWithoutADatabaseIsAnError) {
  Folders f;
  const fs::path none = f.dir.path() / "none";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--workdir", none.string(), "history", "list"},
        std::vector<std::string>{"history", "list", "--workdir", none.string()},
        std::vector<std::string>{"--workdir", none.string(), "words", "count"}}) {
    const Result r = clitest::Run(args, f.here);
    EXPECT_EQ(r.code, 1) << args[2];
    EXPECT_NE(r.err.find("database"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists(none));
}

TEST(DatabaseChoice, BadOptionsBeforeTheCommand) {
  Folders f;
  const struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--db"}, "option --db needs a value"},
      {{"--db", f.work.string() + "/db1.mdb", "format", "--br"}, "moling-cli format: unknown option --db"},
      {{"--db", f.work.string() + "/db1.mdb", "--bogus", "words", "count"}, "unknown command '--bogus'"},
  };
  for (const Case& c : cases) {
    const Result r = clitest::Run(c.args, f.here);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}
