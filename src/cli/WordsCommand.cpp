// moling-cli words: grow, list and count the word table data1.
#include <cstdio>
#include <map>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "database/WordListImport.h"
#include "database/WordTableEditor.h"
#include "text/Gbk.h"

namespace cli {

namespace {

// The help text for the import, export and count actions of the words command.
constexpr const char* kHelp =
    "Usage: moling-cli words import [--both-ways] [--groups] [--separator S]\n"
    "                               [--encoding E] [--keep-odd] [--skip-bad]\n"
    "                               [--db PATH] FILE\n"
    "       moling-cli words export [--db PATH] [-o FILE]\n"
    "       moling-cli words count [--db PATH]\n"
    "\n"
    "Grow and inspect the word table that spinning uses.\n"
    "\n"
    "  import FILE   add the pairs of FILE (\"-\" = standard input), one pair\n"
    "                per line, blank lines skipped: word<TAB>partner,\n"
    "                word,partner (also the full-width comma), word=partner,\n"
    "                word→partner or word partner, detected from the first\n"
    "                lines (the detected shape is printed on standard error).\n"
    "                UTF-8 (with or without BOM) or GBK, detected.\n"
    "                Pairs already in the table or earlier in the file are\n"
    "                skipped and counted. A malformed line (no separator, more\n"
    "                than one, an empty word or partner, a blank inside the\n"
    "                word, a character GBK lacks, a line over 64 KiB, a zero\n"
    "                byte) stops the import with its line number, and nothing\n"
    "                is written: all or nothing. With --skip-bad, lines that\n"
    "                are no pair are passed over and counted instead (a zero\n"
    "                byte or a line over 64 KiB still stops it).\n"
    "  export        write every row as \"word<TAB>partner\" (UTF-8), in table\n"
    "                order, to standard output or FILE.\n"
    "  count         print the number of rows.\n"
    "\n"
    "Options:\n"
    "  --both-ways   also add partner -> word for every line\n"
    "  --groups      a line of several words is one group: every pair of its\n"
    "                words, both ways\n"
    "  --separator S tab, comma, equals, arrow or blank instead of detecting\n"
    "  --encoding E  utf-8 or gbk instead of detecting\n"
    "  --keep-odd    also import rows whose word is not two characters\n"
    "  --skip-bad    pass over lines that are no word pair, and count them\n"
    "  --db PATH     database file (default: db1.mdb in the working folder)\n"
    "  -o, --output FILE\n"
    "                export to FILE instead of standard output\n"
    "  -h, --help    show this help\n"
    "\n"
    "Spinning looks up two-character words (4 GBK bytes); a word of another\n"
    "length can only match at the very end of a text, so such rows are\n"
    "skipped and counted unless --keep-odd is given.\n";

// Import parses the whole file before the table is opened, so a parse error leaves the database
// untouched. This is the help's "all or nothing".
int Import(const Args& args, const std::string& db) {
  // positional()[0] is the action "import", so exactly two positionals means one FILE.
  if (args.positional().size() != 2) throw UsageError("import takes one FILE (\"-\" for standard input)");
  const std::string& file = args.positional()[1];
  std::string text = ReadInput(file);
  moling::WordListOptions options;
  // The shape is detected first. --separator and --encoding then override only their own part of
  // it.
  options.format = moling::DetectWordListFormat(text);
  if (auto sep = args.value("separator")) {
    static const std::map<std::string, moling::WordListSeparator> names = {
        {"tab", moling::WordListSeparator::Tab},       {"comma", moling::WordListSeparator::Comma},
        {"equals", moling::WordListSeparator::Equals}, {"arrow", moling::WordListSeparator::Arrow},
        {"blank", moling::WordListSeparator::Blank}};
    const auto it = names.find(*sep);
    if (it == names.end()) throw UsageError("--separator: use tab, comma, equals, arrow or blank");
    options.format.separator = it->second;
  }
  if (auto enc = args.value("encoding")) {
    // Both "utf-8" and "utf8" are accepted, although the error message names only utf-8.
    if (*enc == "utf-8" || *enc == "utf8") options.format.encoding = moling::WordListEncoding::Utf8;
    else if (*enc == "gbk") options.format.encoding = moling::WordListEncoding::Gbk;
    else throw UsageError("--encoding: use utf-8 or gbk");
  }
  options.bothWays = args.has("both-ways");
  options.groups = args.has("groups");
  options.skipBadLines = args.has("skip-bad");
  options.lineNumbers = false;
  options.packed = true;
  // The shape is printed after the overrides, so it shows what the parse will actually use.
  std::fprintf(stderr, "%s, separator %s%s\n", moling::EncodingName(options.format.encoding),
               moling::SeparatorName(options.format.separator), options.groups ? ", groups" : "");
  moling::WordListParse parsed = moling::ParseWordListText(text, options);
  // The rows are copies: the file's bytes need not stay for the import.
  std::string().swap(text);
  if (!parsed.ok) {
    // Standard input is named "<stdin>" in the message. The message is followed by the notice that
    // nothing was imported.
    std::fprintf(stderr, "moling-cli words: %s:%ld: %s\n%s\n", file == "-" ? "<stdin>" : file.c_str(),
                 parsed.error.line, (English() ? parsed.error.message : parsed.error.messageZh).c_str(),
                 Say("nothing imported").c_str());
    return kFailed;
  }
  // Rows are dropped in place: a copy would double the largest thing held.
  const bool keepOdd = args.has("keep-odd");
  // With --keep-odd the odd rows are only counted and stay for import. Otherwise
  // DropWordsSpinSkips removes them from parsed and returns how many went.
  long odd = 0;
  if (keepOdd) {
    for (size_t i = 0; i < parsed.packed.size(); ++i) odd += moling::SpinUsesWord(parsed.packed.a(i)) ? 0 : 1;
  } else {
    odd = moling::DropWordsSpinSkips(parsed);
  }
  moling::WordTableEditor table(db);
  // The packed rows are moved into the table import. The result reports added rows and duplicates
  // separately.
  const auto r = table.Import(std::move(parsed.packed));
  std::printf("added %ld rows, skipped %ld duplicates\n", r.added, r.duplicates);
  if (parsed.skippedBad > 0) {
    const moling::WordListError& first = parsed.firstSkipped;
    std::fprintf(stderr,
                 English() ? "skipped %ld lines that are no word pair (the first, line %ld: %s)\n"
                           : "跳过 %ld 行格式不对的行 (第一行: 第 %ld 行: %s)\n",
                 parsed.skippedBad, first.line, (English() ? first.message : first.messageZh).c_str());
  }
  // The odd count gets a different message depending on --keep-odd: a note that the rows were
  // imported, or a report that they were skipped.
  if (odd && keepOdd)
    std::fprintf(stderr, "note: %ld words are not two characters long and match only at the end of a text\n",
                 odd);
  else if (odd)
    std::fprintf(stderr,
                 English() ? "skipped %ld rows whose word is not two characters (spinning never uses them; "
                             "--keep-odd imports them)\n"
                           : "跳过 %ld 行: 词不是两个字, 伪原创用不上 (--keep-odd 可照样导入)\n",
                 odd);
  return kOk;
}

// Export builds the whole output in memory, one "word<TAB>partner" line per row in ForEach order,
// then writes it in one call.
int Export(const Args& args, const std::string& db) {
  // The only positional allowed is the action itself. The destination comes from -o.
  if (args.positional().size() != 1) throw UsageError("export takes no FILE; use -o FILE");
  moling::WordTableEditor table(db);
  std::string out;
  table.ForEach([&](const std::string& a, const std::string& b) {
    out += a;
    out += '\t';
    out += b;
    out += '\n';
  });
  // Without -o the destination is "-", which means standard output.
  WriteOutput(args.value("output").value_or("-"), out);
  return kOk;
}

}  // namespace

const CommandOptions& WordsOptions() {
  // Bare flags take no value (false), and value options take one (true). Only output has a short
  // form, -o.
  static const CommandOptions command{
      .options = {{"both-ways", 0, false},
                  {"groups", 0, false},
                  {"separator", 0, true},
                  {"encoding", 0, true},
                  {"keep-odd", 0, false},
                  {"skip-bad", 0, false},
                  {"db", 0, true},
                  {"output", 'o', true}},
      .help = kHelp,
      .helpZh = kWordsHelpZh};
  return command;
}

int RunWords(const std::vector<std::string>& argv) {
  const CommandOptions& command = WordsOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  // The action is the first positional. Any further positionals are checked by each action.
  if (args.positional().empty()) throw UsageError("missing action: import, export or count");
  const std::string& action = args.positional()[0];
  // The database path is resolved once here and passed to whichever action runs.
  const std::string db = args.value("db").value_or(DefaultDbPath());
  // Each of these five import-only options is refused for the other actions, with a message naming
  // the option.
  for (const char* opt : {"both-ways", "groups", "separator", "encoding", "keep-odd"})
    if (action != "import" && args.has(opt)) throw UsageError(std::string("--") + opt + " belongs to import");
  // -o is rejected for every action except export, before the action is dispatched.
  if (action != "export" && args.has("output")) throw UsageError("-o belongs to export");
  if (action == "import") return Import(args, db);
  if (action == "export") return Export(args, db);
  if (action == "count") {
    // count takes no positionals beyond its own name. It opens the table just long enough to print
    // the row count.
    if (args.positional().size() != 1) throw UsageError("count takes no arguments");
    std::printf("%ld\n", moling::WordTableEditor(db).Count());
    return kOk;
  }
  // An action that matches none of the three ends in a usage error.
  throw UsageError("unknown action '" + action + "': use import, export or count");
}

}  // namespace cli
