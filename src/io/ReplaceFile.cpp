/*
 * Writes a file so that an existing one is swapped whole. A missing file is created exclusively
 * and written directly; an existing one gets a temporary sibling that takes its mode and is
 * renamed over it. When no sibling can be made, locked chooses between failing and truncating in
 * place.
 */
#include "io/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace moling {

namespace {

bool WriteAll(int fd, std::string_view data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

// Writes and closes; false when either fails.
bool WriteAndClose(int fd, std::string_view data) {
  bool ok = WriteAll(fd, data);
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, WhenFolderLocked locked) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  fs::path target = path;
  // Resolving a link makes the rename replace the file it points at rather than the link.
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }

  // O_EXCL makes the existence check and the creation one step; EEXIST sends the write down the
  // replacing path.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const bool ok = WriteAndClose(fd, bytes);
    if (!ok) ::unlink(target.c_str());
    return ok;
  }
  if (errno != EEXIST) return false;

  // The temporary name is short: the target's may be near the length limit.
  static std::atomic<unsigned> serial{0};
  fs::path temp;
  // Up to 100 names are tried, moving on only while a name is taken; any other error, such as a
  // folder without write permission, stops at once.
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = target.parent_path() /
           (".moling-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (locked == WhenFolderLocked::Fail) return false;
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd >= 0 && WriteAndClose(fd, bytes);
  }
  struct stat old {};
  // Only the permission bits are carried over.
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  bool ok = WriteAndClose(fd, bytes);
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace moling
