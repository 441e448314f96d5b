// "执行" and "<br>" on big texts: the time must grow with the size of the
// text, not faster (compare the 1 MB and the 10 MB runs). "<br>" is a plain
// copy at several GB/s: its 1 MB run works in the processor's cache while the
// 10 MB run streams from memory, so its ratio shows the memory, not the
// algorithm (one pass, no step that looks back). N = 1 with the line
// break makes a result four times the text; at 10 MB that result lives in
// fresh pages from the system each run, while the 1 MB run reuses heap pages,
// so compare those two under GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "TestSupport.h"
#include "texttools/TextTools.h"

using namespace moling;

namespace {

// Lines of 10 to 200 bytes of mixed Chinese and ASCII, or one single line.
std::string MakeText(size_t bytes, bool oneLine) {
  const std::string pieces[] = {testsupport::G("中文"), testsupport::G("伪原创"), "abc ", "12,", "<p>"};
  std::mt19937 rng(1);
  std::string text;
  text.reserve(bytes + 256);
  size_t lineLen = 0, target = 10 + rng() % 190;
  while (text.size() < bytes) {
    const std::string& p = pieces[rng() % 5];
    text += p;
    lineLen += p.size();
    if (!oneLine && lineLen >= target) {
      text += '\n';
      lineLen = 0;
      target = 10 + rng() % 190;
    }
  }
  return text;
}

const std::string& Text(int mb, bool oneLine) {
  static const std::string lines1 = MakeText(1u << 20, false), lines10 = MakeText(10u << 20, false);
  static const std::string one1 = MakeText(1u << 20, true), one10 = MakeText(10u << 20, true);
  if (oneLine) return mb == 1 ? one1 : one10;
  return mb == 1 ? lines1 : lines10;
}

// Args: size in MB, one line (0/1), N, line break (0/1).
void BM_InsertAtLineLength(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)), state.range(1) != 0);
  const long n = static_cast<long>(state.range(2));
  const bool newline = state.range(3) != 0;
  const std::string insert = testsupport::G("插入");
  for (auto _ : state) {
    std::string out = InsertAtLineLength(text, n, insert, newline);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_InsertAtLineLength)
    ->ArgNames({"MB", "oneLine", "N", "break"})
    ->Args({1, 0, 40, 1})->Args({10, 0, 40, 1})
    ->Args({1, 0, 40, 0})->Args({10, 0, 40, 0})
    ->Args({1, 1, 40, 1})->Args({10, 1, 40, 1})
    ->Args({1, 1, 1, 1})->Args({10, 1, 1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_AppendBrTags(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    std::string out = AppendBrTags(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AppendBrTags)->ArgName("MB")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
