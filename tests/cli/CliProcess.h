#pragma once
// moling-cli run as its own process by the command-line tests: in a folder,
// with a given standard input, its standard output and error caught in files
// of that folder (named after a tag, so that two processes can share it).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace clitest {

struct Result {
  int code = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Starts moling-cli with args in dir; input (when given) is its standard
// input, else /dev/null.
// LANG of the spawned program: English texts, which the tests check.
inline std::string& CliLang() {
  static std::string lang = "en_US.UTF-8";
  return lang;
}

inline pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& dir,
                   const std::optional<std::string>& input = std::nullopt, const std::string& tag = "cli") {
  const std::string in = input ? "." + tag + ".in" : "/dev/null";
  if (input) testsupport::WriteFile((dir / in).string(), *input);
  const std::string out = "." + tag + ".out", err = "." + tag + ".err";
  std::vector<std::string> all{MOLING_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // The English texts unless a test asks for the default language.
    setenv("LANG", CliLang().c_str(), 1);
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) _exit(127);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline Result Wait(pid_t pid, const std::filesystem::path& dir, const std::string& tag = "cli") {
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
