/*
 * Takes an exclusive flock on a lock file inside a folder, opening the file lazily and keeping its
 * descriptor until destruction. TryLock opens, locks without waiting and writes the holder's
 * process id into the file; Lock polls TryLock; HolderPid reads that id back through its own
 * descriptor. HoldFolderForRun keeps one process-wide map from canonical folder to a weak hold, so
 * runs of this process share a FolderLock while another process meets kBusy.
 */
#include "io/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace moling {

FolderLock::FolderLock(std::string folder, std::string fileName)
    : folder_(std::move(folder)), fileName_(std::move(fileName)) {}

// The descriptor survives Unlock, so a later TryLock reuses it; it is closed only here.
FolderLock::~FolderLock() {
  Unlock();
  if (fd_ >= 0) close(fd_);
}

std::string FolderLock::path() const {
  if (folder_.empty()) return fileName_;
  // A slash is added only when the folder lacks one, so "run" and "run/" both give
  // "run/moling.lock".
  return folder_ + (folder_.back() == '/' ? "" : "/") + fileName_;
}

bool FolderLock::Open() {
  if (fd_ >= 0) return true;
  // O_CREAT without O_TRUNC leaves an existing file, and the pid its holder wrote, untouched until
  // the lock is won.
  fd_ = open(path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = "cannot open " + path() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

FolderLock::Result FolderLock::TryLock() {
  if (locked_) return Result::kLocked;
  error_.clear();
  if (!Open()) return Result::kError;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // EINTR counts as busy, so Lock simply tries again.
    if (errno == EWOULDBLOCK || errno == EINTR) return Result::kBusy;
    error_ = "cannot lock " + path() + ": " + std::strerror(errno);
    return Result::kError;
  }
  locked_ = true;
  // The holder's id, for the message of a run that finds the folder busy.
  const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
  // Truncating first keeps a shorter pid from leaving digits of an earlier, longer one behind; a
  // failed write only costs the busy message its pid.
  if (ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = pwrite(fd_, pid.data(), pid.size(), 0);
  }
  return Result::kLocked;
}

FolderLock::Result FolderLock::Lock(const std::atomic<bool>* cancel, const std::function<void()>& onWait) {
  bool told = false;
  for (;;) {
    const Result r = TryLock();
    if (r != Result::kBusy) return r;
    if (!told && onWait) onWait();
    told = true;
    // Polled rather than blocking in flock, so that a stop request is seen.
    if (cancel && cancel->load()) return Result::kCancelled;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (cancel && cancel->load()) return Result::kCancelled;
  }
}

void FolderLock::Unlock() {
  if (!locked_) return;
  flock(fd_, LOCK_UN);
  locked_ = false;
}

// Works without Open or the lock; an empty file, or text strtol cannot read as a number, gives 0.
long FolderLock::HolderPid() const {
  const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32] = {};
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  return std::strtol(buf, nullptr, 10);
}

std::string RunFolderOf(const std::string& dbPath) {
  std::string folder = std::filesystem::path(dbPath).parent_path().string();
  std::error_code noFolder;
  if (folder.empty() || !std::filesystem::is_directory(folder, noFolder)) folder = ".";
  return folder;
}

namespace {

// The program a process runs, as the system names it; empty when unknown.
std::string ProgramOf(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  // The command line's fetching half runs under a name of its own.
  if (name.rfind("moling-cli", 0) == 0) return "moling-cli";
  return name;
}

}  // namespace

std::shared_ptr<FolderLock> HoldFolderForRun(const std::string& folder, std::string& busy, std::string& error) {
  static std::mutex m;
  static std::map<std::string, std::weak_ptr<FolderLock>> held;
  busy.clear();
  error.clear();
  std::error_code ec;
  // So that different spellings of one folder find one entry.
  const std::string key = std::filesystem::weakly_canonical(folder, ec).string();
  std::lock_guard lock(m);
  if (auto it = held.find(key); it != held.end()) {
    // A live hold is handed back: a second FolderLock would open its own descriptor, and flock
    // refuses that even within this process.
    if (std::shared_ptr<FolderLock> hold = it->second.lock()) return hold;
    // An expired entry means every earlier run dropped its hold, so the folder is locked afresh.
    held.erase(it);
  }
  auto hold = std::make_shared<FolderLock>(folder);
  switch (hold->TryLock()) {
    case FolderLock::Result::kLocked:
      held[key] = hold;
      return hold;
    case FolderLock::Result::kBusy: {
      const long pid = hold->HolderPid();
      const std::string program = pid > 0 ? ProgramOf(pid) : std::string();
      // A pid of 1234 whose program is moling-cli gives "moling-cli, 进程 1234"; an unreadable
      // program name gives "进程 1234".
      busy = pid <= 0 ? "另一个程序" : (program.empty() ? "" : program + ", ") + "进程 " + std::to_string(pid);
      return nullptr;
    }
    default:
      // Only kError reaches here, as TryLock returns nothing else.
      error = hold->error();
      return nullptr;
  }
}

}  // namespace moling
