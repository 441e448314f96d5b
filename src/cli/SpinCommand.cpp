// moling-cli spin: SpinText over files or standard input.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/Cli.h"
#include "cli/Say.h"
#include "cli/InputEncoding.h"
#include "database/Database.h"
#include "spin/SpinText.h"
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

// Reports how far SpinText has got in the current text. The keys SpinText
// looks up are views into the text it spins, so their place gives the scan
// position; anything else is passed through without a report.
class ProgressLookup : public moling::WordLookup {
 public:
  ProgressLookup(moling::WordLookup& inner, ProgressBar& bar) : inner_(inner), bar_(bar) {}

  void Begin(std::string_view text, unsigned long long base, std::string name) {
    begin_ = reinterpret_cast<uintptr_t>(text.data());
    size_ = text.size();
    base_ = base;
    next_ = 0;
    step_ = std::max<size_t>(size_ / 200, 1 << 16);
    name_ = std::move(name);
  }

  std::string Lookup(std::string_view key) override {
    Report(key);
    return inner_.Lookup(key);
  }
  bool Find(std::string_view key, std::string_view& value) override {
    Report(key);
    return inner_.Find(key, value);
  }

 private:
  void Report(std::string_view key) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(key.data());
    if (at >= begin_ && at - begin_ < size_ && at - begin_ >= next_) {
      next_ = at - begin_ + step_;
      bar_.Update(base_ + (at - begin_), name_);
    }
  }

  moling::WordLookup& inner_;
  ProgressBar& bar_;
  uintptr_t begin_ = 0;
  size_t size_ = 0, next_ = 0, step_ = 1;
  unsigned long long base_ = 0;
  std::string name_;
};

}  // namespace

int RunSpin(const std::vector<std::string>& argv) {
  Args args(argv, {{"output", 'o', true},
                   {"db", 0, true},
                   {"insert-keywords", 0, false},
                   {"keywords", 0, true},
                   kUtf8Option,
                   kEncodingOption,
                   {"progress", 0, false},
                   {"no-progress", 0, false}});
  if (args.has("help")) {
    std::fputs(Help(kHelp, kSpinHelpZh), stdout);
    return kOk;
  }
  const std::vector<std::string> inputs = ExpandInputs(args.positional());
  const auto outDir = args.value("output");
  const std::vector<std::string> outputs = PlanOutputs(inputs, outDir);

  const std::string db = args.value("db").value_or(DefaultDbPath());
  moling::Query query(db, /*readOnly=*/true);
  // SpinText takes a database error as "no word here" and goes on; a table
  // that cannot be read whole is reported instead of copying the text.
  query.LookupWord("");
  // The whole table in memory, answering every key as LookupWord would.
  moling::FastLookup words(query);
  if (words.Load() == moling::WordTable::Status::Failed) throw moling::DbError(words.error());

  const bool insert = args.has("insert-keywords");
  std::string keywords;
  if (auto k = args.value("keywords")) keywords = ArgGbk(*k);
  else if (insert) query.ReadKeywordList(keywords);
  const moling::FileEncoding encoding = EncodingOf(args);

  unsigned long long total = 0;
  for (const std::string& in : inputs) {
    std::error_code ec;
    if (in != "-") total += fs::file_size(in, ec) * !ec;
  }
  std::string stdinText;
  if (inputs.front() == "-") {
    stdinText = ReadInput("-");
    total = stdinText.size();
  }

  ProgressBar bar(total, WantProgress(args, total), "spin ");
  ProgressLookup lookup(words, bar);
  const std::function<bool()> insertFn = [insert] { return insert; };
  unsigned long long done = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    std::string bytes = in == "-" ? std::move(stdinText) : ReadInput(in);
    const size_t size = bytes.size();
    const CoreText input = ToCoreText(std::move(bytes), encoding, in);
    const std::string& text = input.gbk;
    const std::string name = in == "-" ? std::string() : fs::path(in).filename().string();
    lookup.Begin(text, done, name);
    bar.Update(done, name);
    moling::ResetSpinRandom();
    // Without a bar the table is asked directly, one call less per key.
    moling::WordLookup& through = bar.enabled() ? static_cast<moling::WordLookup&>(lookup) : words;
    std::string spun = moling::SpinText(text, keywords, insertFn, through);
    WriteOutput(outputs[i], FromCoreText(std::move(spun), input.utf8));
    done += size;
  }
  bar.Finish();
  if (outDir) std::fprintf(stderr, "spun %zu files into %s\n", inputs.size(), outDir->c_str());
  return kOk;
}

}  // namespace cli
