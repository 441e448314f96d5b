// Costs that should stay flat as a user's data grows: the peak memory of
// moling-cli history list and export over 1M rows and of words import of 2M
// rows, as whole processes (peak resident size, which the machine's load
// does not change), beside moling-cli --help as the floor; and the start
// check of a run that skips seen articles (History::CheckWritable) on 1M
// rows as a ratio of medians to the same check on 200 rows in the same run.
//
// Usage: history_cli_bench [--rounds N]
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "database/History.h"

namespace fs = std::filesystem;

namespace {

constexpr long kHistoryRows = 1'000'000;
constexpr long kWordRows = 2'000'000;

bool Spawn(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open("/dev/null", O_WRONLY);
    if (i < 0 || o < 0 || e < 0) _exit(127);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Peak resident memory of one run in KB, as /usr/bin/time reports it: a
// child forked from this process would count this process's pages too.
long PeakKb(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", dir + "/peak"};
  args.insert(args.end(), argv.begin(), argv.end());
  if (!Spawn(args, "/dev/null")) return -1;
  std::ifstream f(dir + "/peak");
  long kb = -1;
  f >> kb;
  return kb;
}

// A history of n rows: distinct addresses, titles and file names in
// Chinese, collection times out of order, a third uploaded.
void MakeHistory(const std::string& path, long n) {
  testsupport::MakeDb(path, {});
  moling::History(path).EnsureTable();
  testsupport::ExecSql(path,
                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                           std::to_string(n) +
                           ") INSERT INTO \"history\" SELECT 'http://example.com/news/' || i || '.html', "
                           "'\xE6\xA0\x87\xE9\xA2\x98' || i, '\xE6\x96\x87\xE7\xAB\xA0' || i || '.txt', "
                           "printf('2026-01-%02d %02d:%02d:%02d', 1 + i * 7919 % 28, i / 3600 % 24, i / 60 % 60, "
                           "i % 60), CASE WHEN i % 3 = 0 THEN '2026-02-01 00:00:00' END, NULL FROM c");
}

double StartMs(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  moling::History h(path);
  h.EnsureTable();
  h.CheckWritable();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  testsupport::TempDir dir;
  const std::string cli = MOLING_CLI;
  const std::string small = dir.file("small.mdb"), big = dir.file("big.mdb");
  MakeHistory(small, 200);
  MakeHistory(big, kHistoryRows);
  const std::string seed = dir.file("seed.mdb"), words = dir.file("words.txt");
  {
    std::vector<std::pair<std::string, std::string>> table;
    std::ifstream in(std::string(MOLING_SOURCE_DIR) + "/data/words.tsv");
    std::string line;
    while (std::getline(in, line))
      if (const auto tab = line.find('\t'); tab != std::string::npos)
        table.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    testsupport::MakeDb(seed, table);
    std::ofstream out(words, std::ios::binary);
    for (long i = 0; i < kWordRows; ++i)
      out << testsupport::Utf8Char(0x4E00 + i % 4000) << testsupport::Utf8Char(0x4E00 + i / 4000) << ','
          << testsupport::Utf8Char(0x5E00 + i % 3000) << testsupport::Utf8Char(0x4E00 + i / 3000) << '\n';
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());

  const long floor = PeakKb({cli, "--help"}, dir.path());
  const long list = PeakKb({cli, "history", "list", "--db", big}, dir.path());
  const long exported = PeakKb({cli, "history", "export", "--db", big}, dir.path());
  const std::string db = dir.file("db1.mdb");
  fs::copy_file(seed, db, fs::copy_options::overwrite_existing);
  const long import = PeakKb({cli, "words", "import", "--db", db, words}, dir.path());
  std::printf("peak memory (KB)      %10s\n", "");
  std::printf("  --help (floor)      %10ld\n", floor);
  std::printf("  history list   1M   %10ld   goal <= 40960\n", list);
  std::printf("  history export 1M   %10ld\n", exported);
  std::printf("  words import   2M   %10ld   goal <= 122880  (%.0f bytes a row above the floor)\n", import,
              (import - floor) * 1024.0 / kWordRows);

  std::vector<double> smallMs, bigMs;
  for (int r = 0; r < rounds; ++r) {
    smallMs.push_back(StartMs(small));
    bigMs.push_back(StartMs(big));
  }
  const double s = Median(smallMs), b = Median(bigMs);
  std::printf("skip-seen start check: 200 rows %.2f ms, 1M rows %.2f ms, ratio %.2f (goal <= 1.5)\n", s, b, b / s);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
