#pragma once
// moling-cli run as its own process by the command-line tests: in a folder,
// with a given standard input, its standard output and error caught in files
// of that folder (named after a tag, so that two processes can share it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace clitest {

struct Result {
  int code = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
};

// LANG of the spawned program: English texts, which the tests check.
inline std::string& CliLang() {
  static std::string lang = "en_US.UTF-8";
  return lang;
}

// Starts moling-cli with args in dir. The child is started in dir by a spawn
// file action: this process never changes its own folder. Its standard input
// is the file in (named from dir), or the descriptor inFd when given;
// standard output and error go to the files out and err of dir; closeFd, when
// given, is closed in the child (a pipe's other end). -1 when it could not
// be started.
inline pid_t SpawnIn(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::string& in,
                     const std::string& out, const std::string& err, int inFd = -1, int closeFd = -1) {
  std::vector<std::string> all{MOLING_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The English texts unless a test asks for the default language.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 5) != "LANG=") env.emplace_back(*e);
  env.push_back("LANG=" + CliLang());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

inline pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& dir,
                   const std::optional<std::string>& input = std::nullopt, const std::string& tag = "cli") {
  const std::string in = input ? "." + tag + ".in" : "/dev/null";
  if (input) testsupport::WriteFile((dir / in).string(), *input);
  return SpawnIn(args, dir, in, "." + tag + ".out", "." + tag + ".err");
}

inline Result Wait(pid_t pid, const std::filesystem::path& dir, const std::string& tag = "cli") {
  Result r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  else r.code = 127;  // never started
  r.out = testsupport::ReadFile((dir / ("." + tag + ".out")).string());
  r.err = testsupport::ReadFile((dir / ("." + tag + ".err")).string());
  return r;
}

inline Result Run(const std::vector<std::string>& args, const std::filesystem::path& dir,
                  const std::optional<std::string>& input = std::nullopt) {
  return Wait(Spawn(args, dir, input), dir);
}

// Sets an environment variable (unsets it for nullopt) for the scope; the
// child processes inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace clitest
