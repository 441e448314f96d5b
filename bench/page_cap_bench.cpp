// The memory a run takes from a site of gzip bombs: 16 article pages of
// about 300 KB that each unpack to 300 MB of zeros, fetched 8 at a time.
// The page limit (MaxPageMB, default 32) must hold every request in flight
// within it and let go of a page the moment it passes the mark; such a page
// fails at once. Reported: peak_MB, the process's peak resident memory
// during the run above what it held before (VmHWM, reset through
// /proc/self/clear_refs), failed (failed requests) and bomb_gets (requests
// the site saw for the bombs). Arguments: MaxPageMB (0: the default).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fstream>
#include <memory>
#include <string>

#include "RunRecorder.h"
#include "TestSite.h"
#include "TestSupport.h"
#include "collect/CollectionRun.h"
#include "collect/RunProgress.h"

using namespace moling;

namespace {

constexpr int kBombs = 16;
constexpr size_t kUnpackedBytes = size_t{300} << 20;

// A line of /proc/self/status in kB.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_GzipBombs(benchmark::State& state) {
  static const std::string bomb = testsupport::GzipOfZeros(kUnpackedBytes);
  // Threads for every connection at once: a request left waiting for one
  // would be a failure of the bench's own site.
  auto svr = std::make_unique<httplib::Server>();
  svr->new_task_queue = [] { return new httplib::ThreadPool(32); };
  testsupport::TestSite site(std::move(svr));
  std::string list = "<html><body><ul>";
  for (int i = 0; i < kBombs; ++i) list += "<li><a href=\"/b" + std::to_string(i) + ".html\">b</a></li>";
  site.Page("/list.html", list + "</ul></body></html>");
  site.Get("/b\\d+\\.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("Content-Encoding", "gzip");
    r.set_content(bomb, "application/x-page");  // never compressed by the server itself
  });
  double peakMb = 0, failed = 0, gets = 0;
  for (auto _ : state) {
    site.Forget();
    auto doc = std::make_shared<testsupport::RunRecorder>(false);
    CollectionRules& r = doc->Rules();
    r.set(CollectionRules::SourceUrl, site.Url("/list.html"));
    r.set(CollectionRules::TitleStart, "<ul>");
    r.set(CollectionRules::TitleEnd, "</ul>");
    r.set(CollectionRules::BodyStart, "<body>");
    r.set(CollectionRules::BodyEnd, "</body>");
    r.set(CollectionRules::CollectCount, std::to_string(kBombs));
    r.set(CollectionRules::Connections, "8");
    if (state.range(0) > 0) r.set(CollectionRules::MaxPageMB, std::to_string(state.range(0)));
    const auto run = doc->NewRun();
    run->Job.dbPath = "no-such-db.mdb";
    run->Job.retry.waitHook = [](std::chrono::milliseconds) {};
    run->Progress = std::make_shared<RunProgress>();
    run->Progress->TryBegin();
    const long before = StatusKb("VmRSS");
    ResetPeak();
    run->Execute();
    peakMb = static_cast<double>(StatusKb("VmHWM") - before) / 1024.0;
    failed = static_cast<double>(run->Progress->failed.load());
    gets = static_cast<double>(site.Gets().size() - 1);
  }
  state.counters["peak_MB"] = peakMb;
  state.counters["failed"] = failed;
  state.counters["bomb_gets"] = gets;
}
BENCHMARK(BM_GzipBombs)->Arg(0)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
