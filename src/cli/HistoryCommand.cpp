// moling-cli history: list, export and forget the collection history.
#include <cstdio>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "database/History.h"

namespace cli {

namespace {

// The English help page; RunHistory prints it, or kHistoryHelpZh, through Help, depending on LANG.
constexpr const char* kHelp =
    "Usage: moling-cli history list [--db PATH] [PREFIX | --site URL]\n"
    "       moling-cli history export [--db PATH] [-o FILE] [--bom] [PREFIX | --site URL]\n"
    "       moling-cli history forget --yes [--db PATH] (PREFIX | --site URL | --all)\n"
    "       moling-cli history retry-unconfirmed [--db PATH] [PREFIX | --site URL]\n"
    "\n"
    "The addresses that collection runs have fetched, kept in db1.mdb so that a\n"
    "run can skip the articles it already has.\n"
    "\n"
    "  list      one line per article, oldest first: collected at, uploaded at\n"
    "            (\"-\" when not uploaded, \"未确认\" when a post went out and its\n"
    "            answer was never recorded), address, title, file written; tab\n"
    "            separated, UTF-8. The count goes to standard error.\n"
    "  export    CSV (UTF-8, CR LF, header address,title,file_name,\n"
    "            collected_at,uploaded_at) to standard output or FILE.\n"
    "  forget    remove the records; without --yes it only says how many it\n"
    "            would remove (exit 2).\n"
    "  retry-unconfirmed\n"
    "            the unconfirmed posts (a run was killed or lost the answer: the\n"
    "            article may be on the site already) become not uploaded, so\n"
    "            the next SkipSeen run that uploads posts them again; a run\n"
    "            never does that by itself.\n"
    "\n"
    "Options:\n"
    "  PREFIX       only the addresses that begin with PREFIX (exactly, case\n"
    "               counts)\n"
    "  --site URL   only the addresses of the site of URL (scheme, host and\n"
    "               port: the SourceUrl of a rule set will do)\n"
    "  --all        forget: every record\n"
    "  --yes        forget: confirm\n"
    "  --bom        export: begin with a UTF-8 byte-order mark (for Excel)\n"
    "  --db PATH    database file (default: db1.mdb in the working folder)\n"
    "  -o, --output FILE\n"
    "               export to FILE instead of standard output\n"
    "  -h, --help   show this help\n"
    "\n"
    "A database without the history table has no records; only a collection\n"
    "run adds the table. The database file is never created.\n";

// The address prefix the arguments select; "" for all.
std::string Prefix(const Args& args, bool forget) {
  // positional()[0] is the action, and RunHistory has already refused an empty positional list, so
  // this subtraction cannot wrap. It counts the arguments after the action: "forget a b" gives 2
  // and is refused.
  const size_t given = args.positional().size() - 1;
  if (given > 1) throw UsageError("give at most one PREFIX");
  // Counts the selectors given. For example, "forget --site URL --all" gives 2 and is a usage
  // error. For list and export, 0 is allowed and means every address.
  const int ways = (given ? 1 : 0) + (args.has("site") ? 1 : 0) + (args.has("all") ? 1 : 0);
  if (ways > 1) throw UsageError("give one of PREFIX, --site URL and --all");
  if (forget && ways == 0) throw UsageError("forget needs PREFIX, --site URL or --all");
  if (given) {
    const std::string& p = args.positional()[1];
    // An empty PREFIX would match every address, like the "" returned below, so it is refused.
    // Selecting all must be asked for with --all, or by giving no selector.
    if (p.empty()) throw UsageError("PREFIX is empty; use --all to forget every record");
    return p;
  }
  // The site is turned into an address prefix by HistorySiteOf. The result must hold "://" and end
  // in '/'. If it is empty, find fails first, so back() is never reached on an empty string.
  if (auto site = args.value("site")) {
    const std::string s = moling::HistorySiteOf(*site);
    if (s.find("://") == std::string::npos || s.back() != '/')
      throw UsageError("--site needs an address with scheme and host, such as http://example.com/");
    return s;
  }
  // Reached with --all or with no selector. "" selects every record in History.
  return {};
}

std::string Shown(const std::string& prefix) { return prefix.empty() ? "all addresses" : prefix; }

// Records(1) is "1 record"; Records(0) and Records(2) take the plural.
std::string Records(long n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

const CommandOptions& HistoryOptions() {
  static const CommandOptions command{
      .options = {{"db", 0, true},
                  {"output", 'o', true},
                  {"bom", 0, false},
                  {"site", 0, true},
                  {"all", 0, false},
                  {"yes", 0, false}},
      .help = kHelp,
      .helpZh = kHistoryHelpZh};
  return command;
}

int RunHistory(const std::vector<std::string>& argv) {
  const CommandOptions& command = HistoryOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  if (args.positional().empty()) throw UsageError("missing action: list, export, forget or retry-unconfirmed");
  const std::string& action = args.positional()[0];
  if (action != "list" && action != "export" && action != "forget" && action != "retry-unconfirmed")
    throw UsageError("unknown action '" + action + "': use list, export, forget or retry-unconfirmed");
  // Options that belong to another action are refused before the database is opened.
  if (action != "export" && (args.has("output") || args.has("bom")))
    throw UsageError("-o and --bom belong to export");
  if (action != "forget" && (args.has("all") || args.has("yes")))
    throw UsageError("--all and --yes belong to forget");
  const std::string prefix = Prefix(args, action == "forget");
  // The History is opened on --db or on the default path, whichever action runs.
  moling::History history(args.value("db").value_or(DefaultDbPath()));

  // Both write each row as it is read: the memory stays flat however long
  // the history grows.
  if (action == "list") {
    OutputStream out("-");
    std::string line;
    long n = 0;
    history.ForEachStored(prefix, [&](const moling::HistoryEntry& e) {
      // The uploaded column: the upload time if one is stored; else "未确认" when the entry is
      // unconfirmed; else "-".
      const std::string uploaded = !e.uploadedAt.empty() ? e.uploadedAt : e.Unconfirmed() ? "未确认" : "-";
      // One line buffer is reused for every row, so each row appends into capacity already held.
      line.clear();
      line += e.collectedAt + '\t' + uploaded + '\t' + e.address + '\t' + e.title + '\t' + e.fileName + '\n';
      out.Write(line);
      ++n;
    });
    out.Commit();
    // The count is printed only after the rows are committed, and on standard error, so standard
    // output holds nothing but rows.
    std::fprintf(stderr, "%s\n", Records(n).c_str());
    return kOk;
  }
  if (action == "export") {
    OutputStream out(args.value("output").value_or("-"));
    // The byte-order mark goes out before any CSV piece, so it is the file's first three bytes.
    if (args.has("bom")) out.Write("\xEF\xBB\xBF");
    moling::HistoryCsv(history, prefix, [&](std::string_view piece) { out.Write(piece); });
    out.Commit();
    return kOk;
  }
  if (action == "retry-unconfirmed") {
    // RetryUnconfirmed returns how many entries it changed, counted within the prefix.
    const long n = history.RetryUnconfirmed(prefix);
    std::printf("%ld unconfirmed %s will be posted again by the next run that skips and uploads (%s)\n", n,
                n == 1 ? "article" : "articles", Shown(prefix).c_str());
    return kOk;
  }
  // Without --yes, forget only counts the matching records and returns kUsage; nothing is removed.
  if (!args.has("yes")) {
    std::fprintf(stderr,
                 "moling-cli history: forget would remove %s (%s); add --yes to remove them\n",
                 Records(history.Count(prefix)).c_str(), Shown(prefix).c_str());
    return kUsage;
  }
  // Forget returns the number of records it removed, and that number is what gets printed.
  std::printf("forgot %s (%s)\n", Records(history.Forget(prefix)).c_str(), Shown(prefix).c_str());
  return kOk;
}

}  // namespace cli
