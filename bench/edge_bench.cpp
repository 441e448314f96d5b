// Whole commands, as a user runs them: moling-cli spin and format on 10 MB of
// GBK prose, side by side in one run with `cat` of the same file (what the
// machine's file and process edges cost) and with the in-process loop each
// command wraps (what the tool costs). The summary at the end gives the
// ratios. Tables of 100,000 and 500,000 rows are generated beside the default
// one; "empty" runs read an empty file and show the start-up (the table is
// loaded all the same).
//
// Times are medians of wall time and of CPU time (user + system of the
// command, or of the loop's thread): on a shared machine the CPU time is the
// steadier figure. MOLING_CLI=path runs another build of the command; with
// MOLING_CLI_BEFORE=path every command also runs with that build, in the same
// sitting, and the summary shows both.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "database/Database.h"
#include "texttools/TextTools.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

using namespace moling;
namespace fs = std::filesystem;

namespace {

constexpr size_t kTextBytes = 10 * 1024 * 1024;
constexpr size_t kLineBytes = 100 * 1024 * 1024;
constexpr int kRuns = 9;

std::string Cli() {
  if (const char* p = std::getenv("MOLING_CLI")) return p;
  return (fs::read_symlink("/proc/self/exe").parent_path() / "moling-cli").string();
}

// The word pairs of the default table (GBK), from the text it is built from.
std::vector<std::pair<std::string, std::string>> DefaultWords() {
  std::ifstream in(std::string(MOLING_SOURCE_DIR) + "/data/words.tsv");
  std::vector<std::pair<std::string, std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return rows;
}


// A table of `rows` rows (UTF-8): the default words, then distinct random
// two-character words.
void WriteTable(const std::string& path, size_t rows) {
  const pid_t child = fork();  // keeps the writer's heap out of this process
  if (child == 0) {
    std::vector<std::pair<std::string, std::string>> words = DefaultWords();
    std::set<std::string> seen;
    for (const auto& w : words) seen.insert(w.first);
    const std::vector<std::string> gbk = testsupport::Gb2312Level1();
    std::mt19937 rng(1234);
    std::uniform_int_distribution<size_t> ch(0, gbk.size() - 1);
    while (words.size() < rows) {
      std::string a = GbkToUtf8(gbk[ch(rng)] + gbk[ch(rng)]);
      if (!seen.insert(a).second) continue;
      words.emplace_back(std::move(a), GbkToUtf8(gbk[ch(rng)] + gbk[ch(rng)]));
    }
    testsupport::MakeDb(path, words);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("word table not written");
}

// Prose-like GBK: words of the table among common characters, Chinese
// punctuation, some ASCII, CR LF line breaks every few dozen characters.
std::string MakeText(size_t bytes) {
  std::vector<std::string> words;
  for (const auto& [a, b] : DefaultWords()) words.push_back(Utf8ToGbk(a));
  const std::vector<std::string> gbk = testsupport::Gb2312Level1();
  const std::string comma = testsupport::G("，"), stop = testsupport::G("。");
  std::mt19937 rng(99);
  std::string text;
  text.reserve(bytes + 256);
  size_t line = 0;
  while (text.size() < bytes) {
    const unsigned k = rng() % 100;
    if (k < 25) text += words[rng() % words.size()];
    else if (k < 85) text += gbk[rng() % 500];  // the commonest characters come first
    else if (k < 92) text += "ab12 "[rng() % 5];
    else if (k < 97) text += comma;
    else text += stop;
    if (text.size() - line > 60 + rng() % 200 && k >= 97) {
      text += "\r\n";
      line = text.size();
    }
  }
  return text;
}

struct Files {
  testsupport::TempDir dir;
  std::string text, empty, line, out;
  std::map<std::string, std::string> tables;  // name -> db path
  std::string textBytes;

  Files() {
    text = dir.file("text.txt");
    empty = dir.file("empty.txt");
    line = dir.file("line.txt");
    out = dir.file("out.txt");
    textBytes = MakeText(kTextBytes);
    testsupport::WriteFile(text, textBytes);
    testsupport::WriteFile(empty, "");
    {
      // One line of 100 MB: Chinese and ASCII, no line break.
      std::string chunk;
      const std::string t = MakeText(1 << 20);
      for (char c : t)
        if (c != '\r' && c != '\n') chunk += c;
      std::ofstream f(line, std::ios::binary);
      for (size_t n = 0; n < kLineBytes; n += chunk.size())
        f.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), kLineBytes - n)));
    }
    tables["default"] = MOLING_DEFAULT_DB;
    tables["100k"] = dir.file("t100k.mdb");
    tables["500k"] = dir.file("t500k.mdb");
    WriteTable(tables["100k"], 100000);
    WriteTable(tables["500k"], 500000);
  }
};

