// moling-cli words: grow, list and count the word table data1.
#include <cstdio>

#include "cli/Cli.h"
#include "database/WordTableEditor.h"
#include "text/Gbk.h"

namespace cli {

namespace {

constexpr const char* kHelp =
    "Usage: moling-cli words import [--both-ways] [--db PATH] FILE.tsv\n"
    "       moling-cli words export [--db PATH] [-o FILE]\n"
    "       moling-cli words count [--db PATH]\n"
    "\n"
    "Grow and inspect the word table that spinning uses.\n"
    "\n"
    "  import FILE   add the pairs of FILE (\"-\" = standard input): UTF-8 text,\n"
    "                one \"word<TAB>partner\" pair per line, blank lines skipped.\n"
    "                Pairs already in the table or earlier in the file are\n"
    "                skipped and counted. A malformed line (no tab, more than\n"
    "                one, an empty word or partner, a blank inside the word,\n"
    "                a character GBK lacks) stops the import with its line\n"
    "                number, and nothing is written: all or nothing.\n"
    "  export        write every row as \"word<TAB>partner\" (UTF-8), in table\n"
    "                order, to standard output or FILE.\n"
    "  count         print the number of rows.\n"
    "\n"
    "Options:\n"
    "  --both-ways   also add partner -> word for every line\n"
    "  --db PATH     database file (default: db1.mdb in the working folder)\n"
    "  -o FILE       export to FILE instead of standard output\n"
    "  -h, --help    show this help\n"
    "\n"
    "Spinning looks up two-character words (4 GBK bytes); a word of another\n"
    "length is imported but can only match at the very end of a text.\n";

int Import(const Args& args, const std::string& db) {
  if (args.positional().size() != 2) throw UsageError("import takes one FILE (\"-\" for standard input)");
  const std::string& file = args.positional()[1];
  const std::string text = ReadInput(file);
  std::optional<moling::WordListError> error;
  const auto rows = moling::ParseWordList(text, args.has("both-ways"), error);
  if (error) {
    std::fprintf(stderr, "moling-cli words: %s:%ld: %s\nnothing imported\n",
                 file == "-" ? "<stdin>" : file.c_str(), error->line, error->message.c_str());
    return kFailed;
  }
  moling::WordTableEditor table(db);
  const auto r = table.Import(rows);
  long odd = 0;
  for (const auto& row : rows)
    if (moling::Utf8ToGbk(row.a).size() != 4) ++odd;
  std::printf("added %ld rows, skipped %ld duplicates\n", r.added, r.duplicates);
  if (odd)
    std::fprintf(stderr, "note: %ld words are not two characters long and match only at the end of a text\n",
                 odd);
  return kOk;
}

int Export(const Args& args, const std::string& db) {
  if (args.positional().size() != 1) throw UsageError("export takes no FILE; use -o FILE");
  moling::WordTableEditor table(db);
  std::string out;
  table.ForEach([&](const std::string& a, const std::string& b) {
    out += a;
    out += '\t';
    out += b;
    out += '\n';
  });
  WriteOutput(args.value("output").value_or("-"), out);
  return kOk;
}

}  // namespace

int RunWords(const std::vector<std::string>& argv) {
  Args args(argv, {{"both-ways", 0, false}, {"db", 0, true}, {"output", 'o', true}});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (args.positional().empty()) throw UsageError("missing action: import, export or count");
  const std::string& action = args.positional()[0];
  const std::string db = args.value("db").value_or(DefaultDbPath());
  if (action != "import" && args.has("both-ways")) throw UsageError("--both-ways belongs to import");
  if (action != "export" && args.has("output")) throw UsageError("-o belongs to export");
  if (action == "import") return Import(args, db);
  if (action == "export") return Export(args, db);
  if (action == "count") {
    if (args.positional().size() != 1) throw UsageError("count takes no arguments");
    std::printf("%ld\n", moling::WordTableEditor(db).Count());
    return kOk;
  }
  throw UsageError("unknown action '" + action + "': use import, export or count");
}

}  // namespace cli
