/*
 * Finds temporary files left by ended writers. WriterPid recognises the three name patterns and
 * pulls out the embedded process id, ProcessGone asks the kernel whether that process still
 * exists, and RemoveStaleTempFiles deletes matching regular files of other, ended processes
 * directly in one folder. The two name builders produce their patterns from the current pid.
 */
#include "io/StaleTempFiles.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace moling {

namespace {

// The process id at the start of s up to stop; 0 when there is none.
long PidAt(std::string_view s, char stop) {
  const size_t end = s.find(stop);
  if (end == std::string_view::npos || end == 0) return 0;
  long pid = 0;
  const auto r = std::from_chars(s.data(), s.data() + end, pid);
  // The whole span must be a positive number: "12x" or "0" give 0.
  return r.ec == std::errc() && r.ptr == s.data() + end && pid > 0 ? pid : 0;
}

// The writer's process id when name is one of the temporary files; else 0.
long WriterPid(std::string_view name) {
  constexpr std::string_view kArticle = ".moling-new-", kArticleEnd = ".tmp";
  if (name.substr(0, kArticle.size()) == kArticle && name.size() > kArticle.size() + kArticleEnd.size() &&
      name.substr(name.size() - kArticleEnd.size()) == kArticleEnd)
    return PidAt(name.substr(kArticle.size()), '-');
  constexpr std::string_view kPart = ".moling-", kPartEnd = ".part";
  if (name.size() > kPartEnd.size() && name.substr(name.size() - kPartEnd.size()) == kPartEnd) {
    const size_t p = name.rfind(kPart);
    if (p != std::string_view::npos && p > 0) {
      const std::string_view pid = name.substr(p + kPart.size(), name.size() - kPartEnd.size() - p - kPart.size());
      // A dot is appended as the stop PidAt needs, so "a.moling-42.part" yields "42." and so 42.
      return PidAt(std::string(pid) + ".", '.');
    }
  }
  constexpr std::string_view kCache = ".wordcache.";
  const size_t c = name.rfind(kCache);
  if (name.size() > 0 && name[0] == '.' && c != std::string_view::npos) {
    const std::string_view rest = name.substr(c + kCache.size());
    // PID "." six characters of mkstemp
    const size_t dot = rest.find('.');
    // E.g. ".a.wordcache.77.Ab3xY9" leaves "77.Ab3xY9", six characters after the dot, giving 77.
    if (dot != std::string_view::npos && rest.size() - dot - 1 == 6) return PidAt(rest, '.');
  }
  return 0;
}

// Signal 0 sends nothing; only ESRCH proves the process gone, so EPERM for a live process of
// another user keeps the file.
bool ProcessGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

std::string ArticleTempFileName(unsigned serial) {
  return ".moling-new-" + std::to_string(::getpid()) + "-" + std::to_string(serial) + ".tmp";
}

std::string PartFileName(const std::string& path) {
  return path + ".moling-" + std::to_string(::getpid()) + ".part";
}

int RemoveStaleTempFiles(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long pid = WriterPid(name);
    // Files of this very process are skipped, as they may still be in use.
    if (pid == 0 || pid == ::getpid() || !ProcessGone(pid)) continue;
    std::error_code rm;
    if (it->is_regular_file(rm) && std::filesystem::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

}  // namespace moling
