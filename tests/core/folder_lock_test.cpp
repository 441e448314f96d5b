#include "shell/FolderLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"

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
  EXPECT_EQ(second.HolderPid(), static_cast<long>(getpid()));
  EXPECT_EQ(first.TryLock(), R::kLocked);  // taking it again is harmless
  first.Unlock();
  EXPECT_EQ(second.TryLock(), R::kLocked);
  EXPECT_TRUE(std::filesystem::exists(d.file(kFolderLockFileName)));
}

TEST(FolderLock, TheWaitingSideGetsTheLockWhenItIsReleased) {
  TempDir d;
  auto holder = std::make_unique<FolderLock>(d.path().string());
  ASSERT_EQ(holder->TryLock(), R::kLocked);
  std::atomic<int> waits{0};
  std::atomic<bool> waiting{false};
  std::thread releaser([&] {
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    holder.reset();  // closing the file releases the lock
  });
  FolderLock waiter(d.path().string());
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
  EXPECT_EQ(waiter.Lock(&cancel), R::kCancelled);
  stopper.join();
  EXPECT_FALSE(waiter.locked());
}

// The lock of a process that is killed goes with it.
TEST(FolderLock, AcrossProcessesAndAfterAKill) {
  TempDir d;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderLock lock(d.path().string());
    const char ok = lock.TryLock() == R::kLocked ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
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
  waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.TryLock(), R::kLocked);
}

TEST(FolderLock, AFolderThatCannotHoldTheFileIsAnError) {
  TempDir d;
  FolderLock lock(d.file("missing"));
  EXPECT_EQ(lock.TryLock(), R::kError);
  EXPECT_NE(lock.error().find("missing/moling.lock"), std::string::npos) << lock.error();
  EXPECT_EQ(lock.Lock(), R::kError);
}
