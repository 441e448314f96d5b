/*
 * Reads a whole file into a string only once fstat on the open descriptor shows a regular file, so
 * a folder, FIFO, device or socket is refused with a reason naming its kind.
 */
#include "io/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace moling {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string Refusal(mode_t mode) { return "not a regular file (" + KindOf(mode) + ")"; }

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& out, std::string& error) {
  out.clear();
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Testing the opened descriptor rather than the path means the file checked is the very one
  // read.
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    error = statted ? Refusal(st.st_mode) : std::strerror(errno);
    ::close(fd);
    return false;
  }
  // st_size only sizes the reservation; reading runs to end of file, so a file that changes size
  // meanwhile is read as it then is.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace moling
