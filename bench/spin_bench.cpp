// SpinText over a 10 MB GBK text against a 100,000-row word table: the
// in-memory table against one LookupWord statement per position, and what
// loading the table costs in time and memory.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "TestSupport.h"
#include "database/Database.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

using namespace moling;

namespace {

constexpr size_t kRows = 100000;
constexpr size_t kTextBytes = 10 * 1024 * 1024;
// The reference path makes one statement per position; a slice is enough to
// measure its rate.
constexpr size_t kReferenceBytes = 64 * 1024;

long StatusKb(const char* field) {
  std::ifstream s("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(s, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }


// kRows distinct two-character words (as character indexes) with their
// replacements, the same on every call.
void Words(std::vector<std::pair<size_t, size_t>>& words, std::vector<std::pair<size_t, size_t>>& values) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<size_t> ch(0, testsupport::Gb2312Level1().size() - 1);
  std::set<std::pair<size_t, size_t>> seen;
  while (words.size() < kRows) {
    const std::pair<size_t, size_t> w{ch(rng), ch(rng)};
    if (!seen.insert(w).second) continue;
    words.push_back(w);
    values.emplace_back(ch(rng), ch(rng));
  }
}

struct LoadMemory {
  double heldMB = 0;      // what the table holds
  double rssRiseMB = 0;   // RSS with the table loaded, above RSS before
  double peakRiseMB = 0;  // peak RSS while loading, above RSS before
};

struct Fixture {
  testsupport::TempDir dir;
  std::string db;
  std::string text;  // GBK
  std::string keywords;
  LoadMemory memory;

  Fixture() {
    db = dir.file("db1.mdb");
    // A child process writes the table, so that this process loads it into a
    // fresh heap and its RSS shows what loading costs.
    const pid_t child = fork();
    if (child == 0) {
      const std::vector<std::string> gbk = testsupport::Gb2312Level1();
      std::vector<std::pair<size_t, size_t>> words, values;
      Words(words, values);
      std::vector<std::pair<std::string, std::string>> rows;
      for (size_t i = 0; i < words.size(); ++i)
        rows.emplace_back(GbkToUtf8(gbk[words[i].first] + gbk[words[i].second]),
                          GbkToUtf8(gbk[values[i].first] + gbk[values[i].second]));
      testsupport::MakeDb(db, rows);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("word table not written");
    MeasureLoad();

    // Mostly Chinese: a third of it words of the table, some ASCII, line
    // breaks every hundred-odd bytes.
    const std::vector<std::string> gbk = testsupport::Gb2312Level1();
    std::vector<std::pair<size_t, size_t>> words, values;
    Words(words, values);
    std::mt19937 rng(99);
    std::uniform_int_distribution<size_t> ch(0, gbk.size() - 1);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<size_t> word(0, words.size() - 1);
    const std::string ascii = "abcdefghijklmnopqrstuvwxyz0123456789 ,.:'";
    std::uniform_int_distribution<size_t> asc(0, ascii.size() - 1);
    text.reserve(kTextBytes + 8);
    size_t lineStart = 0;
    while (text.size() < kTextBytes) {
      const int k = kind(rng);
      if (k < 30) {
        const auto& w = words[word(rng)];
        text += gbk[w.first] + gbk[w.second];
      } else if (k < 90) {
        text += gbk[ch(rng)];
      } else {
        text += ascii[asc(rng)];
      }
      if (text.size() - lineStart > 120 && k % 7 == 0) {
        text += "\r\n";
        lineStart = text.size();
      }
    }
    keywords = gbk[0] + gbk[1] + " " + gbk[2] + gbk[3];
  }

  void MeasureLoad() {
    const long before = StatusKb("VmRSS");
    ResetPeakRss();
    auto r = WordTable::Load(db);
    if (r.status != WordTable::Status::Ready) throw std::runtime_error("word table not loaded");
    const long peak = StatusKb("VmHWM"), after = StatusKb("VmRSS");
    memory.heldMB = static_cast<double>(r.table->MemoryBytes()) / (1024.0 * 1024.0);
    memory.rssRiseMB = static_cast<double>(after - before) / 1024.0;
    memory.peakRiseMB = static_cast<double>(peak - before) / 1024.0;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Time this thread has run: the machine may be shared, and the goal is per core.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Rate {
  size_t bytes = 0;
  double cpu = 0, wall = 0;
  double CpuMBps() const { return cpu > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / cpu : 0; }
  double WallMBps() const { return wall > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / wall : 0; }
};
Rate gFast, gReference;

// Spins text through lookup, adding bytes and times to rate.
void SpinTimed(benchmark::State& state, const std::string& text, WordLookup& lookup, bool insert, Rate& rate) {
  ResetSpinRandom();
  const double c0 = ThreadSeconds();
  const auto w0 = std::chrono::steady_clock::now();
  std::string out = SpinText(text, F().keywords, [insert] { return insert; }, lookup);
  rate.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  rate.cpu += ThreadSeconds() - c0;
  rate.bytes += text.size();
  benchmark::DoNotOptimize(out.data());
  state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(text.size()));
}

// Load time of the table: from the rows (0), and from its cache file (1).
void BM_LoadTable(benchmark::State& state) {
  const std::string& db = F().db;
  WordTable::LoadOptions options;
  options.cache = state.range(0) != 0;
  if (options.cache) WordTable::Load(db, options);  // makes the cache file
  for (auto _ : state) {
    auto r = WordTable::Load(db, options);
    if (r.status != WordTable::Status::Ready) state.SkipWithError("table not loaded");
    state.PauseTiming();
    r.table.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(kRows);
  state.counters["table_MB"] = F().memory.heldMB;
  state.counters["rss_rise_MB"] = F().memory.rssRiseMB;
  state.counters["peak_rise_MB"] = F().memory.peakRiseMB;
}
BENCHMARK(BM_LoadTable)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpinFast(benchmark::State& state) {
  Fixture& f = F();
  const bool insert = state.range(0) != 0;
  DbConnection q(f.db);
  auto loaded = WordTable::Load(f.db);
  if (loaded.status != WordTable::Status::Ready) {
    state.SkipWithError("table not loaded");
    return;
  }
  Rate rate;
  for (auto _ : state) {
    FastLookup lookup(q, loaded.table);
    SpinTimed(state, f.text, lookup, insert, rate);
  }
  if (!insert) gFast = rate;
}
BENCHMARK(BM_SpinFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SpinReference(benchmark::State& state) {
  Fixture& f = F();
  const std::string slice = f.text.substr(0, kReferenceBytes);
  Rate rate;
  for (auto _ : state) {
    DbConnection q(f.db);
    DbLookup lookup(q);
    SpinTimed(state, slice, lookup, false, rate);
  }
  gReference = rate;
}
BENCHMARK(BM_SpinReference)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  F();  // build the table and the text before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const LoadMemory& m = F().memory;
  std::printf("100,000-row table: holds %.2f MB; RSS +%.2f MB loaded, peak RSS +%.2f MB while loading\n",
              m.heldMB, m.rssRiseMB, m.peakRiseMB);
  if (gFast.bytes && gReference.bytes) {
    std::printf("fast path:      %8.1f MB/s of thread CPU time, %8.1f MB/s of wall time\n", gFast.CpuMBps(),
                gFast.WallMBps());
    std::printf("reference path: %8.3f MB/s of thread CPU time, %8.3f MB/s of wall time\n", gReference.CpuMBps(),
                gReference.WallMBps());
    std::printf("fast / reference: %.0fx (CPU), %.0fx (wall)\n", gFast.CpuMBps() / gReference.CpuMBps(),
                gFast.WallMBps() / gReference.WallMBps());
  }
  return 0;
}
