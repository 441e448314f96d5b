// What skipping and charset detection add to each article of a run: the
// history lookup and record on db1.mdb, and the detection and conversion of
// a typical article page (about 60 KB of UTF-8, GB18030 or Big5).
#include <benchmark/benchmark.h>

#include <QStringEncoder>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "database/History.h"
#include "text/PageEncoding.h"

using namespace moling;

namespace {

std::string ArticlePage(const char* charset) {
  std::string body;
  while (body.size() < 60000) body += "<p>這是一段用來測試編碼轉換速度的正文內容，包含一些常見的漢字和標點。</p>\n";
  const std::string utf8 = "<html><head><meta charset=\"" + std::string(charset) + "\"><title>標題</title></head><body>" +
                           body + "</body></html>";
  QStringEncoder enc(charset);
  const QByteArray b = enc.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

void BM_ReadPageAuto(benchmark::State& state, const char* charset) {
  const std::string page = ArticlePage(charset);
  for (auto _ : state) benchmark::DoNotOptimize(ReadPage(PageEncodingMode::kAuto, "text/html", page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(BM_ReadPageAuto, utf8, "utf-8")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadPageAuto, gb18030, "gb18030")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadPageAuto, big5, "big5")->Unit(benchmark::kMicrosecond);

// A history of 10,000 addresses, as after some weeks of daily runs.
struct BenchDb {
  testsupport::TempDir dir;
  std::string path = dir.file("db1.mdb");
  BenchDb() {
    testsupport::MakeDb(path, {});
    History h(path);
    h.EnsureTable();
    std::string sql = "BEGIN;";
    for (int i = 0; i < 10000; ++i)
      sql += "INSERT INTO history VALUES ('http://example.com/news/" + std::to_string(i) +
             ".html', 't', '', '2026-01-01 00:00:00', NULL);";
    testsupport::ExecSql(path, sql + "COMMIT;");
  }
};

void BM_HistoryState(benchmark::State& state) {
  BenchDb db;
  History h(db.path);
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(h.State("http://example.com/news/" + std::to_string(i++ % 20000) + ".html"));
}
BENCHMARK(BM_HistoryState)->Unit(benchmark::kMicrosecond);

// Each record is a transaction of its own, synced to disk, so that a run
// that dies keeps what it recorded.
void BM_HistoryRecord(benchmark::State& state) {
  BenchDb db;
  History h(db.path);
  int i = 0;
  for (auto _ : state) h.RecordCollected("http://example.com/new/" + std::to_string(i++) + ".html", "t", "t.txt");
}
BENCHMARK(BM_HistoryRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
