// moling-cli spin: SpinText over files or standard input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "io/StaleTempFiles.h"
#include "cli/InputEncoding.h"
#include "database/Database.h"
#include "spin/SpinText.h"
#include "spin/TwoThreadSpinner.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

constexpr const char* kHelp =
    "Usage: moling-cli spin [OPTIONS] [FILE|FOLDER ...]\n"
    "\n"
    "Rewrite texts with the word table (伪原创), exactly as the window's spin job\n"
    "does: every input starts from the same random state, so the same text, table\n"
    "and keywords give the same result.\n"
    "\n"
    "Without FILE, or with \"-\", reads standard input. One input goes to standard\n"
    "output; several inputs (a FOLDER stands for the files directly inside it)\n"
    "need -o DIR, where each result is written under its input's file name.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR     write one result file per input into DIR (created\n"
    "                       when missing; files there are replaced)\n"
    "  --db PATH            word table database (default: db1.mdb in the working\n"
    "                       folder)\n"
    "  --insert-keywords    now and then put a keyword in place of a found word\n"
    "                       (随机插入关键词)\n"
    "  --keywords \"a b c\"   the keyword list, separated by single spaces\n"
    "                       (default: the keyword list stored in the database)\n"
    "  --encoding E         auto (default), gbk or utf8: how inputs are read;\n"
    "                       auto reads a file with a UTF-8 byte-order mark, or\n"
    "                       valid UTF-8 holding non-ASCII bytes, as UTF-8, any\n"
    "                       other as GBK. A UTF-8 input is spun as GBK and its\n"
    "                       result written as UTF-8; characters GBK lacks become\n"
    "                       \"?\" and their count is printed on standard error\n"
    "  --utf8               the same as --encoding utf8\n"
    "  --progress           always show the progress bar on standard error\n"
    "  --no-progress        never show it (default: shown when standard error is\n"
    "                       a terminal and the input is 1 MB or more)\n"
    "  -h, --help           show this help\n";

}  // namespace

const CommandOptions& SpinOptions() {
  static const CommandOptions command{
      .options = {{"output", 'o', true},
                  {"db", 0, true},
                  {"insert-keywords", 0, false},
                  {"keywords", 0, true},
                  kUtf8Option,
                  kEncodingOption,
                  {"progress", 0, false},
                  {"no-progress", 0, false}},
      .help = kHelp,
      .helpZh = kSpinHelpZh};
  return command;
}

int RunSpin(const std::vector<std::string>& argv) {
  const CommandOptions& command = SpinOptions();
  Args args(argv, command.options);
  if (args.has("help")) {
    std::fputs(Help(command.help, command.helpZh), stdout);
    return kOk;
  }
  const std::vector<std::string> inputs = ExpandInputs(args.positional());
  const auto outDir = args.value("output");
  // Outputs are planned before the database is opened, so argument and path mistakes are reported
  // first.
  const std::vector<std::string> outputs = PlanOutputs(inputs, outDir);

  const std::string db = args.value("db").value_or(DefaultDbPath());
  // Stale temporary files are removed from the folder that holds the database.
  moling::RemoveStaleTempFiles(std::filesystem::path(db).parent_path());  // a killed run's cache file
  moling::DbConnection query(db, /*readOnly=*/true);
  // SpinText takes a database error as "no word here" and goes on; a table
  // that cannot be read whole is reported instead of copying the text.
  query.LookupWord("");
  const bool insert = args.has("insert-keywords");
  std::string keywords;
  // --keywords is converted to GBK. The stored list is read only when keywords are to be inserted
  // and none were given.
  if (auto k = args.value("keywords")) keywords = ArgGbk(*k);
  else if (insert) query.ReadKeywordList(keywords);
  // The whole table in memory, answering every key as LookupWord would:
  // loaded before the first byte to spin (an empty input needs none), so
  // that a table that cannot be read is reported before anything is written.
  // A table in memory spins on two threads.
  moling::FastLookup words(query);
  std::optional<moling::FastLookup> helperWords;
  std::optional<moling::TwoThreadSpinner> both;
  bool loaded = false;
  // The table loads at most once, and only when a non-empty text needs it. If words.table() is
  // present, a helper lookup and a TwoThreadSpinner are built on it. Otherwise every piece goes
  // through the single-threaded Spinner.
  const auto load = [&] {
    if (loaded) return;
    loaded = true;
    if (words.Load() == moling::WordTable::Status::Failed) throw moling::DbError(words.error());
    if (words.table()) {
      helperWords.emplace(query, words.table());
      both.emplace(keywords, insert, words, *helperWords);
    }
  };

  const moling::FileEncoding encoding = EncodingOf(args);

  unsigned long long total = 0;
  for (const std::string& in : inputs) {
    std::error_code ec;
    // A size that cannot be read counts as 0: the multiplication by !ec drops it.
    if (in != "-") total += fs::file_size(in, ec) * !ec;
  }
  // When standard input is a redirected regular file, its size becomes the total.
  if (inputs.front() == "-") {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) total = static_cast<unsigned long long>(st.st_size);
  }

  ProgressBar bar(total, WantProgress(args, total), "spin ");
  unsigned long long done = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    const std::string name = in == "-" ? std::string() : fs::path(in).filename().string();
    bar.Update(done, name);
    // The random state is reset for each input, so a text spins the same wherever it stands in the
    // list.
    moling::ResetSpinRandom();
    moling::Spinner spinner(keywords, insert, words);
    // A GBK text streams through: read, spun and written a piece at a time.
    OutputStream out(outputs[i]);
    size_t read = 0;
    std::optional<std::string> whole =
        StreamGbkInput(in, encoding, [&](std::string_view piece, bool last) {
          size_t left = 0;
          if (!piece.empty()) load();
          // Bytes the spinner holds back come again at the front of the next piece. They are not
          // counted as read until then, so the bar never counts a byte twice.
          if (both) left = both->Spin(piece, last, [&](std::string_view part) { out.Write(part); });
          else out.Write(spinner.Spin(piece, last, left));
          read += piece.size() - left;
          bar.Update(done + read, name);
          return left;
        });
    if (whole) {
      // UTF-8 is converted whole, spun as GBK and written back as UTF-8.
      const size_t size = whole->size();
      const CoreText input = ToCoreText(std::move(*whole), encoding, in);
      std::string spun;
      if (!input.gbk.empty()) load();
      // The whole converted text is spun in one call, marked as the last piece.
      spinner.Spin(input.gbk, true, spun);
      out.Write(FromCoreText(std::move(spun), input.utf8));
      // Progress counts the bytes as read, before conversion, to match the file sizes summed
      // above.
      read = size;
    }
    out.Commit();
    done += read;
  }
  bar.Finish();
  // The summary is written only with -o, and goes to standard error, so standard output stays a
  // result.
  if (outDir) std::fprintf(stderr, "spun %zu files into %s\n", inputs.size(), outDir->c_str());
  return kOk;
}

}  // namespace cli
