/*
 * Resolves the working folder and database paths from option, environment and home, and gives a
 * new folder the shipped database. WorkFolder takes the first non-empty of option, $MOLING_WORKDIR
 * and home/moling-work and makes it absolute; PrepareWorkFolder creates it and copies db1.mdb in
 * through a private name and a hard link; CliDatabase and TakeWorkdirOption serve the command
 * line, the latter removing the option from the arguments.
 */
#include "io/WorkFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace moling {

namespace {

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path Home() {
  if (auto h = Env("HOME"); h && !h->empty()) return *h;
  // Started without HOME (some service managers): the password entry.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  // With no home known, the current folder stands in, so the default work folder lands inside it.
  return fs::current_path();
}

}  // namespace

fs::path WorkFolder(const std::optional<std::string>& option, const std::optional<std::string>& env,
                    const fs::path& home) {
  fs::path folder;
  if (option && !option->empty()) {
    folder = *option;
  } else if (env && !env->empty()) {
    folder = *env;
  } else {
    folder = home / kWorkFolderName;
  }
  // absolute resolves a relative path from the current folder; lexically_normal works on the text
  // alone, so "a/./b/../c" becomes "<cwd>/a/c" with links unresolved.
  return fs::absolute(folder).lexically_normal();
}

fs::path WorkFolder(const std::optional<std::string>& option) {
  return WorkFolder(option, Env("MOLING_WORKDIR"), Home());
}

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, shipped files are looked for from the current folder.
  return ec ? fs::current_path() : exe.parent_path();
}

namespace {

std::optional<fs::path> FirstFile(std::initializer_list<fs::path> candidates) {
  std::error_code ec;
  for (const fs::path& p : candidates) {
    // The first regular file wins, so a build tree's default/ comes before the installed share
    // folder.
    if (fs::is_regular_file(p, ec)) return p.lexically_normal();
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> ShippedDatabase(const fs::path& programFolder) {
  return FirstFile({programFolder / "default" / "db1.mdb", programFolder / ".." / "share" / "moling" / "db1.mdb"});
}

std::optional<fs::path> ShippedHelpPage(const fs::path& programFolder) {
  return FirstFile(
      {programFolder / "default" / "help.html", programFolder / ".." / "share" / "doc" / "moling" / "help.html"});
}

bool PrepareWorkFolder(const fs::path& folder, const std::optional<fs::path>& shippedDb) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    throw std::runtime_error("cannot make the working folder " + folder.string() +
                             (ec ? ": " + ec.message() : ""));
  }
  const fs::path db = folder / "db1.mdb";
  // A dangling link or any other entry counts as present: never replace it.
  if (fs::symlink_status(db, ec).type() != fs::file_type::not_found) return false;
  if (!shippedDb) return false;

  // Copy under a private name, then link it in place: the link fails rather
  // than replace a db1.mdb that appeared meanwhile, and a failed copy leaves
  // only the private name, which is removed.
  const fs::path tmp = folder / (".db1.mdb." + std::to_string(getpid()) + ".tmp");
  // A leftover from an earlier run with this pid is removed, since copy_file by default refuses an
  // existing target.
  fs::remove(tmp, ec);
  if (!fs::copy_file(*shippedDb, tmp, ec)) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot copy " + shippedDb->string() + " to " + folder.string() + ": " +
                             ec.message());
  }
  // A hard link fails with file_exists instead of overwriting; the private name is removed in
  // every case, leaving db1.mdb as the copy's only name.
  fs::create_hard_link(tmp, db, ec);
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (ec) {
    if (ec == std::errc::file_exists) return false;
    throw std::runtime_error("cannot create " + db.string() + ": " + ec.message());
  }
  return true;
}

fs::path CliDatabase(const std::optional<std::string>& workdirOption) {
  const auto env = Env("MOLING_WORKDIR");
  if ((workdirOption && !workdirOption->empty()) || (env && !env->empty())) {
    return WorkFolder(workdirOption, env, Home()) / "db1.mdb";
  }
  std::error_code ec;
  if (fs::exists("db1.mdb", ec)) return "db1.mdb";
  return WorkFolder(std::nullopt, std::nullopt, Home()) / "db1.mdb";
}

std::optional<std::string> TakeWorkdirOption(std::vector<std::string>& args, size_t first) {
  static const std::string kName = "--workdir";
  std::optional<std::string> value;
  for (size_t i = first; i < args.size();) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == kName) {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument("--workdir needs a folder");
      value = args[i + 1];
      // Both the option and its value are erased; i stays put, as the next argument has moved into
      // its place.
      args.erase(args.begin() + i, args.begin() + i + 2);
    } else if (a.rfind(kName + "=", 0) == 0) {
      value = a.substr(kName.size() + 1);
      if (value->empty()) throw std::invalid_argument("--workdir needs a folder");
      args.erase(args.begin() + i);
    } else {
      ++i;
    }
  }
  return value;
}

}  // namespace moling
