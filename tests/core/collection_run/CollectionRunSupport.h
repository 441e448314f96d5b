#pragma once
// What the collection run tests share: the local site, the usual rules, and a
// run on the calling thread or on a worker. The recorder gives each run its
// job and keeps what the run reported, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LocalServer.h"
#include "RunRecorder.h"
#include "TestSite.h"
#include "TestSupport.h"
#include "collect/ArticleSteps.h"
#include "collect/CollectionRun.h"
#include "collect/RunProgress.h"
#include "database/History.h"
#include "text/Gbk.h"

namespace collectionrun {

using namespace moling;
using testsupport::G;
using testsupport::LocalServer;
using testsupport::RunRecorder;
namespace fs = std::filesystem;
using R = CollectionRules;

inline std::string Stage(int n) {
  std::string s = "S 正在工作中,请等待....";
  if (n > 0) s += static_cast<char>('0' + n);
  return s;
}
inline const std::string kEndEvent = "S 结束";
inline const std::string kNetworkBox = "M 提示|请查询网络是否畅通";

// The local site: pages by request target, failures on demand, a cookie
// check, an upload receiver. Everything it received is kept in order.
using Site = testsupport::TestSite;

// The requests the site received, the first (the list page) in its place and
// the others sorted: article pages go out several at once, in any order.
inline std::vector<std::string> SortedGets(Site& site) {
  std::vector<std::string> gets = site.Gets();
  if (!gets.empty()) std::sort(gets.begin() + 1, gets.end());
  return gets;
}

// A list page with its links between <ul> and </ul>; titles are GBK bytes.
inline std::string ListPage(const std::vector<std::pair<std::string, std::string>>& links) {
  std::string s = "<html><head><title>list</title></head><body><a href=\"/nav.html\">nav</a><ul>\n";
  for (const auto& [href, title] : links) s += "<li><a href=\"" + href + "\">" + title + "</a></li>\n";
  return s + "</ul><a href=\"/foot.html\">foot</a></body></html>";
}
inline std::string ArticlePage(const std::string& body) {
  return "<html><body><div id=\"c\">" + body + "</div><div>after</div></body></html>";
}

inline const std::atomic<bool> kNeverStop{false};

// The usual rules of these tests: one list page, the markers above, no crawl.
inline std::shared_ptr<RunRecorder> NewDoc(const std::string& url, const char* count = "5") {
  auto doc = std::make_shared<RunRecorder>();
  R& r = doc->Rules();
  r.set(R::SourceUrl, url);
  r.set(R::TitleStart, "<ul>");
  r.set(R::TitleEnd, "</ul>");
  r.set(R::BodyStart, "<div id=\"c\">");
  r.set(R::BodyEnd, "</div>");
  r.set(R::CollectCount, count);
  return doc;
}

// Runs on the calling thread, as the worker would.
// The retry rule's waits are recorded, not waited.
inline void RunNow(const std::shared_ptr<RunRecorder>& doc, const std::string& db = "no-such-db.mdb",
                   const std::atomic<bool>* stopping = &kNeverStop, const std::string& caFile = "",
                   std::shared_ptr<RunProgress> progress = nullptr,
                   std::vector<std::chrono::milliseconds>* waits = nullptr, long timeLimitMs = 0) {
  const auto run = doc->NewRun();
  run->Job.dbPath = db;
  run->Stopping = stopping;
  run->Job.caFile = caFile;
  run->Progress = std::move(progress);
  if (run->Progress) run->Progress->TryBegin();
  if (timeLimitMs) run->Job.requestTimeLimitMs = timeLimitMs;
  run->Job.retry.waitHook = [waits](std::chrono::milliseconds w) {
    if (waits) waits->push_back(w);
  };
  run->Execute();
}

// Starts the run on a worker thread as the window does.
// Its folder is the process's own: a run takes its folder's lock, and other
// test programs run beside this one.
inline std::string StartFolder() {
  static testsupport::TempDir dir;
  return dir.path().string();
}
inline StartResult Start(const std::shared_ptr<RunRecorder>& doc, std::shared_ptr<RunProgress> progress = nullptr) {
  const auto run = doc->NewRun();
  run->Job.dbPath = StartFolder() + "/no-such-db.mdb";
  run->Progress = std::move(progress);
  return StartCollection(run);
}

inline std::vector<std::string> Repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }

// A page of the extraction fixtures.
inline std::string Fixture(const std::string& rel) {
  return testsupport::ReadFile(std::string(MOLING_SOURCE_DIR) + "/tests/fixtures/extract/" + rel);
}

// The gold lines of a fixture (UTF-8), blank lines left out.
inline std::vector<std::string> GoldLines(const std::string& rel) {
  std::vector<std::string> out;
  const std::string all = Fixture(rel);
  size_t from = 0;
  for (size_t nl; from < all.size(); from = nl + 1) {
    nl = all.find('\n', from);
    if (nl == std::string::npos) nl = all.size();
    std::string line = all.substr(from, nl - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// A site of two articles and a word table beside its history, for the runs
// that skip what was collected and retry uploads. Its runs save in its folder.
struct HistorySite {
  testsupport::TempDir dir;
  std::string db = dir.file("db1.mdb");
  Site site;
  HistorySite() {
    testsupport::MakeDb(db, {{"你好", "您好"}});
    site.Page("/list.html", ListPage({{"/a1.html", "one"}, {"/a2.html", "two"}}));
    site.Fallback(ArticlePage("body"));
  }
  std::shared_ptr<RunRecorder> Doc(bool skip) {
    auto doc = NewDoc(site.Url("/list.html"), "3");
    doc->job.folder = dir.path();
    doc->Rules().set(R::SkipSeen, skip);
    doc->Rules().set(R::UploadAfterCollect, true);
    doc->SetAddress(site.Url("/post.php"));
    return doc;
  }
  std::shared_ptr<RunProgress> Run(const std::shared_ptr<RunRecorder>& doc) {
    auto progress = std::make_shared<RunProgress>();
    RunNow(doc, db, &kNeverStop, "", progress);
    return progress;
  }
  long Articles() {
    const auto gets = site.Gets();
    return std::count_if(gets.begin(), gets.end(), [](const std::string& g) { return g != "/list.html"; });
  }
};

}  // namespace collectionrun
