// A collection run over a local site of 1,000 articles (save and upload on)
// beside a plain libcurl loop that fetches the same pages and posts the same
// forms: the rate a run can hope for on this machine. The run is also timed
// without saving, to tell the network side from the file side; its files go
// to a temporary folder (TMPDIR).
//
// BM_Distant*: a site 100 ms away (every answer of a local site held back by
// MOLING_BENCH_RTT_MS, default 100), 200 articles of 5 KB: the run with 1, 4
// and 8 connections, with uploads to a receiver as far away (one post at a
// time, and four), and the curl tool with --parallel on the same addresses.
// Run them alone: --benchmark_filter=Distant
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunRecorder.h"
#include "TestSite.h"
#include "TestSupport.h"
#include "collect/CollectionRun.h"
#include "net/HttpClient.h"
#include "net/Upload.h"
#include "text/Gbk.h"

using namespace moling;

namespace {

constexpr int kArticles = 1000;

// The site: one list page with every article link, the articles (about 3 KB
// of GBK text each) and an upload receiver.
class BenchSite {
 public:
  BenchSite() {
    const std::string para = testsupport::G("这是一段用来测试采集速度的正文内容，包含一些常见的汉字和标点。\n");
    std::string list = "<html><body><ul>\n";
    for (int i = 0; i < kArticles; ++i) {
      const std::string title = testsupport::G("文章标题") + std::to_string(i);
      std::string body;
      while (body.size() < 3000) body += para;
      titles_.push_back(title);
      bodies_.push_back(body);
      site_.Page("/a/" + std::to_string(i) + ".html",
                 "<html><head><title>x</title></head><body><div id=\"c\">" + body + "</div><div>footer</div></body></html>");
      list += "<li><a href=\"a/" + std::to_string(i) + ".html\">" + title + "</a></li>\n";
    }
    list += "</ul></body></html>";
    site_.Page("/list.html", list);
    site_.KeepPostBodies(false);
  }

  std::string Url(const std::string& path) const { return site_.Url(path); }
  std::string UploadUrl() const { return site_.Url("/upload"); }
  const std::vector<std::string>& titles() const { return titles_; }
  const std::vector<std::string>& bodies() const { return bodies_; }
  long uploads() { return static_cast<long>(site_.PostCount()); }