Files& F() {
  static Files f;
  return f;
}

struct Run {
  double seconds = 0, cpu = 0;
  long peakKb = 0;
};

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs argv with stdin from `in` and stdout to `out`; wall time and the
// child's peak RSS.
Run RunCommand(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = open("/dev/null", O_WRONLY);
    if (i < 0 || o < 0 || n < 0) _exit(127);
    dup2(i, 0);
    dup2(o, 1);
    dup2(n, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(child, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakKb = ru.ru_maxrss;
  r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("command failed: " + argv[1]);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  double seconds = 0;  // median
  double cpu = 0;      // median
  size_t bytes = 0;    // input
  long peakKb = 0;
  size_t outBytes = 0;
};
std::map<std::string, Row> gRows;

// once() returns wall and CPU seconds of one run.
void Timed(benchmark::State& state, const std::string& name, size_t bytes,
           const std::function<std::pair<double, double>()>& once) {
  std::vector<double> walls, cpus;
  for (auto _ : state) {
    const auto [wall, cpu] = once();
    walls.push_back(wall);
    cpus.push_back(cpu);
    state.SetIterationTime(wall);
  }
  Row& r = gRows[name];
  r.seconds = Median(walls);
  r.cpu = Median(cpus);
  r.bytes = bytes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes * walls.size()));
  state.counters["median_ms"] = r.seconds * 1e3;
  state.counters["cpu_ms"] = r.cpu * 1e3;
}

// Wall and thread CPU time of fn.
template <class Fn>
std::pair<double, double> InProcess(Fn&& fn) {
  const double c0 = ThreadCpu();
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), ThreadCpu() - c0};
}

void Command(benchmark::State& state, const std::string& name, std::vector<std::string> argv, const std::string& in) {
  Files& f = F();
  long peak = 0;
  const size_t bytes = fs::file_size(argv.back());  // every command ends with its input
  Timed(state, name, bytes, [&] {
    const Run r = RunCommand(argv, in, f.out);
    peak = std::max(peak, r.peakKb);
    return std::make_pair(r.seconds, r.cpu);
  });
  gRows[name].peakKb = peak;
  gRows[name].outBytes = fs::file_size(f.out);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

std::vector<std::string> Spin(const std::string& bin, const std::string& table, const std::string& file) {
  return {bin, "spin", "--no-progress", "--db", F().tables.at(table), file};
}

// The builds to run: this one, and the one of MOLING_CLI_BEFORE under
// " [before]".
std::vector<std::pair<std::string, std::string>> Builds() {
  std::vector<std::pair<std::string, std::string>> b = {{Cli(), ""}};
  if (const char* p = std::getenv("MOLING_CLI_BEFORE")) b.emplace_back(p, " [before]");
  return b;
}

void RegisterAll() {
  Files& f = F();
  auto reg = [](const std::string& name, auto fn, int runs = kRuns) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->UseManualTime()->Iterations(runs)->Unit(benchmark::kMillisecond);
  };
  reg("cat 10MB", [&](benchmark::State& s) { Command(s, "cat 10MB", {"/bin/cat", f.text}, f.empty); });
  for (const char* t : {"default", "100k", "500k"}) {
    const std::string table = t;
    for (const auto& [bin, tag] : Builds()) {
      const std::string empty = "spin " + table + " empty" + tag, full = "spin " + table + " 10MB" + tag;
      reg(empty, [=, &f](benchmark::State& s) { Command(s, empty, Spin(bin, table, f.empty), f.empty); });
      reg(full, [=, &f](benchmark::State& s) { Command(s, full, Spin(bin, table, f.text), f.empty); });
    }
    // From the rows, and from the cache file the commands above left beside
    // the big tables.
    for (const bool cached : {false, true}) {
      const std::string name = "in-process load " + table + (cached ? " cached" : " rows");
      reg(name, [=](benchmark::State& s) {
        Timed(s, name, 0, [&] {
          WordTable::LoadResult r;
          WordTable::LoadOptions options;
          options.cache = cached;
          const auto t = InProcess([&] { r = WordTable::Load(F().tables.at(table), options); });
          if (r.status != WordTable::Status::Ready) throw std::runtime_error("table not loaded");
          return t;
        });
      });
    }
    reg("in-process spin " + table, [=](benchmark::State& s) {
      auto loaded = WordTable::Load(F().tables.at(table));
      DbConnection q(F().tables.at(table));
      Timed(s, "in-process spin " + table, F().textBytes.size(), [&] {
        FastLookup lookup(q, loaded.table);
        ResetSpinRandom();
        return InProcess([&] {
          std::string out = SpinText(F().textBytes, "", [] { return false; }, lookup);
          benchmark::DoNotOptimize(out.data());
        });
      });
    });
  }
  for (const auto& [bin, tag] : Builds()) {
    const std::string br = "format --br 10MB" + tag, wrap = "format --wrap 1 --newline 100MB line" + tag;
    reg(br, [=, &f](benchmark::State& s) { Command(s, br, {bin, "format", "--br", f.text}, f.empty); });
    reg(
        wrap,
        [=, &f](benchmark::State& s) { Command(s, wrap, {bin, "format", "--wrap", "1", "--newline", f.line}, f.empty); },
        3);
  }
  reg("in-process br", [&](benchmark::State& s) {
    const std::string lf = LfLineBreaks(f.textBytes);
    Timed(s, "in-process br", f.textBytes.size(), [&] {
      return InProcess([&] {
        std::string out = AppendBrTags(lf);
        benchmark::DoNotOptimize(out.data());
      });
    });
  });
  reg(
      "cat 100MB line", [&](benchmark::State& s) { Command(s, "cat 100MB line", {"/bin/cat", f.line}, f.empty); }, 3);
}

