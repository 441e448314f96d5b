// Inputs that used to hang moling-cli or be taken as they came: FIFOs and
// devices in place of files, a command stuck in a read when Ctrl-C or
// SIGTERM comes, a password file others can read, the partial results a
// killed spin left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CliProcess.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

static const bool kNoWorkdirFromShell = (unsetenv("MOLING_WORKDIR"), true);

namespace {

using clitest::Result;

// Waits for pid as clitest::Wait does; a process still running after limit
// is killed and reported (a hang guard, not a measure of speed).
Result WaitAtMost(pid_t pid, const fs::path& dir, std::chrono::seconds limit, const std::string& tag = "cli") {
  if (pid <= 0) {
    ADD_FAILURE() << "moling-cli could not be started";
    return {};
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "still running after " << limit.count() << " s: killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile((dir / ("." + tag + ".out")).string());
  r.err = ReadFile((dir / ("." + tag + ".err")).string());
  return r;
}

constexpr std::chrono::seconds kHangGuard{30};

}  // namespace

// Rule files and databases are opened only when they are regular files: a
// FIFO or a device is refused at once with what it is.
TEST(BadInputCli, FifosAndDevicesAreRefusedNotWaitedOn) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  ASSERT_EQ(mkfifo(d.file("fifo.ini").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(d.file("fifo.mdb").c_str(), 0600), 0);
  // Rules that would reach the database before any request.
  WriteFile(d.file("spin.ini"), "SourceUrl = http://127.0.0.1:9/\nSpinAfterCollect = 1\n");
  const struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"collect", "fifo.ini"}, "cannot read fifo.ini: not a regular file (a FIFO)"},
      {{"collect", "--test", "fifo.ini"}, "cannot read fifo.ini: not a regular file (a FIFO)"},
      {{"collect", "/dev/zero"}, "cannot read /dev/zero: not a regular file (a device)"},
      {{"collect", "--db", "fifo.mdb", "spin.ini"}, "fifo.mdb: is a FIFO, not a database file"},
      {{"history", "list", "--db", "fifo.mdb"}, "fifo.mdb: is a FIFO, not a database file"},
      {{"history", "list", "--db", "/dev/zero"}, "/dev/zero: is a device or other special file, not a database file"},
      {{"spin", "--db", "fifo.mdb"}, "fifo.mdb: is a FIFO, not a database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = WaitAtMost(clitest::Spawn(c.args, d.path(), std::string("x")), d.path(), kHangGuard);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// SIGTERM and Ctrl-C end a command even where it never looks at the stop
// (here a rule set read from a standard input that never ends), with 130.
TEST(BadInputCli, ASignalEndsACommandStuckInARead) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir d;
    MakeDb(d.file("db1.mdb"), {});
    WriteFile(d.file("first.ini"), "SourceUrl = http://\n");  // refused at once; the next one is read
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // The pipe's read end is its standard input; it never holds the write end.
    const pid_t pid = clitest::SpawnIn({"collect", "first.ini", "-"}, d.path(), "", ".cli.out", ".cli.err", in[0], in[1]);
    ASSERT_GT(pid, 0);
    close(in[0]);
    // "[规则] -" says the second rule set is being read.
    for (int i = 0; i < 1000 && ReadFile(d.file(".cli.err")).find("] -\n") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(ReadFile(d.file(".cli.err")).find("] -\n"), std::string::npos);
    kill(pid, sig);
    const Result r = WaitAtMost(pid, d.path(), kHangGuard);
    close(in[1]);
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  }
}

// The WordPress password file is refused, with the fix, when others may
// read it; a login is not even tried.
TEST(BadInputCli, UploadRefusesAPasswordFileOthersCanRead) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  unsetenv("MOLING_WP_PASSWORD");
  const std::string file = d.file("wordpress-passwords");
  WriteFile(file, "http://127.0.0.1:9\ted\tpw\n");
  chmod(file.c_str(), 0644);
  const Result r = WaitAtMost(
      clitest::Spawn({"upload", "--wordpress-url", "http://127.0.0.1:9", "--wordpress-user", "ed", "--title", "t"},
                     d.path(), std::string("text")),
      d.path(), kHangGuard);
  EXPECT_EQ(r.code, 1);
  // Named as the program found it, beside the database of the folder.
  EXPECT_NE(r.err.find("让别人也能读写, 不予使用: 请执行 chmod 600 wordpress-passwords"), std::string::npos) << r.err;
}

// A spin killed while writing left NAME.moling-PID.part; the next spin into
// that folder removes it, and only the parts whose writer is gone.
TEST(BadInputCli, SpinRemovesThePartsOfAKilledSpin) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {{"今天", "今日"}});
  WriteFile(d.file("a.txt"), G("今天"));
  fs::create_directory(d.path() / "out");
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string stale = d.file("out/b.txt.moling-" + std::to_string(gone) + ".part");
  const std::string live = d.file("out/c.txt.moling-" + std::to_string(getpid()) + ".part");
  const std::string mine = d.file("out/notes.part");  // not one of ours
  for (const std::string& f : {stale, live, mine}) WriteFile(f, "half");
  const Result r = WaitAtMost(clitest::Spawn({"spin", "-o", "out", "a.txt"}, d.path()), d.path(), kHangGuard);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(d.file("out/a.txt")), G("今日"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(mine));
  // Nothing of its own left behind.
  int parts = 0;
  for (const auto& e : fs::directory_iterator(d.path() / "out")) parts += e.path().extension() == ".part";
  EXPECT_EQ(parts, 2);
}
