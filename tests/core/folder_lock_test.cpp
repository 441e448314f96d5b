/*
 * Tests FolderLock, which takes an exclusive lock on a file of a fixed name inside a folder, and
 * RemoveStaleTempFiles, which deletes leftover temp files whose writer process has exited. TryLock
 * tries once. Lock waits, and it accepts a cancel flag and a callback. The tests drive the other
 * side from a second thread or a forked process and check the kLocked, kBusy, kCancelled and
 * kError results. When the lock is busy, HolderPid reports the pid of the side that holds it.
 */
#include "io/FolderLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "io/StaleTempFiles.h"

using namespace moling;
using testsupport::TempDir;
using R = FolderLock::Result;

// flock locks belong to the open file, so two objects of one process
// exclude each other just as two processes do.
TEST(FolderLock, OneHolderAtATime) {
  TempDir d;
  FolderLock first(d.path().string()), second(d.path().string());
  ASSERT_EQ(first.TryLock(), R::kLocked) << first.error();
  EXPECT_TRUE(first.locked());
  EXPECT_EQ(second.TryLock(), R::kBusy);
  EXPECT_FALSE(second.locked());
  // Even within one process, the busy side reads back the holder's pid, which here is this test
  // process's own.
  EXPECT_EQ(second.HolderPid(), static_cast<long>(getpid()));
  EXPECT_EQ(first.TryLock(), R::kLocked);  // taking it again is harmless
  first.Unlock();
  EXPECT_EQ(second.TryLock(), R::kLocked);
  // The lock lives in a file of that fixed name inside the locked folder itself.
  EXPECT_TRUE(std::filesystem::exists(d.file(kFolderLockFileName)));
}

TEST(FolderLock, TheWaitingSideGetsTheLockWhenItIsReleased) {
  TempDir d;
  auto holder = std::make_unique<FolderLock>(d.path().string());
  ASSERT_EQ(holder->TryLock(), R::kLocked);
  // waits counts calls of Lock's second argument, and the test expects exactly one call for this
  // whole wait.
  std::atomic<int> waits{0};
  std::atomic<bool> waiting{false};
  std::thread releaser([&] {
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    holder.reset();  // closing the file releases the lock
  });
  FolderLock waiter(d.path().string());
  // With no cancel flag, Lock here returns only after holder's file has been closed.
  const R r = waiter.Lock(nullptr, [&] {
    ++waits;
    waiting = true;
  });
  releaser.join();
  EXPECT_EQ(r, R::kLocked);
  EXPECT_EQ(waits, 1);
}

TEST(FolderLock, WaitingEndsOnTheCancelFlag) {
  TempDir d;
  FolderLock holder(d.path().string());
  ASSERT_EQ(holder.TryLock(), R::kLocked);
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  FolderLock waiter(d.path().string());
  // Lock sees the flag set about 200 ms in and returns kCancelled without taking the lock.
  EXPECT_EQ(waiter.Lock(&cancel), R::kCancelled);
  stopper.join();
  EXPECT_FALSE(waiter.locked());
}

// The lock of a process that is killed goes with it.
TEST(FolderLock, AcrossProcessesAndAfterAKill) {
  TempDir d;
  // The pipe makes the parent wait until the child reports whether it took the lock, so the busy
  // check cannot run before the child locks.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderLock lock(d.path().string());
    const char ok = lock.TryLock() == R::kLocked ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // pause keeps the child, and with it the lock, alive until the SIGKILL below.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  FolderLock mine(d.path().string());
  EXPECT_EQ(mine.TryLock(), R::kBusy);
  EXPECT_EQ(mine.HolderPid(), static_cast<long>(child));
  kill(child, SIGKILL);
  // Reaping the child first ensures its files are closed, so the lock is free before the retry.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.TryLock(), R::kLocked);
}

TEST(FolderLock, AFolderThatCannotHoldTheFileIsAnError) {
  TempDir d;
  // The folder does not exist, so no lock file can be opened in it; the error text names the full
  // lock file path.
  FolderLock lock(d.file("missing"));
  EXPECT_EQ(lock.TryLock(), R::kError);
  EXPECT_NE(lock.error().find("missing/moling.lock"), std::string::npos) << lock.error();
  // Lock returns kError at once instead of waiting.
  EXPECT_EQ(lock.Lock(), R::kError);
}

// Files written aside by a run that was killed go once their writer is gone;
// those of a live process and every other file stay.
TEST(StaleTempFiles, OnlyThoseOfAProcessThatIsGoneAreRemoved) {
  testsupport::TempDir dir;
  // A child that has exited and been reaped gives a pid with no running process; the test's parent
  // gives a pid that is alive.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child), alive = std::to_string(getppid());
  // Three stale names, all with the dead pid: two of the .moling-new-<pid>-<n>.tmp form and one of
  // the .db1.mdb.wordcache.<pid>.<suffix> form.
  const std::vector<std::string> stale = {".moling-new-" + gone + "-0.tmp", ".moling-new-" + gone + "-17.tmp",
                                          ".db1.mdb.wordcache." + gone + ".a1B2c3"};
  // Kept: the same forms with the live pid, a name from ArticleTempFileName, the cache name
  // without a pid, a non-numeric pid, a wrong extension and a name without the leading dot.
  const std::vector<std::string> kept = {".moling-new-" + alive + "-0.tmp",
                                         moling::ArticleTempFileName(3),
                                         ".db1.mdb.wordcache." + alive + ".a1B2c3",
                                         ".db1.mdb.wordcache",
                                         ".moling-new-x-0.tmp",
                                         ".moling-new-" + gone + "-0.txt",
                                         "moling-new-" + gone + "-0.tmp",
                                         "a.txt"};
  for (const auto& n : stale) testsupport::WriteFile(dir.file(n), "x");
  for (const auto& n : kept) testsupport::WriteFile(dir.file(n), "x");
  // The return value counts the removed files, 3 here.
  EXPECT_EQ(moling::RemoveStaleTempFiles(dir.path()), 3);
  for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(dir.file(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(n))) << n;
}