double MBps(size_t bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }

void Summary() {
  auto row = [](const std::string& n) -> const Row* {
    auto it = gRows.find(n);
    return it == gRows.end() ? nullptr : &it->second;
  };
  const Row* cat = row("cat 10MB");
  std::printf("\nMedians. MB/s = input MB per second of wall (cpu) time; x cat = cat's time over the\n"
              "command's on the same 10 MB; loop = the in-process loop's rate, and the command's share of it.\n");
  std::printf("%-44s %17s %17s %13s %19s\n", "", "wall ms (cpu)", "MB/s (cpu)", "x cat (cpu)", "loop MB/s (share)");
  auto line = [&](const std::string& name, const std::string& loop) {
    for (const std::string tag : {"", " [before]"}) {
      const Row* r = row(name + tag);
      if (!r) continue;
      const Row* l = row(loop);
      char loopText[64] = "-";
      if (l && r->bytes)
        std::snprintf(loopText, sizeof loopText, "%.0f (%.2f)", MBps(l->bytes, l->cpu),
                      MBps(r->bytes, r->cpu) / MBps(l->bytes, l->cpu));
      char catText[64] = "-";
      if (cat && r->bytes && r != cat)
        std::snprintf(catText, sizeof catText, "%.2f (%.2f)", cat->seconds / r->seconds, cat->cpu / r->cpu);
      char rate[64] = "-";
      if (r->bytes) std::snprintf(rate, sizeof rate, "%.1f (%.1f)", MBps(r->bytes, r->seconds), MBps(r->bytes, r->cpu));
      std::printf("%-44s %8.1f (%6.1f) %17s %13s %19s\n", (name + tag).c_str(), r->seconds * 1e3, r->cpu * 1e3, rate,
                  catText, loop.empty() ? "" : loopText);
    }
  };
  line("cat 10MB", "");
  for (const std::string t : {"default", "100k", "500k"}) {
    line("spin " + t + " empty", "");
    line("spin " + t + " 10MB", "in-process spin " + t);
    for (const std::string from : {"rows", "cached"})
      if (const Row* l = row("in-process load " + t + " " + from))
        std::printf("  table %-36s %8.1f (%6.1f) ms to load in process (%s)\n", t.c_str(), l->seconds * 1e3,
                    l->cpu * 1e3, from == "rows" ? "from the rows" : "from the cache file, where one is made");
  }
  line("format --br 10MB", "in-process br");
  for (const std::string tag : {"", " [before]"}) {
    const Row* r = row("format --wrap 1 --newline 100MB line" + tag);
    if (!r) continue;
    std::printf("%-44s %8.1f (%6.1f) ms, peak RSS %.0f MB = %.2f x its output (%.0f MB)\n",
                ("format --wrap 1 --newline, 100 MB line" + tag).c_str(), r->seconds * 1e3, r->cpu * 1e3,
                static_cast<double>(r->peakKb) / 1024.0,
                static_cast<double>(r->peakKb) * 1024.0 / static_cast<double>(r->outBytes),
                static_cast<double>(r->outBytes) / 1e6);
  }
  if (const Row* r = row("cat 100MB line"))
    std::printf("%-44s %8.1f (%6.1f)\n", "cat 100MB line", r->seconds * 1e3, r->cpu * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  F();  // files and tables before anything is timed
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary();
  return 0;
}