 private:
  testsupport::TestSite site_;
  std::vector<std::string> titles_, bodies_;
};

BenchSite& Site() {
  static BenchSite* site = new BenchSite;
  return *site;
}

// The rules of both sites: one list page, markers around the links and the body.
void SetRules(CollectionRules& r, const std::string& listUrl, int count, bool save, bool upload, long connections) {
  r.set(CollectionRules::SourceUrl, listUrl);
  r.set(CollectionRules::TitleStart, "<ul>");
  r.set(CollectionRules::TitleEnd, "</ul>");
  r.set(CollectionRules::BodyStart, "<div id=\"c\">");
  r.set(CollectionRules::BodyEnd, "</div>");
  r.set(CollectionRules::CollectCount, std::to_string(count));
  r.set(CollectionRules::SaveAfterCollect, save);
  r.set(CollectionRules::UploadAfterCollect, upload);
  r.set(CollectionRules::Connections, std::to_string(connections));
}

// One run over a site with the rules already in doc, started as the window
// starts it, no word table; the uploads the site got from it.
template <class SiteOf>
long RunOnce(SiteOf& site, testsupport::RunRecorder& doc, const testsupport::TempDir& dir) {
  static const std::atomic<bool> never{false};
  doc.SetItem(testsupport::G("要闻--12"));
  doc.SetAddress(site.UploadUrl());
  const long before = site.uploads();
  const auto run = doc.NewRun();
  run->Job.folder = dir.path();  // articles are saved there
  run->Job.dbPath = dir.file("none.mdb");
  run->Stopping = &never;
  run->Execute();
  return site.uploads() - before;
}

void BM_CollectionRun(benchmark::State& state) {
  BenchSite& site = Site();
  testsupport::TempDir dir;
  for (auto _ : state) {
    // Counts only, as a window that takes every event at once.
    auto doc = std::make_shared<testsupport::RunRecorder>(/*keep=*/false);
    SetRules(doc->Rules(), site.Url("/list.html"), kArticles, state.range(0) != 0, true, state.range(1));
    const long uploads = RunOnce(site, *doc, dir);
    if (doc->LineCount() != kArticles || doc->BoxCount() != 0 || uploads != kArticles)
      state.SkipWithError("the run did not collect and upload every article");
  }
  state.counters["articles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kArticles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollectionRun)
    ->ArgNames({"save", "connections"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->UseRealTime();

long Status(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t Sink(char*, size_t size, size_t n, void*) { return size * n; }
size_t Keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The floor: one handle, GETs on a kept connection, each form posted as the
// upload request goes (HTTP/1.0 on a fresh connection).
void BM_PlainCurlFloor(benchmark::State& state) {
  BenchSite& site = Site();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> urls, forms;
  for (int i = 0; i < kArticles; ++i) {
    urls.push_back(site.Url("/a/" + std::to_string(i) + ".html"));
    forms.push_back(UploadBody(site.titles()[static_cast<size_t>(i)], site.bodies()[static_cast<size_t>(i)], "12"));
  }
  const std::string listUrl = site.Url("/list.html");
  const std::string uploadUrl = site.Url("/upload");
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    std::string page, dropped;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    auto get = [&](const std::string& url) {
      page.clear();
      curl_easy_reset(h);
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Keep);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &page);
      return curl_easy_perform(h) == CURLE_OK && Status(h) == 200;
    };
    bool ok = get(listUrl);
    for (int i = 0; ok && i < kArticles; ++i) {
      ok = get(urls[static_cast<size_t>(i)]);
      curl_easy_reset(h);
      curl_easy_setopt(h, CURLOPT_URL, uploadUrl.c_str());
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, forms[static_cast<size_t>(i)].c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(forms[static_cast<size_t>(i)].size()));
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Sink);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &dropped);
      ok = ok && curl_easy_perform(h) == CURLE_OK && Status(h) == 200;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (!ok) state.SkipWithError("a request failed");
  }
  state.counters["articles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kArticles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCurlFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseRealTime();

// ---------------------------------------------------------------------------
// A distant site

int RttMs() {
  const char* v = std::getenv("MOLING_BENCH_RTT_MS");
  return v ? std::atoi(v) : 100;
}

constexpr int kDistantArticles = 200;

class DistantSite {
 public:
  DistantSite() : site_(WithThreads(64)), receiver_(WithThreads(64)) {
    const std::string para = testsupport::G("这是一段用来测试采集速度的正文内容，包含一些常见的汉字和标点。\n");
    std::string body;
    while (body.size() < 5000) body += para;
    const std::string article = "<html><body><div id=\"c\">" + body + "</div></body></html>";
    std::string list = "<html><body><ul>\n";
    for (int i = 0; i < kDistantArticles; ++i) {
      list += "<li><a href=\"a/" + std::to_string(i) + ".html\">" + testsupport::G("文章标题") + std::to_string(i) +
              "</a></li>\n";
      urls_.push_back("/a/" + std::to_string(i) + ".html");
      site_.Page(urls_.back(), article + std::to_string(i));
    }
    site_.Page("/list.html", list + "</ul></body></html>");
    site_.Delay(std::chrono::milliseconds(RttMs()));
    // The receiver is a site of its own (the user's), as far away.
    receiver_.Delay(std::chrono::milliseconds(RttMs()));
    receiver_.KeepPostBodies(false);
  }
  std::string Url(const std::string& path) const { return site_.Url(path); }
  std::string UploadUrl() const { return receiver_.Url("/upload"); }
  const std::vector<std::string>& paths() const { return urls_; }
  long uploads() { return static_cast<long>(receiver_.PostCount()); }

 private:
  // Enough threads for every connection of the widest run.
  static std::unique_ptr<httplib::Server> WithThreads(int n) {
    auto svr = std::make_unique<httplib::Server>();
    svr->new_task_queue = [n] { return new httplib::ThreadPool(n); };
    return svr;
  }
  testsupport::TestSite site_, receiver_;
  std::vector<std::string> urls_;
};

DistantSite& Distant() {
  static DistantSite* site = new DistantSite;
  return *site;
}

std::string& ReferenceLines() {
  static std::string lines;
  return lines;
}

// range(0): connections; range(1): upload on; range(2): upload connections.
void BM_DistantRun(benchmark::State& state) {
  DistantSite& site = Distant();
  testsupport::TempDir dir;
  for (auto _ : state) {
    // The lines kept as the window would get them, to see that every width
    // gives the same.
    auto doc = std::make_shared<testsupport::RunRecorder>();
    SetRules(doc->Rules(), site.Url("/list.html"), kDistantArticles, true, state.range(1) != 0, state.range(0));
    doc->Rules().set(CollectionRules::UploadConnections, std::to_string(state.range(2)));
    const long uploads = RunOnce(site, *doc, dir);
    if (doc->LineCount() != kDistantArticles || doc->BoxCount() != 0 ||
        uploads != (state.range(1) ? kDistantArticles : 0))
      state.SkipWithError("the run did not collect every article");
    // Every width lists the same lines as the first run did.
    std::string text;
    for (const std::string& line : doc->RawLines()) text += line + "\n";
    if (ReferenceLines().empty()) ReferenceLines() = text;
    else if (ReferenceLines() != text) state.SkipWithError("lines differ from the first run's");
  }
  state.counters["articles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kDistantArticles, benchmark::Counter::kIsRate);
  // 0.8 N / RTT; with uploads one at a time, 0.9 of one post per RTT; with
  // U posts at a time, 0.8 U posts per RTT. "limit": the one-post-at-a-time
  // limit (one post per RTT), the figures' unit.
  const double perRtt = 1000.0 / RttMs();
  const double uploadsAtOnce = static_cast<double>(state.range(2));
  state.counters["goal"] = !state.range(1)      ? 0.8 * static_cast<double>(state.range(0)) * perRtt
                           : state.range(2) == 1 ? 0.9 * perRtt
                                                 : 0.8 * uploadsAtOnce * perRtt;
  if (state.range(1))
    state.counters["x_limit"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDistantArticles / perRtt,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DistantRun)
    ->ArgNames({"connections", "upload", "uploadconnections"})
    ->Args({1, 0, 1})
    ->Args({4, 0, 1})
    ->Args({8, 0, 1})
    ->Args({4, 1, 1})
    ->Args({4, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

// The curl tool on the same article addresses, 8 at a time.
void BM_DistantCurlParallel(benchmark::State& state) {
  DistantSite& site = Distant();
  testsupport::TempDir dir;
  const std::string config = dir.file("urls.cfg");
  {
    std::ofstream out(config);
    for (const std::string& p : site.paths()) out << "url = \"" << site.Url(p) << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string command = "curl --silent --no-progress-meter --fail --parallel --parallel-max " + std::to_string(state.range(0)) +
                              " --config " + config;
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.counters["articles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kDistantArticles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DistantCurlParallel)
    ->ArgName("parallel")
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace

// Repetitions of the run and the floor are interleaved, so that a busy
// moment of the machine does not fall on one of them only; compare medians.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
