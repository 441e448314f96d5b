// moling-cli: the command-line companion of the windowed program. Same core,
// same db1.mdb, same byte formats; no widgets.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "database/Database.h"
#include "io/WorkFolder.h"

namespace {

// The top-level help, printed on standard output for --help and "help", and on standard error when
// no command is given.
constexpr const char* kUsage =
    "Usage: moling-cli [--workdir DIR] [--db PATH] COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "The command-line companion of the windowed program: the same word table\n"
    "(db1.mdb in the working folder), the same GBK texts, the same upload form.\n"
    "\n"
    "Without --db a command uses db1.mdb in the working folder named by\n"
    "--workdir or $MOLING_WORKDIR; when neither is given, db1.mdb in the\n"
    "current folder if there is one, else in ~/moling-work. --workdir and --db\n"
    "may stand before or after the command.\n"
    "\n"
    "Commands:\n"
    "  spin      rewrite texts with the word table (伪原创)\n"
    "  format    insert a text at a line length, or append <br> to every line\n"
    "  upload    post one article to an upload interface\n"
    "  collect   run one collection from an INI file of collection rules\n"
    "  extract   detect the body or the article links of one page\n"
    "  words     import, export or count the rows of the word table\n"
    "  history   list, export or forget the addresses already collected\n"
    "\n"
    "Run 'moling-cli COMMAND --help' for the options of a command.\n"
    "\n"
    "Exit status: 0 done, 1 the work failed, 2 bad command line, 75 another\n"
    "collection holds the working folder (collect --no-wait), 130 stopped by\n"
    "Ctrl-C.\n";

// One row of the dispatch table: a command name and the function that runs it with the remaining
// arguments.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

#ifdef MOLING_CLI_HANDS_OVER_NETWORK
// The untouched argv from main, kept so HandOver can pass the whole original command line to the
// helper.
char** gArgv = nullptr;

// The commands that fetch run in moling-cli-net, beside this program (the
// build) or in ../libexec/moling (installed): the whole command line, as is.
int HandOver(const std::vector<std::string>&) {
  namespace fs = std::filesystem;
  // If /proc/self/exe cannot be read, no path is tried and the function goes straight to the
  // error.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // The helper beside this binary is tried first, then the installed libexec path. A successful
    // execv replaces the process and never returns, so only failed attempts fall through.
    for (const fs::path& helper :
         {self.parent_path() / "moling-cli-net", self.parent_path().parent_path() / "libexec/moling/moling-cli-net"})
      ::execv(helper.c_str(), gArgv);
  }
  throw cli::Failure(std::string("cannot start moling-cli-net: ") + std::strerror(errno));
}

constexpr Command kCommands[] = {
    {"spin", cli::RunSpin},     {"format", cli::RunFormat}, {"upload", HandOver}, {"collect", HandOver},
    {"words", cli::RunWords},   {"history", cli::RunHistory}, {"extract", HandOver},
};
#else
constexpr Command kCommands[] = {
    {"spin", cli::RunSpin},     {"format", cli::RunFormat},   {"upload", cli::RunUpload},
    {"collect", cli::RunCollect}, {"words", cli::RunWords},
    {"history", cli::RunHistory}, {"extract", cli::RunExtract},
};
#endif

// Takes "--db PATH" and "--db=PATH" from the front of args, before the
// command name: the command gets them as if given after its name. Throws
// std::invalid_argument when the path is missing.
std::vector<std::string> TakeLeadingDbOption(std::vector<std::string>& args) {
  // Several leading --db options are taken in order. For example, ["--db", "a.mdb", "words",
  // "count"] yields taken ["--db", "a.mdb"] and leaves ["words", "count"].
  std::vector<std::string> taken;
  while (!args.empty()) {
    const std::string& a = args.front();
    if (a == "--db") {
      // A bare --db as the last word has no value, which is a usage error before any command runs.
      if (args.size() < 2) throw std::invalid_argument("option --db needs a value");
      taken.insert(taken.end(), args.begin(), args.begin() + 2);
      args.erase(args.begin(), args.begin() + 2);
    } else if (a.rfind("--db=", 0) == 0) {
      taken.push_back(a);
      args.erase(args.begin());
    } else {
      break;
    }
  }
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef MOLING_CLI_HANDS_OVER_NETWORK
  gArgv = argv;
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> leadingDb;
  try {
    // Both options are taken before the command name is looked at. Their invalid_argument errors
    // end the program with kUsage.
    cli::SetWorkdirOption(moling::TakeWorkdirOption(args));
    leadingDb = TakeLeadingDbOption(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "moling-cli: %s\n%s\n", cli::Say(e.what()).c_str(), cli::Say("Try 'moling-cli --help'.").c_str());
    return cli::kUsage;
  }
  // With no command left, the usage goes to standard error and the exit status is 2.
  if (args.empty()) {
    std::fputs(cli::Help(kUsage, cli::kUsageZh), stderr);
    return cli::kUsage;
  }
  std::string name = args.front();
  args.erase(args.begin());
  if (name == "--help" || name == "-h") {
    std::fputs(cli::Help(kUsage, cli::kUsageZh), stdout);
    return cli::kOk;
  }
  if (name == "--version") {
    std::puts("moling-cli 1.1");
    return cli::kOk;
  }
  // "help COMMAND" is rewritten as "COMMAND --help". Any other words after it are discarded.
  if (name == "help") {
    if (args.empty()) {
      std::fputs(cli::Help(kUsage, cli::kUsageZh), stdout);
      return cli::kOk;
    }
    name = args.front();
    args = {"--help"};
  }
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    // The leading --db options go in front of the command's own arguments, so the command parses
    // them as if written after its name.
    args.insert(args.begin(), leadingDb.begin(), leadingDb.end());
    try {
      return c.run(args);
    } catch (const cli::UsageError& e) {
      if (cli::English())
        std::fprintf(stderr, "moling-cli %s: %s\nTry 'moling-cli %s --help'.\n", c.name, e.what(), c.name);
      else
        std::fprintf(stderr, "moling-cli %s: %s\n请运行 'moling-cli %s --help' 查看用法.\n", c.name,
                     cli::Say(e.what()).c_str(), c.name);
      return cli::kUsage;
    } catch (const moling::DbError& e) {
      std::fprintf(stderr, "moling-cli %s: %s %s\n", c.name, cli::Say("database:").c_str(), e.what());
      return cli::kFailed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "moling-cli %s: %s\n", c.name, cli::Say(e.what()).c_str());
      return cli::kFailed;
    }
  }
  // A name that matches no row of kCommands is reported with exit status 2.
  std::fprintf(stderr, "moling-cli: %s '%s'\n%s\n", cli::Say("unknown command").c_str(), name.c_str(),
               cli::Say("Try 'moling-cli --help'.").c_str());
  return cli::kUsage;
}
