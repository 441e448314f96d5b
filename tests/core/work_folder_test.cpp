// The working folder: which folder, the shipped database found beside the
// program, and the copy that never replaces a database already there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "io/WorkFolder.h"

using namespace testsupport;
namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;

// Each case shows the order in which the folder is chosen. A non-empty option wins, then a
// non-empty environment value, and otherwise the home folder passed as the third argument with
// moling-work appended. The last case shows that the result is normalized lexically:
// "/opt/a/../c/" becomes "/opt/c/" and keeps its trailing slash.
TEST(WorkFolder, OptionBeforeEnvironmentBeforeHome) {
  struct Case {
    Opt option, env;
    // The results are compared as strings, so a leftover ".." or a dropped trailing separator
    // counts as a difference.
    fs::path expected;
  } cases[] = {
      {"/opt/a", "/srv/b", "/opt/a"},
      {nullopt, "/srv/b", "/srv/b"},
      {"", "/srv/b", "/srv/b"},         // an empty value counts as not given
      {nullopt, "", "/home/u/moling-work"},
      {nullopt, nullopt, "/home/u/moling-work"},
      {"/opt/a/../c/", nullopt, "/opt/c/"},
  };
  for (const Case& c : cases) {
    // The streamed values name the failing case, and value_or("-") marks an input that was not
    // given.
    EXPECT_EQ(moling::WorkFolder(c.option, c.env, "/home/u").string(), c.expected.string())
        << c.option.value_or("-") << " " << c.env.value_or("-");
  }
}

TEST(WorkFolder, RelativeFolderIsTakenFromTheCurrentFolder) {
  // Whatever folder the test program runs in: it is read, never changed.
  EXPECT_EQ(moling::WorkFolder(Opt("w"), nullopt, "/home/u").string(), (fs::current_path() / "w").string());
  // A relative environment value is resolved against the current folder, the same way as a
  // relative option.
  EXPECT_EQ(moling::WorkFolder(nullopt, Opt("e/f"), "/home/u").string(), (fs::current_path() / "e/f").string());
}

// ShippedDatabase searches relative to the program's folder. An installed tree has
// ../share/moling/db1.mdb and a build has default/db1.mdb beside the program. When both exist, the
// build copy is the one returned.
TEST(WorkFolder, ShippedDatabaseInTheBuildTreeOrTheInstalledTree) {
  TempDir d;
  const fs::path bin = d.path() / "usr" / "bin";
  fs::create_directories(bin);
  // With neither file present, the result is empty rather than a path that does not exist.
  EXPECT_FALSE(moling::ShippedDatabase(bin).has_value());

  fs::create_directories(d.path() / "usr" / "share" / "moling");
  WriteFile((d.path() / "usr/share/moling/db1.mdb").string(), "installed");
  EXPECT_EQ(moling::ShippedDatabase(bin).value_or("").string(), (d.path() / "usr/share/moling/db1.mdb").string());

  // A build folder holds the program with default/db1.mdb beside it.
  fs::create_directories(bin / "default");
  WriteFile((bin / "default/db1.mdb").string(), "built");
  EXPECT_EQ(moling::ShippedDatabase(bin).value_or("").string(), (bin / "default/db1.mdb").string());
}

class WorkFolderPrepare : public ::testing::Test {
 protected:
  // Each test gets its own shipped file with known contents, so a copy can be recognized by
  // reading it back.
  WorkFolderPrepare() { WriteFile(shipped_.string(), "shipped database"); }
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }
  TempDir d_;
  // This is declared after d_, and members are initialized in declaration order, so the temporary
  // folder's path is ready here.
  fs::path shipped_ = d_.path() / "shipped.mdb";
};

TEST_F(WorkFolderPrepare, MakesTheFolderAndCopiesTheShippedDatabase) {
  const fs::path work = d_.path() / "a" / "b";
  // True reports that a copy was made, and the missing parent folders a and b are created too.
  EXPECT_TRUE(moling::PrepareWorkFolder(work, shipped_));
  EXPECT_EQ(ReadFile((work / "db1.mdb").string()), "shipped database");
  EXPECT_EQ(Names(work), std::vector<std::string>{"db1.mdb"});  // no temporary left
  // Started again: nothing to do.
  EXPECT_FALSE(moling::PrepareWorkFolder(work, shipped_));
}

