// Reading and replacing a document window's whole text (offscreen), as the
// spin job does at its start and end: how long the UI thread is busy.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "runtime/Workers.h"
#include "spin/SpinJob.h"
#include "TestSupport.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace {

// What the benchmark's windows are given: a folder of their own.
moling::Workplace BenchPlace() {
  static testsupport::TempDir work;
  return moling::Workplace(work.path());
}

std::string MakeText(size_t bytes) {
  const std::string line = moling::Utf8ToGbk("今天天气很美丽，我们一起去公园散步吧。abc 123\r\n");
  std::string t;
  while (t.size() < bytes) t += line;
  return t;
}

void BM_ReplaceWholeText(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  moling::DocumentWindow doc(BenchPlace());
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
  moling::DocumentWindow doc(BenchPlace());
  doc.SetTextGbk(text);
  for (auto _ : state) benchmark::DoNotOptimize(doc.TextGbk());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWholeText)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The longest stretch the UI thread spends inside one turn of its event loop
// while an operation runs, on the wall clock and in the thread's own CPU
// time (the CPU figure leaves out time lost to other processes).
struct LongestBlock {
  double wallMs = 0, cpuMs = 0;
  static double CpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
  // Turns the loop until done(); the call that started the operation counts too.
  template <class Start, class Done>
  void Measure(Start start, Done done) {
    auto turn = [this](auto&& f) {
      const auto w0 = std::chrono::steady_clock::now();
      const double c0 = CpuMs();
      f();
      wallMs = std::max(wallMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
      cpuMs = std::max(cpuMs, CpuMs() - c0);
    };
    turn(start);
    while (!done()) {
      turn([] { QApplication::processEvents(); });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

void Report(benchmark::State& state, const LongestBlock& b, size_t bytes) {
  state.counters["longest_block_ms"] = b.wallMs;
  state.counters["longest_block_cpu_ms"] = b.cpuMs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Answers the open dialog with one file; changed text may go.
class BenchBoxes : public moling::Boxes {
 public:
  QString file;
  void Plain(const QString&) override {}
  void Standalone(const QString&, const QString&) override {}
  void Error(const QString&) override {}
  moling::SaveAnswer AskSave(QWidget*, const QString&) override { return moling::SaveAnswer::Discard; }
  QString Input(const QString&, const QString&, const QString& d) override { return d; }
  QString OpenFile(QWidget*, const QString&, const QString&) override { return file; }
  QString SaveFile(QWidget*, const QString&, const QString&) override { return {}; }
  bool Confirm(const QString&) override { return false; }
};

// "打开" of a GBK file: read, decoded and laid out on a worker, swapped in.
void BM_OpenFileLongestBlock(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  const QString path = QDir::temp().filePath(QStringLiteral("ui_text_bench_open.txt"));
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  BenchBoxes boxes;
  boxes.file = path;
  moling::SetUi(&boxes);
  LongestBlock longest;
  moling::DocumentWindow doc(BenchPlace());
  doc.show();
  for (auto _ : state) {
    longest.Measure([&] { doc.OpenFromFile(); }, [&] { return !doc.History().Pending(); });
  }
  moling::SetUi(nullptr);
  QFile::remove(path);
  Report(state, longest, text.size());
}
BENCHMARK(BM_OpenFileLongestBlock)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A spin result put in place as the spin job's end brings it: laid out on a
// worker, swapped in.
void BM_ReplaceFromWorkerLongestBlock(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  LongestBlock longest;
  moling::DocumentWindow doc(BenchPlace());
  doc.show();
  for (auto _ : state) {
    longest.Measure([&] { doc.PutSpinResult(text); }, [&] { return !doc.History().Pending(); });
  }
  Report(state, longest, text.size());
}
BENCHMARK(BM_ReplaceFromWorkerLongestBlock)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// "每行行尾插入换行标签": the tool and the layout on a worker, swapped in.
void BM_FormatToolLongestBlock(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  LongestBlock longest;
  moling::DocumentWindow doc(BenchPlace());
  doc.show();
  for (auto _ : state) {
    state.PauseTiming();
    doc.SetTextGbk(text);
    QApplication::processEvents();
    state.ResumeTiming();
    longest.Measure([&] { doc.AppendBrToLines(); }, [&] { return !doc.History().Pending(); });
  }
  Report(state, longest, text.size());
}
BENCHMARK(BM_FormatToolLongestBlock)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Ctrl+Z of a whole-text replacement: the earlier document swapped back.
void BM_UndoReplaceLongestBlock(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)) << 20);
  LongestBlock longest;
  moling::DocumentWindow doc(BenchPlace());
  doc.show();
  doc.SetTextGbk(text);
  doc.SetTextGbk(text + "x");
  for (auto _ : state) {
    longest.Measure([&] { doc.History().Undo(); }, [] { return true; });
    state.PauseTiming();
    doc.History().Redo();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  Report(state, longest, text.size());
}
BENCHMARK(BM_UndoReplaceLongestBlock)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// "伪原创" on 10 MB with a 500,000-row word table (read from its cache, as
// after the first spin): the job loads and spins on its worker, the window
// only hands over the text and swaps the result in.
void BM_SpinJobLongestBlock(benchmark::State& state) {
  static testsupport::TempDir dir;
  static const std::string db = [] {
    const std::string path = dir.file("db1.mdb");
    const std::vector<std::string> chars = testsupport::Gb2312Level1();
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 0; rows.size() < 500'000; ++i)
      rows.emplace_back(moling::GbkToUtf8(chars[i % chars.size()] + chars[(i / chars.size() * 7 + i) % chars.size()]),
                        moling::GbkToUtf8(chars[(i * 13) % chars.size()] + chars[(i * 31) % chars.size()]));
    testsupport::MakeDb(path, rows);
    return path;
  }();
  const std::string text = MakeText(10u << 20);
  LongestBlock longest;
  moling::Workplace place = BenchPlace();
  place.databasePath = db;
  moling::DocumentWindow doc(place);
  doc.show();
  doc.SetTextGbk(text);
  while (doc.History().Pending()) QApplication::processEvents();
  moling::SpinJobs::Instance().ResetForTest();
  for (auto _ : state) {
    // Over once the result is in place: the text is enabled again then.
    longest.Measure([&] { doc.Spin(); },
                    [&] {
                      return moling::Workers::Instance().Running() == 0 && !doc.History().Pending() &&
                             doc.findChild<QWidget*>(QStringLiteral("RichEdit1"))->isEnabled();
                    });
  }
  Report(state, longest, text.size());
}
BENCHMARK(BM_SpinJobLongestBlock)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  moling::Workers::Instance().WaitIdle(std::chrono::seconds(30));
  return 0;
}
