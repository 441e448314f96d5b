// List and body detection on the fixture pages: per-page and total scores
// (character 4-gram F1 for bodies, link-set F1 for lists), then the detection
// time on a page of about 100 KB.
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "extract/Extract.h"
#include "text/PageEncoding.h"
#include "text/Gbk.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(MOLING_SOURCE_DIR) / "tests/fixtures/extract";

// Only the .html files of the folder are kept, and they are sorted, because directory_iterator
// gives no fixed order and the per-page scores should print in the same order on every run.
std::vector<fs::path> Pages(const char* folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kFixtures / folder))
    if (e.path().extension() == ".html") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the file and takes the text field of ReadPage's result in automatic encoding mode; both
// detectors and the BigArticle and BigList builders start from this text.
std::string PageGbk(const fs::path& p) {
  return moling::ReadPage(moling::PageEncodingMode::kAuto, "", testsupport::ReadFile(p.string())).text;
}

// Multiset of 4-grams of the text's characters, blanks left out.
std::map<std::u32string, int> Grams(const std::string& utf8) {
  std::u32string chars;
  for (char32_t c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String())
    if (!QChar::isSpace(c)) chars += c;
  std::map<std::u32string, int> grams;
  // The `i + 4 <= size` test keeps a text of fewer than four non-blank characters from producing
  // any gram. For example, "abcde" gives "abcd" and "bcde".
  for (size_t i = 0; i + 4 <= chars.size(); ++i) ++grams[chars.substr(i, 4)];
  return grams;
}

// When either count is zero, the score is 1 only if both are zero (nothing found where nothing was
// wanted) and 0 otherwise. For example, common 6, got 8 and want 12 give p 0.75, r 0.5 and F1 0.6.
// The p + r test covers common == 0.
double F1(double common, double got, double want) {
  if (got == 0 || want == 0) return got == want ? 1 : 0;
  const double p = common / got, r = common / want;
  return p + r == 0 ? 0 : 2 * p * r / (p + r);
}

double GramF1(const std::string& got, const std::string& want) {
  const auto g = Grams(got), w = Grams(want);
  double common = 0, ng = 0, nw = 0;
  for (const auto& [k, n] : g) {
    ng += n;
    auto it = w.find(k);
    // Multiset intersection: a gram seen 3 times in the result and once in the gold adds 1 to
    // common.
    if (it != w.end()) common += std::min(n, it->second);
  }
  for (const auto& [k, n] : w) nw += n;
  return F1(common, ng, nw);
}

std::string WithoutExtension(const fs::path& p) { return p.stem().string(); }

void ScoreBodies() {
  double sum = 0;
  int n = 0;
  std::printf("Bodies (character 4-gram F1)\n");
  for (const fs::path& p : Pages("articles")) {
    // Each page's gold body sits beside it as <stem>.gold.txt in UTF-8, so the detected GBK body
    // is converted to UTF-8 before the grams are compared.
    const fs::path gold = p.parent_path() / (p.stem().string() + ".gold.txt");
    const auto r = moling::DetectBody(PageGbk(p));
    // A page on which no body is found scores 0 and still counts toward the mean.
    const double f = r ? GramF1(moling::GbkToUtf8(r->bodyTextGbk), testsupport::ReadFile(gold.string())) : 0;
    std::printf("  %-28s %.3f%s\n", WithoutExtension(p).c_str(), f, r ? "" : "  (not found)");
    sum += f;
    ++n;
  }
  // The mean is 0 when the folder holds no pages.
  std::printf("  %-28s %.3f  (%d pages)\n\n", "mean", n ? sum / n : 0, n);
}

