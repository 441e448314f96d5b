// Fetching the pages: numbered list pages, the pace between articles, the
// site's cookie, https, and many requests in flight.
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "CollectionRunSupport.h"
#include "SelfSigned.h"

using namespace collectionrun;

// ---------------------------------------------------------------------------
// Crawling numbered list pages

TEST(CollectionRun, CrawlsNumberedPagesUpAndDown) {
  // Each case gives the start and the direction; pages lists, in order, the list pages the run
  // must request, and the link titles are built from those numbers, so the first collected line is
  // p followed by the first page's number.
  struct Case {
    const char* pageStart;
    bool up;
    std::vector<int> pages;  // list pages requested; the last one holds two links
    bool endsOnRepeat;       // the last page number repeats
  } cases[] = {
      {"2", true, {2, 3, 4}, false},
      {"3", false, {3, 2, 0, -1}, false},
      {"1", true, {0}, true},
      {"0", true, {0}, true},  // 0 then 1, which becomes 0 again
      {"-1", true, {-1, 0}, true},
  };
  for (const auto& c : cases) {
    Site site;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const std::string n = std::to_string(c.pages[i]);
      std::vector<std::pair<std::string, std::string>> links = {{"/a" + n + "_1.html", "p" + n}};
      // Every page gets one link, and the last page a second one unless the case ends on a repeat:
      // for start 2 counting up, /list_4.html holds /a4_1.html and /a4_2.html.
      if (i + 1 == c.pages.size() && !c.endsOnRepeat) links.push_back({"/a" + n + "_2.html", "q" + n});
      site.Page("/list_" + n + ".html", ListPage(links));
    }
    // Any article path not registered answers with the same article page, so every link has a
    // body.
    site.Fallback(ArticlePage("b"));
    auto doc = NewDoc(site.Url("/list_{i}.html"), "2");
    doc->Rules().set(R::CrawlPages, true);
    doc->Rules().set(R::PageCountUp, c.up);
    doc->Rules().set(R::PageStart, c.pageStart);
    RunNow(doc);

    std::vector<std::string> lists;
    // Gets holds the request targets in order; rfind at position 0 keeps only those starting with
    // /list_, so article fetches do not enter the comparison.
    for (const auto& g : site.Gets())
      if (g.rfind("/list_", 0) == 0) lists.push_back(g);
    std::vector<std::string> expected;
    for (int p : c.pages) expected.push_back("/list_" + std::to_string(p) + ".html");
    EXPECT_EQ(lists, expected) << c.pageStart;
    // The template is back for the next start.
    EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list_{i}.html")) << c.pageStart;
    EXPECT_EQ(doc->Events().back(), kEndEvent) << c.pageStart;
    // The first collected line comes from the first link of the first page, e.g. p3 for start 3
    // counting down.
    EXPECT_EQ(doc->Lines().front(), "p" + std::to_string(c.pages.front())) << c.pageStart;
  }
}

TEST(CollectionRun, PageStartNotAWholeNumberEndsBeforeAnyRequest) {
  Site site;
  // None of these is a plain whole number: empty, letters, a decimal, a leading or a trailing
  // space, and an eleven-digit value.
  for (const char* start : {"", "abc", "2.0", " 2", "2 ", "99999999999"}) {
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(R::PageStart, start);
    RunNow(doc);
    // Only the first two stage events appear and the outcome names the bad number; that the site
    // saw no request is checked once, after every start has run.
    EXPECT_EQ(doc->Events(), (std::vector<std::string>{Stage(0), Stage(1)})) << start;
    EXPECT_EQ(doc->Outcome(), RunOutcome::kBadNumber) << start;
  }
  EXPECT_TRUE(site.Gets().empty());
}

