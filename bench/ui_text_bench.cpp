// Reading and replacing a document window's whole text (offscreen), as the
// spin job does at its start and end: how long the UI thread is busy.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "document/ui/DocumentWindow.h"
#include "text/Gbk.h"

namespace {

std::string MakeText(size_t bytes) {
  const std::string line = moling::Utf8ToGbk("今天天气很美丽，我们一起去公园散步吧。abc 123\r\n");
  std::string t;
  while (t.size() < bytes) t += line;
  return t;
}

void BM_ReplaceWholeText(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  moling::DocumentWindow doc;
  doc.show();
  for (auto _ : state) {
    doc.SetTextGbk(text);
    QApplication::processEvents();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceWholeText)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadWholeText(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  moling::DocumentWindow doc;
  doc.SetTextGbk(text);
  for (auto _ : state) benchmark::DoNotOptimize(doc.TextGbk());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWholeText)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