void ScoreLists() {
  double sum = 0;
  int n = 0;
  std::printf("Lists (link-set F1)\n");
  for (const fs::path& p : Pages("lists")) {
    const fs::path gold = p.parent_path() / (p.stem().string() + ".links.txt");
    std::set<std::string> want, got;
    std::istringstream lines(testsupport::ReadFile(gold.string()));
    for (std::string line; std::getline(lines, line);)
      if (auto tab = line.find('\t'); tab != std::string::npos) want.insert(line.substr(tab + 1));
    const auto r = moling::DetectList(PageGbk(p));
    if (r)
      for (const auto& item : r->items) got.insert(moling::GbkToUtf8(item.hrefRaw));
    double common = 0;
    // With sets, count() is 0 or 1, so common is the size of the intersection and "extra" is the
    // found links that the gold lacks.
    for (const auto& h : got) common += want.count(h);
    const double f = F1(common, static_cast<double>(got.size()), static_cast<double>(want.size()));
    std::printf("  %-28s %.3f  (%zu of %zu found, %zu extra)%s\n", WithoutExtension(p).c_str(), f,
                static_cast<size_t>(common), want.size(), got.size() - static_cast<size_t>(common),
                r ? "" : "  (not found)");
    sum += f;
    ++n;
  }
  std::printf("  %-28s %.3f  (%d pages)\n\n", "mean", n ? sum / n : 0, n);
}

// An article page grown to about 100 KB with more comments and side boxes,
// the parts that make real pages big.
std::string BigArticle() {
  std::string page = PageGbk(kFixtures / "articles/01_portal_gbk.html");
  const size_t at = page.rfind("</body>");
  std::string filler;
  int i = 0;
  // Comment blocks are added until the page reaches about 100 KB. Each block's link carries a new
  // number from i, and all of them go before the last "</body>".
  while (page.size() + filler.size() < 100 * 1024) {
    filler += testsupport::G("<div class=\"cmt\"><a href=\"/u/1\">网友</a><span>2024-05-01</span><p>这条评论写得比较长，"
                             "说了说自己的看法，也补充了一些细节。</p></div><ul class=\"more\"><li><a href=\"/n/");
    filler += std::to_string(i++) + testsupport::G(".html\">又一条看点新闻的标题</a></li></ul>\n");
  }
  page.insert(at, filler);
  return page;
}

std::string BigList() {
  std::string page = PageGbk(kFixtures / "lists/01_ul_gbk.html");
  // The filler goes before the first "</ul>", so the new items lengthen the first list.
  const size_t at = page.find("</ul>");
  std::string filler;
  int i = 0;
  while (page.size() + filler.size() < 100 * 1024)
    filler += testsupport::G("<li><a href=\"/news/2024/01/") + std::to_string(100000 + i++) +
              testsupport::G(".html\" target=\"_blank\">全市今年新建改建农村公路又一批</a><span class=\"date\">2024-01-01</span></li>\n");
  page.insert(at, filler);
  return page;
}

void BM_DetectBody100K(benchmark::State& state) {
  const std::string page = BigArticle();
  for (auto _ : state) benchmark::DoNotOptimize(moling::DetectBody(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DetectBody100K)->Unit(benchmark::kMillisecond);

void BM_DetectList100K(benchmark::State& state) {
  const std::string page = BigList();
  for (auto _ : state) benchmark::DoNotOptimize(moling::DetectList(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DetectList100K)->Unit(benchmark::kMillisecond);

void BM_AllFixtures(benchmark::State& state) {
  std::vector<std::string> articles, lists;
  // Pages are read and decoded once, outside the timed loop, so only detection is timed.
  for (const auto& p : Pages("articles")) articles.push_back(PageGbk(p));
  for (const auto& p : Pages("lists")) lists.push_back(PageGbk(p));
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& a : articles) {
      benchmark::DoNotOptimize(moling::DetectBody(a));
      // Bytes add up per page on every iteration, so the reported rate covers all fixtures of both
      // kinds.
      bytes += static_cast<int64_t>(a.size());
    }
    for (const auto& l : lists) {
      benchmark::DoNotOptimize(moling::DetectList(l));
      bytes += static_cast<int64_t>(l.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AllFixtures)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The scores print before the benchmark flags are parsed, so they appear on every run whatever
  // filter is given.
  ScoreBodies();
  ScoreLists();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