TEST(CollectionRunSteer, CrawlEndsCleanlyAtAMissingPageAndKeepsItsTemplate) {
  // 410 is handled like 404: once earlier pages have been read, either one ends the crawl as
  // finished.
  for (int status : {404, 410}) {
    Site site;
    site.Page("/list_2.html", ListPage({{"/a2.html", "p2"}}));
    site.Page("/list_3.html", ListPage({{"/a3.html", "p3"}}));
    site.Status("/list_4.html", status);
    site.Fallback(ArticlePage("b"));
    site.Status("/list_4.html", status);
    auto doc = NewDoc(site.Url("/list_{i}.html"), "5");
    doc->Rules().set(R::CrawlPages, true);
    auto progress = std::make_shared<RunProgress>();
    // The progress object is passed in so its text can be read after the run.
    RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"p2", "p3"})) << status;
    EXPECT_EQ(doc->Events().back(), kEndEvent) << status;
    EXPECT_EQ(doc->Outcome(), RunOutcome::kFinished) << status;
    EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list_{i}.html")) << status;
    // The text is converted with GbkToUtf8 and counts two pages and two articles; the address it
    // ends on is /list_3.html, the last page read, not the missing /list_4.html.
    EXPECT_EQ(GbkToUtf8(progress->Text()), "共2页 采集2篇 上传0篇 失败0次 到: " + site.Url("/list_3.html"));
    // So the next start simply works.
    EXPECT_EQ(CheckStart(doc->Rules(), ""), StartResult::Started);
  }
  // The first page missing is a failure, not the end of the crawl.
  Site site;
  // With no earlier page read, the 404 is retried like any failure, giving eleven failure lines,
  // and the template is still put back.
  site.Status("/list_2.html", 404);
  auto doc = NewDoc(site.Url("/list_{i}.html"));
  doc->Rules().set(R::CrawlPages, true);
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), Repeat("异常1", 11));
  EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list_{i}.html"));
}

// ---------------------------------------------------------------------------
// The pace, the cookie, https

TEST(CollectionRunSteer, ArticleIntervalWaitsBetweenArticleRequests) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}, {"/a3.html", "t3"}}));
  site.Fallback(ArticlePage("b"));
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* interval;
    std::vector<ms> waits;
  } cases[] = {{"0", {}}, {"1.5", {ms(1500), ms(1500)}}, {"x", {}}, {"-2", {}}};
  for (const auto& c : cases) {
    auto doc = NewDoc(site.Url("/list.html"), "3");
    doc->Rules().set(R::ArticleInterval, c.interval);
    std::vector<ms> waits;
    // The waits vector receives each pause the run takes between article requests.
    RunNow(doc, "no-such-db.mdb", &kNeverStop, "", nullptr, &waits);
    EXPECT_EQ(waits, c.waits) << c.interval;
    EXPECT_EQ(doc->Lines().size(), 3u) << c.interval;
  }
}

