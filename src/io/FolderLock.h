#pragma once
// A lock on a working folder, so that two unattended collections never run
// in one folder at once: an flock on the file "moling.lock" in the folder.
// The lock lives with the open file, so it goes when the holder ends, also
// when it is killed. The file itself stays (removing it would let a third
// process lock a new file while the second still waits on the old one).
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace moling {

inline constexpr const char* kFolderLockFileName = "moling.lock";
// Held by the window program for as long as it runs in a folder: a second
// one started there finds it taken.
inline constexpr const char* kProgramLockFileName = ".moling-window.lock";

class FolderLock {
 public:
  enum class Result {
    kLocked,     // this object holds the lock
    kBusy,       // another holder has it (no-wait mode)
    kCancelled,  // *cancel became true while waiting
    kError,      // the lock file cannot be opened; error() says why
  };

  explicit FolderLock(std::string folder, std::string fileName = kFolderLockFileName);
  ~FolderLock();  // releases the lock
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock without waiting.
  Result TryLock();
  // Waits for the lock. onWait is called once if the lock is held
  // elsewhere; cancel, when given, is looked at every 100 ms.
  Result Lock(const std::atomic<bool>* cancel = nullptr, const std::function<void()>& onWait = {});
  void Unlock();

  bool locked() const { return locked_; }
  std::string path() const;
  // The process id the current holder wrote into the file, or 0 when
  // unknown (read by a process that found the lock busy).
  long HolderPid() const;
  const std::string& error() const { return error_; }

 private:
  bool Open();

  std::string folder_;
  std::string fileName_;
  int fd_ = -1;
  bool locked_ = false;
  std::string error_;
};

// The folder a collection works in: the one holding its database, or the
// current folder when the database's folder does not exist (a run without
// a database).
std::string RunFolderOf(const std::string& dbPath);

// The folder lock for a run of this process. Runs of one process in one
// folder share a hold, so that the window's documents may run side by side;
// a run elsewhere (another program) finds the folder taken. Null when it is
// taken or cannot be locked: busy then says who holds it ("moling-cli,
// 进程 1234", UTF-8; empty when the lock failed, with error set).
std::shared_ptr<FolderLock> HoldFolderForRun(const std::string& folder, std::string& busy, std::string& error);

}  // namespace moling
