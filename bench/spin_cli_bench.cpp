// moling-cli spin and format --br as whole processes, beside iconv
// converting the same 10 MB GBK file in the same run: each figure is a ratio
// of medians, so that a machine shared with other work still gives a fair
// comparison. With --instructions it also counts the instructions of one run
// of each under callgrind, which the machine's load does not change.
// The goals are judged on wall time, what a user waits for: a spin without
// keywords and a table read from its rows use two threads, so their CPU time
// is above their wall time.
//
// Usage: spin_cli_bench [--rounds N] [--instructions] [--inputs DIR]
//   --inputs DIR  only writes the inputs (text.txt, empty.txt, default.mdb,
//                 big/db1.mdb with its cache) into DIR, for a profiler
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "text/Gbk.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kTextBytes = 10 * 1024 * 1024;
constexpr size_t kBigRows = 500'000;

struct Run {
  double wallMs = 0, cpuMs = 0;
  bool ok = false;
};

// Runs argv with stdin from in and stdout to out, timing the whole process.
Run Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0) _exit(127);
    dup2(i, 0);
    dup2(o, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class... A>
std::string Format(const char* format, A... a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a...);
  return buf;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Prose: a third words of the default table, most of the rest common
// characters, some ASCII and punctuation, CR LF every line.
std::string Prose(const std::vector<std::string>& tableWords) {
  const std::vector<std::string> chars = testsupport::Gb2312Level1();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<size_t> ch(0, chars.size() - 1), word(0, tableWords.size() - 1);
  std::uniform_int_distribution<int> lineLen(20, 60);
  const std::vector<std::string> ascii = {"abc", "2024", " ", "Version 1.1"};
  const std::string comma = moling::Utf8ToGbk("，"), stop = moling::Utf8ToGbk("。");
  std::string text;
  text.reserve(kTextBytes + 256);
  while (text.size() < kTextBytes) {
    for (int i = lineLen(rng); i > 0; --i) {
      const int k = kind(rng);
      if (k < 30) text += tableWords[word(rng)];
      else if (k < 90) text += chars[ch(rng)];
      else if (k < 95) text += comma;
      else text += ascii[static_cast<size_t>(k) % ascii.size()];
    }
    text += stop + "\r\n";
  }
  return text;
}

struct Scenario {
  std::string name;
  std::vector<std::string> product;  // the command line
  std::string input;                 // stdin of both
  std::function<void()> beforeProduct;
  // The goal: at most this ratio to iconv's wall time, or (for the empty
  // input) this many ms of the command's own wall time; 0 for none.
  double goalRatio = 0, goalMs = 0;
};

struct Figures {
  std::vector<double> wall, cpu, refWall, refCpu;
};

// Peak resident memory of one run, in KB, as /usr/bin/time reports it: a
// child forked from this big process would report this process's pages.
long PeakKb(const std::vector<std::string>& argv, const std::string& in, const std::string& dir) {
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", dir + "/peak"};
  args.insert(args.end(), argv.begin(), argv.end());
  if (!Spawn(args, in, "/dev/null").ok) return -1;
  std::ifstream f(dir + "/peak");
  long kb = -1;
  f >> kb;
  return kb;
}

// How many instructions one run executes (callgrind), or -1.
long long Instructions(const std::vector<std::string>& argv, const std::string& in, const std::string& dir) {
  std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                   "--log-file=" + dir + "/callgrind.log"};
  args.insert(args.end(), argv.begin(), argv.end());
  if (!Spawn(args, in, "/dev/null").ok) return -1;
  std::ifstream log(dir + "/callgrind.log");
  std::string line;
  long long n = -1;
  while (std::getline(log, line))
    if (auto at = line.find("Collected : "); at != std::string::npos) n = std::stoll(line.substr(at + 12));
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  bool instructions = false;
  std::string inputs;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--instructions")) instructions = true;
    else if (!std::strcmp(argv[i], "--inputs") && i + 1 < argc) inputs = argv[++i];
  }
  testsupport::TempDir dir;
  if (!inputs.empty()) fs::create_directories(inputs);
  const fs::path where = inputs.empty() ? dir.path() : fs::path(inputs);
  const auto file = [&](const char* name) { return (where / name).string(); };
  const std::string cli = MOLING_CLI;
  const std::string textPath = file("text.txt"), emptyPath = file("empty.txt");
  const std::string defaultDb = file("default.mdb"), bigDir = file("big");
  fs::copy_file(MOLING_DEFAULT_DB, defaultDb, fs::copy_options::overwrite_existing);

  std::vector<std::string> tableWords;
  {
    std::ifstream tsv(std::string(MOLING_SOURCE_DIR) + "/data/words.tsv");
    std::string line;
    while (std::getline(tsv, line))
      if (auto tab = line.find('\t'); tab != std::string::npos) tableWords.push_back(moling::Utf8ToGbk(line.substr(0, tab)));
  }
  const std::string text = Prose(tableWords);
  testsupport::WriteFile(textPath, text);
  testsupport::WriteFile(emptyPath, "");

  // 500,000 rows: distinct two-character words of GB 2312 with two-character
  // values; the default table's words among them, so the prose finds some.
  fs::create_directory(bigDir);
  const std::string bigDb = bigDir + "/db1.mdb";
  fs::remove(bigDb);
  {
    const std::vector<std::string> chars = testsupport::Gb2312Level1();
    std::mt19937 rng(77);
    std::uniform_int_distribution<size_t> ch(0, chars.size() - 1);
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& w : tableWords)
      if (seen.insert(w).second) rows.emplace_back(moling::GbkToUtf8(w), moling::GbkToUtf8(chars[ch(rng)] + chars[ch(rng)]));
    while (rows.size() < kBigRows) {
      const std::string w = chars[ch(rng)] + chars[ch(rng)];
      if (seen.insert(w).second) rows.emplace_back(moling::GbkToUtf8(w), moling::GbkToUtf8(chars[ch(rng)] + chars[ch(rng)]));
    }
    testsupport::MakeDb(bigDb, rows);
  }
  const std::string bigCache = bigDir + "/.db1.mdb.wordcache";

  const std::vector<std::string> iconv = {"iconv", "-f", "gbk", "-t", "utf-8"};
  const std::vector<Scenario> scenarios = {
      {"spin, default table (5,308 rows)", {cli, "spin", "--db", defaultDb, "--no-progress"}, textPath, {}, 1.1},
      {"spin, 500k rows from its cache", {cli, "spin", "--db", bigDb, "--no-progress"}, textPath, {}, 1.2},
      {"spin, 500k rows from the rows", {cli, "spin", "--db", bigDb, "--no-progress"}, textPath,
       [&] { fs::remove(bigCache); }, 2.1},
      {"spin --insert-keywords, default", {cli, "spin", "--db", defaultDb, "--insert-keywords", "--keywords", "甲 乙"},
       textPath, {}},
      {"format --br", {cli, "format", "--br"}, textPath, {}, 0.7},
      {"spin of an empty input, default", {cli, "spin", "--db", defaultDb}, emptyPath, {}, 0, 20},
  };
  Spawn(scenarios[1].product, textPath, "/dev/null");  // makes the cache
  if (!inputs.empty()) return 0;

  std::printf("10 MB GBK prose (%zu bytes), %d rounds, iconv -f gbk -t utf-8 of the same input in each round\n",
              text.size(), rounds);
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::vector<Figures> figures(scenarios.size());
  // Output to /dev/null: the work of each, not the file system's (iconv
  // writes UTF-8, half as long again as the GBK spin writes).
  const std::string out = "/dev/null";
  for (int round = 0; round < rounds; ++round) {
    for (size_t s = 0; s < scenarios.size(); ++s) {
      const Scenario& sc = scenarios[s];
      Figures& f = figures[s];
      // Alternating which goes first, so that neither always meets a cold
      // or a warm cache.
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (round % 2 == 0)) {
          const Run r = Spawn(iconv, sc.input, out);
          f.refWall.push_back(r.wallMs);
          f.refCpu.push_back(r.cpuMs);
        } else {
          if (sc.beforeProduct) sc.beforeProduct();
          const Run r = Spawn(sc.product, sc.input, out);
          if (!r.ok) {
            std::fprintf(stderr, "%s failed\n", sc.name.c_str());
            return 1;
          }
          f.wall.push_back(r.wallMs);
          f.cpu.push_back(r.cpuMs);
        }
      }
    }
  }
  std::printf("load average after:  %s\n\n", LoadAverage().c_str());
  std::printf("%-36s %9s %9s %7s %9s %9s %7s %9s  %s\n", "", "wall ms", "iconv", "ratio", "CPU ms", "iconv", "ratio",
              "peak MB", "goal (wall)");
  for (size_t s = 0; s < scenarios.size(); ++s) {
    const Figures& f = figures[s];
    const double w = Median(f.wall), rw = Median(f.refWall), c = Median(f.cpu), rc = Median(f.refCpu);
    const long peak = PeakKb(scenarios[s].product, scenarios[s].input, dir.path().string());
    const Scenario& sc = scenarios[s];
    std::string goal;
    if (sc.goalRatio > 0) goal = Format("<= %.2fx: %s", sc.goalRatio, w / rw <= sc.goalRatio ? "met" : "NOT met");
    if (sc.goalMs > 0) goal = Format("<= %.0f ms: %s", sc.goalMs, w <= sc.goalMs ? "met" : "NOT met");
    std::printf("%-36s %9.1f %9.1f %6.2fx %9.1f %9.1f %6.2fx %9.1f  %s\n", sc.name.c_str(), w, rw, w / rw, c, rc,
                c / rc, static_cast<double>(peak) / 1024.0, goal.c_str());
    if (s == 0)
      std::printf("%-36s peak memory %.2fx the input (goal <= 2x)\n", "",
                  static_cast<double>(peak) * 1024.0 / static_cast<double>(text.size()));
  }

  if (instructions) {
    std::printf("\ninstructions of one run (callgrind):\n");
    const long long ref = Instructions(iconv, textPath, dir.path().string());
    std::printf("%-36s %14lld\n", "iconv -f gbk -t utf-8", ref);
    for (const Scenario& sc : scenarios) {
      if (sc.beforeProduct) sc.beforeProduct();
      const long long n = Instructions(sc.product, sc.input, dir.path().string());
      std::printf("%-36s %14lld  %6.2fx\n", sc.name.c_str(), n, ref > 0 ? double(n) / double(ref) : 0.0);
    }
  }
  return 0;
}