TEST(CollectionRun, CookieSetByTheSiteIsSentBackWithinTheRun) {
  Site site;
  // RequireCookie makes the site refuse requests that lack its cookie; zero refusals, with both
  // articles listed and posted, means the cookie was sent back throughout the run.
  site.RequireCookie();
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/upload.php"));
  RunNow(doc);
  EXPECT_EQ(site.Refused(), 0);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(site.Posts().size(), 2u);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

TEST(CollectionRun, HttpsSite) {
  testsupport::SelfSigned cert;
  // The site serves https with a self-signed certificate; its PEM is written to a temporary file
  // and given to the run as the CA file, so the run accepts it.
  Site site(std::make_unique<httplib::SSLServer>(cert.cert, cert.key), true);
  testsupport::TempDir dir;
  ASSERT_TRUE(cert.WritePem(dir.file("ca.pem")));
  site.Page("/list.html", ListPage({{"a.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc, "no-such-db.mdb", &kNeverStop, dir.file("ca.pem"));
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html", "/a.html"}));
  EXPECT_EQ(site.Posts().size(), 1u);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

// ---------------------------------------------------------------------------
// Many requests in flight: the site answers out of order, the run commits in
// list order.

namespace {

// Everything a run leaves: its events, its files, its posts and its history.
struct RunOutput {
  std::vector<std::string> events, posts;
  std::map<std::string, std::string> files;
  std::vector<std::string> history;
  // The defaulted comparison checks every member, so equal outputs mean the same events, posts,
  // file contents and history rows.
  bool operator==(const RunOutput&) const = default;
};

// Google Test uses this to print a RunOutput when a comparison fails: every event, then only the
// counts of posts, files and history rows.
void PrintTo(const RunOutput& o, std::ostream* os) {
  for (const auto& e : o.events) *os << e << "\n";
  *os << o.posts.size() << " posts, " << o.files.size() << " files, " << o.history.size() << " history rows";
}

// A site whose article pages answer after a delay that differs from page to
// page, so that with many requests in flight the answers come out of order.
struct ShuffledSite {
  Site site;
  // Article i gets i*37 % 500 filler characters after its text, e.g. 18 for article 14, so bodies
  // and files differ in length.
  explicit ShuffledSite(int articles, const std::string& prefix = "/a") {
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < articles; ++i) {
      const std::string path = prefix + std::to_string(i) + ".html";
      links.push_back({path, G("标题") + std::to_string(i)});
      site.Page(path, ArticlePage(G("正文") + std::to_string(i) + "\n" + std::string(i * 37 % 500, 'x')));
    }
    site.Page("/list.html", ListPage(links));
    // Before answering, the handler sleeps according to the first number in the target: (n*7)%5*6
    // ms, so /a3.html waits 6 ms and /a4.html 18 ms; /list.html has no digit and answers at once.
    site.OnRequest([](const std::string& target) {
      const auto digits = target.find_first_of("0123456789");
      if (digits == std::string::npos) return;
      const int n = std::atoi(target.c_str() + digits);
      std::this_thread::sleep_for(std::chrono::milliseconds((n * 7) % 5 * 6));
    });
  }
};

// Links /a0.html, /a1.html ... titled t0, t1 ...
std::vector<std::pair<std::string, std::string>> NumberedLinks(int n) {
  std::vector<std::pair<std::string, std::string>> links;
  for (int i = 0; i < n; ++i) links.push_back({"/a" + std::to_string(i) + ".html", "t" + std::to_string(i)});
  return links;
}

// Runs one collection with a fresh temporary folder and database, so two runs never share history
// or files, and gathers what the run left behind.
RunOutput RunWith(Site& site, const std::shared_ptr<RunRecorder>& doc, const char* connections) {
  testsupport::TempDir dir;
  const std::string db = dir.file("db1.mdb");
  testsupport::MakeDb(db, {{"标题", "题目"}});
  doc->job.folder = dir.path();
  doc->Rules().set(R::Connections, connections);
  // The site keeps posts across runs; counting them first lets only this run's posts be kept.
  const size_t postsBefore = site.Posts().size();
  RunNow(doc, db);
  RunOutput out;
  out.events = doc->Events();
  const auto posts = site.Posts();
  out.posts.assign(posts.begin() + static_cast<long>(postsBefore), posts.end());
  // Only .txt files are gathered, keyed by file name.
  for (const auto& f : fs::directory_iterator(dir.path()))
    if (f.path().extension() == ".txt") out.files[f.path().filename().string()] = testsupport::ReadFile(f.path().string());
  History history(db);
  history.ForEach("", [&](const HistoryEntry& e) {
    // The upload time is reduced to up or -, so two runs made at different moments still compare
    // equal.
    out.history.push_back(e.address + "|" + e.title + "|" + e.fileName + "|" + (e.uploadedAt.empty() ? "-" : "up"));
  });
  return out;
}

}  // namespace

TEST(CollectionInFlight, EightConnectionsGiveWhatOneGives) {
  // Four list pages of two links each, then a page that is not there.
  const auto crawl = [](Site& s, RunRecorder& d) {
    // List pages 2 to 5 hold two links each, e.g. /list3.html links /a6.html and /a7.html;
    // /list6.html answers 404 and ends the crawl.
    for (int p = 2; p < 6; ++p)
      s.Page("/list" + std::to_string(p) + ".html",
             ListPage({{"/a" + std::to_string(2 * p) + ".html", "t" + std::to_string(2 * p)},
                       {"/a" + std::to_string(2 * p + 1) + ".html", "t" + std::to_string(2 * p + 1)}}));
    s.Status("/list6.html", 404);
    // The source address set by NewDoc is replaced with the numbered template.
    d.Rules().set(R::SourceUrl, s.Url("/list{i}.html"));
    d.Rules().set(R::CrawlPages, true);
    d.Rules().set(R::PageStart, "2");
    d.Rules().set(R::SaveAfterCollect, true);
  };
  struct Case {
    const char* name;
    std::function<void(Site&, RunRecorder&)> setup;
  };
  const std::vector<Case> cases = {
      {"save, upload and spin", [](Site& s, RunRecorder& d) {
         d.Rules().set(R::SaveAfterCollect, true);
         d.Rules().set(R::UploadAfterCollect, true);
         d.Rules().set(R::SpinAfterCollect, true);
         d.SetAddress(s.Url("/up"));
       }},
      {"an article fails three times, an upload twice", [](Site& s, RunRecorder& d) {
         s.FailFirst("/a3.html", 3);
         s.FailUploads(2);
         d.Rules().set(R::UploadAfterCollect, true);
         d.SetAddress(s.Url("/up"));
       }},
      // The retry box comes while the pages after it are in flight; none of
      // them is listed.
      {"an article that never answers", [](Site& s, RunRecorder&) { s.Status("/a5.html", 500); }},
      {"the same link twice with skip on", [](Site& s, RunRecorder& d) {
         // The list names /a1.html twice; with SkipSeen on, the repeat must be handled the same at
         // one and at eight connections.
         s.Page("/list.html", ListPage({{"/a1.html", "x"}, {"/a2.html", "y"}, {"/a1.html", "x"}, {"/a4.html", "z"}}));
         d.Rules().set(R::SkipSeen, true);
       }},
      {"a crawl over short list pages", crawl},
      // A fraction is never reached: every page and every link.
      {"a crawl with a fraction as the amount", [&crawl](Site& s, RunRecorder& d) {
         crawl(s, d);
         d.Rules().set(R::CollectCount, "1.5");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutput one, eight;
    // Each case gets a fresh site of 24 shuffled articles, shared by both of its runs, which is
    // why RunWith keeps only its own posts.
    ShuffledSite s(24);
    // The case runs at one connection and then at eight; setup comes after NewDoc, so its rules
    // override the document's defaults.
    for (auto [out, n] : {std::pair{&one, "1"}, std::pair{&eight, "8"}}) {
      auto doc = NewDoc(s.site.Url("/list.html"), "20");
      c.setup(s.site, *doc);
      *out = RunWith(s.site, doc, n);
    }
    EXPECT_EQ(one, eight);
    EXPECT_FALSE(one.events.empty());
    if (std::string(c.name).find("crawl") != std::string::npos) {
      // Stage(3) is counted once per list page read: four, for /list2.html to /list5.html.
      EXPECT_EQ(std::count(one.events.begin(), one.events.end(), Stage(3)), 4) << "every list page was read";
    }
  }
}

TEST(CollectionInFlight, ASlowArticleHoldsBackOnlyItsOwnCommitAndTheBacklogIsBounded) {
  Site site;
  const auto links = NumberedLinks(60);
  site.Page("/list.html", ListPage(links));
  site.Fallback(ArticlePage("body"));
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int active = 0, mostActive = 0;
  // The handler counts the requests in progress and records the peak; /a0.html is held until
  // release is set.
  site.OnRequest([&](const std::string& target) {
    std::unique_lock lock(m);
    mostActive = std::max(mostActive, ++active);
    // cv.wait releases the mutex while it waits, so the other handlers can still count in and out.
    if (target == "/a0.html") cv.wait(lock, [&] { return release; });
    --active;
  });
  auto doc = NewDoc(site.Url("/list.html"), "60");
  doc->Rules().set(R::Connections, "4");
  auto articleGets = [&] {
    const auto gets = site.Gets();
    return std::count_if(gets.begin(), gets.end(), [](const std::string& g) { return g != "/list.html"; });
  };
  // The run goes on its own thread, since it cannot finish while /a0.html is held.
  std::thread run([&] { RunNow(doc); });
  // The first article is held; the pages after it come, up to the backlog.
  constexpr long kBacklog = 4 * 4;
  // Polls for up to ten seconds, then waits 200 ms more, so any request beyond the bound would
  // already have been seen.
  for (int i = 0; i < 1000 && articleGets() < kBacklog; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(articleGets(), kBacklog);
  // Nothing is listed yet: commits follow list order, and the first article has not answered.
  EXPECT_TRUE(doc->Lines().empty());
  {
    // release is set under the mutex before notifying, so the held handler cannot miss the
    // wake-up.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  run.join();
  // The peak number of handlers running at once stayed within the four connections.
  EXPECT_LE(mostActive, 4);
  std::vector<std::string> want;
  for (const auto& l : links) want.push_back(l.second);
  EXPECT_EQ(doc->Lines(), want);
}

TEST(CollectionInFlight, StopDuringABurstCutsEveryRequestShortAtOnce) {
  Site site;
  const auto links = NumberedLinks(20);
  site.Page("/list.html", ListPage(links));
  site.Fallback(ArticlePage("body"));
  // Article pages never answer until the test lets them.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  // Each article handler counts itself as waiting and blocks until release; the list page passes
  // straight through.
  site.OnRequest([&](const std::string& target) {
    if (target == "/list.html") return;
    std::unique_lock lock(m);
    ++waiting;
    // Wakes the test thread so it can see the count reach eight.
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  auto doc = NewDoc(site.Url("/list.html"), "20");
  doc->Rules().set(R::Connections, "8");
  auto progress = std::make_shared<RunProgress>();
  // std::async runs the collection on another thread, so the test can bound how long it takes to
  // end.
  auto done = std::async(std::launch::async, [&] { RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress); });
  {
    std::unique_lock lock(m);
    // All eight connections are blocked in handlers before the stop is requested.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == 8; }));
  }
  progress->RequestStop();
  // The run ends while every one of its requests still waits for its answer.
  const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    // The handlers are released before the assertion, so a failing assertion does not leave server
    // threads blocked.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(doc->Lines().empty());
  EXPECT_EQ(doc->Events().back(), "S 已停止");
}

TEST(CollectionInFlight, ConnectionsRuleAndItsBounds) {
  struct Case {
    const char* connections;
    const char* interval;
    long want;
  };
  // A count of 0 is raised to 1 and 17 is cut to 16; an empty or non-numeric count gives 4; a
  // nonzero article interval such as 1 or 0.5 forces 1, while a non-numeric interval leaves the
  // count as it is.
  const Case cases[] = {{"4", "0", 4}, {"8", "0", 8}, {"1", "0", 1}, {"0", "0", 1},   {"17", "0", 16},
                        {"", "0", 4},  {"x", "0", 4}, {"8", "1", 1}, {"8", "0.5", 1}, {"8", "x", 8}};
  for (const Case& c : cases) {
    CollectionRules r;
    r.set(R::Connections, c.connections);
    r.set(R::ArticleInterval, c.interval);
    EXPECT_EQ(ConnectionsOf(r), c.want) << c.connections << " " << c.interval;
  }
  // Rules with nothing set also give 4.
  EXPECT_EQ(ConnectionsOf(CollectionRules()), 4);
}