TEST_F(WorkFolderPrepare, NeverReplacesADatabaseThere) {
  const fs::path work = d_.path() / "w";
  fs::create_directories(work);
  WriteFile((work / "db1.mdb").string(), "the user's words");
  EXPECT_FALSE(moling::PrepareWorkFolder(work, shipped_));
  EXPECT_EQ(ReadFile((work / "db1.mdb").string()), "the user's words");

  // A link to a database elsewhere, even a dangling one, is the user's too.
  const fs::path linked = d_.path() / "l";
  fs::create_directories(linked);
  // The link's target does not exist, so a check that followed the link would find no file. The
  // expected false shows that the link itself counts as a database already there.
  fs::create_symlink(d_.path() / "gone.mdb", linked / "db1.mdb");
  EXPECT_FALSE(moling::PrepareWorkFolder(linked, shipped_));
  EXPECT_TRUE(fs::is_symlink(linked / "db1.mdb"));
}

TEST_F(WorkFolderPrepare, WithoutAShippedDatabaseOnlyMakesTheFolder) {
  const fs::path work = d_.path() / "w";
  // With no shipped database the call returns false, yet it still creates the folder.
  EXPECT_FALSE(moling::PrepareWorkFolder(work, nullopt));
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(Names(work).empty());
}

TEST_F(WorkFolderPrepare, FailuresNameThePathAndLeaveNoPartialDatabase) {
  const fs::path file = d_.path() / "plain";
  WriteFile(file.string(), "x");
  try {
    // An existing regular file cannot become the folder, and the error message must contain its
    // path.
    moling::PrepareWorkFolder(file, shipped_);
    FAIL() << "a file is no working folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }

  const fs::path work = d_.path() / "w";
  // A shipped path that does not exist throws. Names needs the folder to exist, so the folder is
  // made but must hold nothing afterwards.
  EXPECT_THROW(moling::PrepareWorkFolder(work, d_.path() / "missing.mdb"), std::runtime_error);
  EXPECT_TRUE(Names(work).empty());

  if (geteuid() != 0) {  // root writes into read-only folders
    const fs::path locked = d_.path() / "locked";
    fs::create_directories(locked);
    // Read and execute without write lets the folder be listed but not written, so the copy fails.
    // Write permission is given back before the folder is listed.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(moling::PrepareWorkFolder(locked, shipped_), std::runtime_error);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(Names(locked).empty());
  }
}

// Every --workdir option is removed from the vector in place, and the value of the last one is
// returned. Both the separate form and the = form are taken, and nothing after "--" is touched.
TEST(WorkFolder, TakesTheWorkdirOptionOutOfTheArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    Opt value;
    Args rest;
  } cases[] = {
      {{"--workdir", "/w", "spin", "a.txt"}, "/w", {"spin", "a.txt"}},
      {{"spin", "--workdir=/w", "a.txt"}, "/w", {"spin", "a.txt"}},
      {{"--workdir", "/a", "words", "--workdir", "/b"}, "/b", {"words"}},  // the last one counts
      {{"spin", "--", "--workdir", "/w"}, nullopt, {"spin", "--", "--workdir", "/w"}},
      {{"spin", "a.txt"}, nullopt, {"spin", "a.txt"}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(moling::TakeWorkdirOption(c.args), c.value);
    EXPECT_EQ(c.args, c.rest);
  }
  // A missing value throws invalid_argument, whether the option is last, empty after =, or
  // followed by an empty argument.
  for (Args bad : {Args{"spin", "--workdir"}, Args{"--workdir="}, Args{"--workdir", ""}}) {
    EXPECT_THROW(moling::TakeWorkdirOption(bad), std::invalid_argument) << bad.back();
  }
}
