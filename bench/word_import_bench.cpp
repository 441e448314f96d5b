// Importing a word list: reading a comma-shaped UTF-8 file of n pairs, and
// adding n rows to a word table that has the index on a (the default
// table's 5,308 rows already in it), at 100k and 500k rows. The rows arrive
// in random key order, as users' lists do. Then the window's search over a
// 500k-row table: the first page and the (capped) count of matches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "database/WordListImport.h"
#include "database/WordTableEditor.h"

using namespace moling;

namespace {

using testsupport::Utf8Char;

// n distinct pairs of two-character words, shuffled.
std::vector<WordRow> RandomRows(long n) {
  std::vector<WordRow> rows;
  rows.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i)
    rows.push_back({Utf8Char(0x4E00 + i % 4000) + Utf8Char(0x4E00 + i / 4000), Utf8Char(0x5E00 + i % 3000) + Utf8Char(0x4E00 + i / 3000)});
  std::mt19937 rng(7);
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

void BM_ParseCommaList(benchmark::State& state) {
  std::string text;
  for (const auto& r : RandomRows(state.range(0))) text += r.a + "," + r.b + "\n";
  for (auto _ : state) {
    WordListOptions o;
    o.format = DetectWordListFormat(text);
    auto p = ParseWordListText(text, o);
    if (!p.ok) state.SkipWithError(p.error.message.c_str());
    benchmark::DoNotOptimize(p.rows.data());
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_ImportRows(benchmark::State& state) {
  const auto rows = RandomRows(state.range(0));
  testsupport::TempDir d;
  const std::string seed = d.file("seed.mdb"), db = d.file("db1.mdb");
  {
    std::vector<std::pair<std::string, std::string>> words;
    std::ifstream in(std::string(MOLING_SOURCE_DIR) + "/data/words.tsv");
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos) words.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    testsupport::MakeDb(seed, words);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(seed, db, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    const auto r = WordTableEditor(db).Import(rows);
    benchmark::DoNotOptimize(r.added);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

// The search of the window on 500k rows: 0 = a word's prefix that also
// occurs in partners (many matches), 1 = a text in no row (the whole scan).
void BM_SearchFirstPageAndCount(benchmark::State& state) {
  static testsupport::TempDir d;
  static const std::string db = [] {
    const std::string path = d.file("search.mdb");
    testsupport::MakeDb(path, {});
    WordTableEditor(path).Import(RandomRows(500000));
    return path;
  }();
  const WordSearch search{state.range(0) == 0 ? Utf8Char(0x4E00 + 17) : std::string("\xE4\xB8\x80\xE4\xB8\x80x")};
  WordTableEditor e(db);
  long matches = 0;
  for (auto _ : state) {
    // As the window does: the count needs a second scan only after a full page.
    auto page = e.Page(search, 0, 256);
    matches = page.size() < 256 ? static_cast<long>(page.size()) : e.CountMatches(search, 10001);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["matches"] = static_cast<double>(matches);
}

}  // namespace

BENCHMARK(BM_SearchFirstPageAndCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCommaList)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRows)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
