// Collection runs against a local site; the recorder gives each run its job
// and keeps what the run reported, in order.
#include <gtest/gtest.h>

#include <QStringEncoder>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <future>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "LocalServer.h"
#include "RunRecorder.h"
#include "SelfSigned.h"
#include "TestSite.h"
#include "TestSupport.h"
#include "collect/ArticleSteps.h"
#include "collect/CollectionRun.h"
#include "collect/RunProgress.h"
#include "database/History.h"
#include "net/LinkResolution.h"
#include "collect/NumberFields.h"
#include "net/Upload.h"
#include "runtime/Workers.h"
#include "text/Gbk.h"

using namespace moling;
using testsupport::G;
using testsupport::LocalServer;
using testsupport::RunRecorder;
namespace fs = std::filesystem;
using R = CollectionRules;

namespace {

// Builds the stage event text the run reports. Stage(0) is the bare text, and Stage(n) for n from
// 1 to 9 appends that one digit, so Stage(5) ends in "5". In StagesTitlesAndEndAtCollectCount,
// stages 0 to 4 come once before the articles. Each article then gives 5, 6, its title line, 7 and
// 8.
std::string Stage(int n) {
  std::string s = "S 正在工作中,请等待....";
  if (n > 0) s += static_cast<char>('0' + n);
  return s;
}
// Last event of a run that reached its end without being stopped; a stopped run ends with "S 已停止"
// instead.
const std::string kEndEvent = "S 结束";
// The event a network box leaves in Events(): only its title and first line, so it compares equal
// whatever cause follows. Messages() keeps the box text with the cause on its second line and the
// address, as TheNetworkBoxSaysWhyOnItsSecondLine reads.
const std::string kNetworkBox = "M 提示|请查询网络是否畅通";

// ---------------------------------------------------------------------------
// The local site: pages by request target, failures on demand, a cookie
// check, an upload receiver. Everything it received is kept in order.

using Site = testsupport::TestSite;

// The requests the site received, the first (the list page) in its place and
// the others sorted: article pages go out several at once, in any order.
std::vector<std::string> SortedGets(Site& site) {
  // gets is a local vector, so sorting it leaves the site's own record untouched.
  std::vector<std::string> gets = site.Gets();
  // The empty check matters: begin() + 1 on an empty vector would pass end(). With gets
  // {"/list.html", "/a2.html", "/a1.html"} the result is {"/list.html", "/a1.html", "/a2.html"}.
  if (!gets.empty()) std::sort(gets.begin() + 1, gets.end());
  return gets;
}

// A list page with its links between <ul> and </ul>; titles are GBK bytes.
std::string ListPage(const std::vector<std::pair<std::string, std::string>>& links) {
  // The nav link before <ul> and the foot link after </ul> sit outside the title region, so a run
  // only reaches them when the markers cut too much. OneMarkerOfAPairKeepsTheCutItAlwaysHad gets
  // "nav" that way.
  std::string s = "<html><head><title>list</title></head><body><a href=\"/nav.html\">nav</a><ul>\n";
  // href and title go in unescaped, so tests can put quotes, tabs, slashes or raw GBK bytes into a
  // link or a title and see exactly what the run does with them.
  for (const auto& [href, title] : links) s += "<li><a href=\"" + href + "\">" + title + "</a></li>\n";
  return s + "</ul><a href=\"/foot.html\">foot</a></body></html>";
}
// The trailing <div>after</div> checks that the body stops at the first "</div>": ArticlePage("b")
// must give the body "b", not "b</div><div>after".
std::string ArticlePage(const std::string& body) {
  return "<html><body><div id=\"c\">" + body + "</div><div>after</div></body></html>";
}

// Passed as the program-closing flag whenever a test does not close the program. It is never set,
// so only a RunProgress stop or a test's own flag ends such a run early.
const std::atomic<bool> kNeverStop{false};

// The usual rules of these tests: one list page, the markers above, no crawl.
std::shared_ptr<RunRecorder> NewDoc(const std::string& url, const char* count = "5") {
  // A fresh recorder per call, so the events, lines and boxes of one run never mix with another's.
  auto doc = std::make_shared<RunRecorder>();
  R& r = doc->Rules();
  r.set(R::SourceUrl, url);
  r.set(R::TitleStart, "<ul>");
  r.set(R::TitleEnd, "</ul>");
  r.set(R::BodyStart, "<div id=\"c\">");
  r.set(R::BodyEnd, "</div>");
  // The count stays text: tests pass "2.5", "$2" or "x" here to see how the run reads it at each
  // end check.
  r.set(R::CollectCount, count);
  return doc;
}

// Runs on the calling thread, as the worker would.
// The retry rule's waits are recorded, not waited.
void RunNow(const std::shared_ptr<RunRecorder>& doc, const std::string& db = "no-such-db.mdb",
            const std::atomic<bool>* stopping = &kNeverStop, const std::string& caFile = "",
            std::shared_ptr<RunProgress> progress = nullptr,
            std::vector<std::chrono::milliseconds>* waits = nullptr, long timeLimitMs = 0) {
  // Each run takes its job from the document when it is made. Later changes to the document's
  // address or category do not reach it, as UploadRetriesWithTheCategoryAndAddressOfTheStart
  // shows.
  const auto run = doc->NewRun();
  // The default path names no file. Runs that neither spin nor skip never need it, while
  // SkipOnWithoutADatabaseSaysSoAndFetchesNothing shows a run that needs it stopping before any
  // request.
  run->Job.dbPath = db;
  run->Stopping = stopping;
  run->Job.caFile = caFile;
  run->Progress = std::move(progress);
  // Only a given progress is begun; TryBegin marks it running before Execute, and the steering
  // tests later read Running() false once the run is over.
  if (run->Progress) run->Progress->TryBegin();
  // Zero keeps the job's own time limit; the drip and slow-upload tests give 300 and 100 ms so
  // that a request that never finishes fails quickly.
  if (timeLimitMs) run->Job.requestTimeLimitMs = timeLimitMs;
  // The hook is set even when no vector is given, so a retry or interval wait never really sleeps
  // here: eleven failed attempts take no time. RetriesBackOffAndAStopEndsTheWait builds its run by
  // hand to get a real wait.
  run->Job.retry.waitHook = [waits](std::chrono::milliseconds w) {
    if (waits) waits->push_back(w);
  };
  // Returns when the run has ended, was stopped or was closed; events and lines are complete by
  // then.
  run->Execute();
}

// Starts the run on a worker thread as the window does.
StartResult Start(const std::shared_ptr<RunRecorder>& doc, std::shared_ptr<RunProgress> progress = nullptr) {
  // Unlike RunNow, this sets neither the closing flag nor the wait hook, and does not begin the
  // progress. StartCollection checks the rules and the upload address and may refuse with a
  // StartResult. Otherwise it hands the run to the worker threads, which tests wait for with
  // Workers::Instance().WaitIdle.
  const auto run = doc->NewRun();
  run->Job.dbPath = "no-such-db.mdb";
  run->Progress = std::move(progress);
  return StartCollection(run);
}

// n copies of one line, for the eleven failure lines an exhausted retry leaves.
std::vector<std::string> Repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }

}  // namespace

// ---------------------------------------------------------------------------
// The link loop and the stages

TEST(CollectionRun, StagesTitlesAndEndAtCollectCount) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", G("第一篇")}, {"/a2.html", G("第二篇")},
                                    {"/a3.html", G("第三篇")}}));
  site.Fallback(ArticlePage("body"));
  auto doc = NewDoc(site.Url("/list.html"), "2");
  RunNow(doc);

  // The third link is never fetched: with a count of 2, the end check after t2 ends the run.
  const std::vector<std::string> expected = {
      Stage(0), Stage(1), Stage(2), Stage(3), Stage(4),
      Stage(5), Stage(6), "L 第一篇", Stage(7), Stage(8),
      Stage(5), Stage(6), "L 第二篇", Stage(7), Stage(8),
      kEndEvent};
  EXPECT_EQ(doc->Events(), expected);
  // Sorted after the first entry, since article pages may be requested several at once.
  EXPECT_EQ(SortedGets(site), (std::vector<std::string>{"/list.html", "/a1.html", "/a2.html"}));
  // Without a crawl the address is left alone.
  EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list.html"));
}

TEST(CollectionRun, CollectCountAsReadAtEveryEndCheck) {
  struct Case {
    const char* count;
    int articles;
    bool ended;  // "结束" shown
  } cases[] = {
      {"0", 0, true},
      {"", 0, true},
      {"2", 2, true},
      {"$2", 2, true},
      {"+1", 1, true},
      // A fraction never equals: all three, then the same list page again ends it.
      {"2.5", 3, true},
      {"2.0", 2, true},
      // Not a number: the run ends at the first check without a word.
      {"x", 0, false},
      {" 2", 0, false},
  };
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}, {"/a3.html", "t3"}}));
  site.Fallback(ArticlePage("b"));
  // A new document per case, so lines and events are per case, while the site's request record
  // adds up over all of them.
  for (const auto& c : cases) {
    auto doc = NewDoc(site.Url("/list.html"), c.count);
    RunNow(doc);
    EXPECT_EQ(doc->Lines().size(), static_cast<size_t>(c.articles)) << c.count;
    const auto ev = doc->Events();
    // Expected last event: the end event when ended is true. Otherwise it is Stage(8) if some
    // article was listed, else Stage(4). For "x" no article is listed, so the run stops right
    // after Stage(4).
    EXPECT_EQ(ev.back(), c.ended ? kEndEvent : (c.articles ? Stage(8) : Stage(4))) << c.count;
  }
  // Every case fetched the list page exactly once.
  size_t lists = 0;
  // Nine cases and nine list requests. Even "2.5", which lists three articles and then meets the
  // same list page again, does not fetch it a second time.
  for (const auto& g : site.Gets()) lists += g == "/list.html";
  EXPECT_EQ(lists, std::size(cases));
}

TEST(CollectionRun, CollectCountChangedDuringTheRunCountsFromTheNextCheck) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}, {"/a3.html", "t3"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "9");
  // The hook runs as each event is recorded. On "L t1" it lowers the count from 9 to 1, and the
  // next end check ends the run after one article.
  doc->OnEvent([](RunRecorder& d, const std::string& e) {
    if (e == "L t1") d.Rules().set(R::CollectCount, "1");
  });
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

// ---------------------------------------------------------------------------
// Crawling numbered list pages

TEST(CollectionRun, CrawlsNumberedPagesUpAndDown) {
  // pages is the list page numbers requested, in order. endsOnRepeat marks the cases whose last
  // page holds one link only, because the crawl ends on a repeated address there.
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
    // List page n links /a<n>_1.html titled p<n>. The last one also gets a q<n> link unless the
    // crawl ends on a repeat.
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const std::string n = std::to_string(c.pages[i]);
      std::vector<std::pair<std::string, std::string>> links = {{"/a" + n + "_1.html", "p" + n}};
      if (i + 1 == c.pages.size() && !c.endsOnRepeat) links.push_back({"/a" + n + "_2.html", "q" + n});
      site.Page("/list_" + n + ".html", ListPage(links));
    }
    site.Fallback(ArticlePage("b"));
    // "{i}" in the address is replaced with the page number; the pages that are never given answer
    // nothing.
    auto doc = NewDoc(site.Url("/list_{i}.html"), "2");
    doc->Rules().set(R::CrawlPages, true);
    doc->Rules().set(R::PageCountUp, c.up);
    doc->Rules().set(R::PageStart, c.pageStart);
    RunNow(doc);

    std::vector<std::string> lists;
    for (const auto& g : site.Gets())
      if (g.rfind("/list_", 0) == 0) lists.push_back(g);
    std::vector<std::string> expected;
    for (int p : c.pages) expected.push_back("/list_" + std::to_string(p) + ".html");
    EXPECT_EQ(lists, expected) << c.pageStart;
    // The template is back for the next start.
    EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list_{i}.html")) << c.pageStart;
    EXPECT_EQ(doc->Events().back(), kEndEvent) << c.pageStart;
    // The first title comes from the first page requested. "2", "3", "0" and "-1" are used as
    // given, while "1" is requested as list_0.
    EXPECT_EQ(doc->Lines().front(), "p" + std::to_string(c.pages.front())) << c.pageStart;
  }
}

TEST(CollectionRun, PageStartNotAWholeNumberEndsBeforeAnyRequest) {
  Site site;
  // Empty text, spaces around the digits, a fraction and a number beyond 32 bits all fail as page
  // numbers. The run stops after Stage(1) without requesting the list and without an end event,
  // though crawling is off.
  for (const char* start : {"", "abc", "2.0", " 2", "2 ", "99999999999"}) {
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(R::PageStart, start);
    RunNow(doc);
    EXPECT_EQ(doc->Events(), (std::vector<std::string>{Stage(0), Stage(1)})) << start;
  }
  EXPECT_TRUE(site.Gets().empty());
}

TEST(CollectionRun, WholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},        {"2", true, 2},       {"-3", true, -3},     {"+7", true, 7},
      {"007", true, 7},      {"$1F", true, 31},    {"0x10", true, 16},   {"-$10", true, -16},
      {"2147483647", true, 2147483647},            {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},                    {"$80000000", false, 0},
      {"", false, 0},        {"-", false, 0},      {"$", false, 0},      {"0x", false, 0},
      {" 1", false, 0},      {"1 ", false, 0},     {"1.0", false, 0},    {"1e2", false, 0},
      {"12a", false, 0},     {"\xA3\xB1", false, 0},  // full-width digit one
  };
  // v starts at 12345, so a parse that claims success without writing would show; values are
  // checked only for accepted text. '$' and "0x" read hexadecimal: "$1F" is 31 and "-$10" is -16.
  // "2147483648" and "$80000000" are one past INT32_MAX and fail.
  for (const auto& c : cases) {
    int32_t v = 12345;
    EXPECT_EQ(ParseWholeNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CollectionRun, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"5", true, 5},      {"$A", true, 10},     {"2.5", true, 2.5},  {"-0.5", true, -0.5},
      {"+.5", true, 0.5},  {"5.", true, 5},      {"1e1", true, 10},   {"3000000000", true, 3e9},
      {"", false, 0},      {".", false, 0},      {"1e", false, 0},    {"inf", false, 0},
      {"nan", false, 0},   {"1,5", false, 0},    {" 5", false, 0},    {"5 ", false, 0},
      {"1e999", false, 0},
  };
  // ParseNumber accepts what ParseWholeNumber rejects: fractions, exponents, a bare trailing dot,
  // and "3000000000" beyond 32 bits. It rejects "inf", "nan", a comma as the decimal point, outer
  // spaces, and "1e999", which overflows a double.
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------
// The request retry rule

TEST(CollectionRun, ListPageThatNeverAnswers) {
  std::string dead;
  {
    Site gone;
    // Read while the site lives; the site closes at the brace, so every request to this address is
    // refused.
    dead = gone.Url("/list.html");
  }  // stopped: nothing listens there any more
  auto doc = NewDoc(dead);
  RunNow(doc);
  std::vector<std::string> expected = {Stage(0), Stage(1), Stage(2)};
  // Eleven "L 异常1" lines, one per attempt: the first try and the ten retries whose waits
  // RetriesBackOffAndAStopEndsTheWait lists. Then come the box and the end event.
  for (const auto& e : Repeat("L 异常1", 11)) expected.push_back(e);
  expected.push_back(kNetworkBox);
  expected.push_back(kEndEvent);
  EXPECT_EQ(doc->Events(), expected);
}

TEST(CollectionRun, ArticleThatFailsThreeTimesThenAnswers) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  site.FailFirst("/a1.html", 3);
  auto doc = NewDoc(site.Url("/list.html"), "2");
  RunNow(doc);
  // The failure line names the kind of request: "异常1" for a list page, "异常2" for an article page,
  // and "异常3" for an upload. a1 fails three times, so the site sees 1 list request, 4 of a1 and 1
  // of a2, which makes 6.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"异常2", "异常2", "异常2", "t1", "t2"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  EXPECT_EQ(site.Gets().size(), 1u + 4u + 1u);
}

TEST(CollectionRun, ArticleThatNeverAnswersEndsTheRunAfterEarlierArticles) {
  Site site;
  // /missing.html has no page and no fallback. After its eleven "异常2" lines the box ends the run,
  // so /a3.html, third in the list, is never listed.
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/missing.html", "t2"}, {"/a3.html", "t3"}}));
  site.Page("/a1.html", ArticlePage("b"));
  site.Page("/a3.html", ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"));
  RunNow(doc);
  std::vector<std::string> lines = {"t1"};
  for (const auto& e : Repeat("异常2", 11)) lines.push_back(e);
  EXPECT_EQ(doc->Lines(), lines);
  const auto ev = doc->Events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], kNetworkBox);
  EXPECT_EQ(ev.back(), kEndEvent);
}

TEST(CollectionRun, CookieSetByTheSiteIsSentBackWithinTheRun) {
  Site site;
  // The site checks requests for its cookie. Refused() counts the requests turned away, so 0 means
  // the list, article and upload requests all carried the cookie the site set.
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

// ---------------------------------------------------------------------------
// Links

TEST(CollectionRun, RelativeLinksResolveAgainstTheListPage) {
  Site site;
  const std::string h = site.Host();
  // One link per resolution rule: relative, parent, root, scheme-relative with dot segments,
  // absolute with query and fragment, query only, a space with a fragment, and whitespace around
  // the link.
  site.Page("/dir/sub/list.html",
            ListPage({{"a.html", "1"},
                      {"../b.html", "2"},
                      {"/c.html", "3"},
                      {"//" + h + "/d/./e/../d.html", "4"},
                      {"http://" + h + "/e.html?x=1#top", "5"},
                      {"?page=2", "6"},
                      {"./f g.html#frag", "7"},
                      {" \tg.html\n", "8"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/dir/sub/list.html"), "8");
  RunNow(doc);
  // Nine requests: the list and eight articles. Fragments are dropped, "./f g.html" becomes
  // /dir/sub/f%20g.html, and "?page=2" requests the list's own path with that query.
  EXPECT_EQ(SortedGets(site), (std::vector<std::string>{"/dir/sub/list.html", "/c.html", "/d/d.html", "/dir/b.html",
                                            "/dir/sub/a.html", "/dir/sub/f%20g.html", "/dir/sub/g.html",
                                            "/dir/sub/list.html?page=2", "/e.html?x=1"}));
  EXPECT_EQ(doc->Lines().size(), 8u);
}

TEST(CollectionRun, ResolveLinkTable) {
  // The base has both a query and a fragment: a link of only "#s", or nothing, keeps the query and
  // drops the fragment, while "?y" replaces the query.
  const std::string base = "http://h.example/a/b/c?q#f";
  struct Case {
    const char* link;
    const char* url;
  } cases[] = {
      {"g", "http://h.example/a/b/g"},
      {"./g", "http://h.example/a/b/g"},
      {"g/", "http://h.example/a/b/g/"},
      {"/g", "http://h.example/g"},
      {"//g", "http://g/"},
      {"//g:81/x?y", "http://g:81/x?y"},
      {"?y", "http://h.example/a/b/c?y"},
      {"g?y", "http://h.example/a/b/g?y"},
      {"#s", "http://h.example/a/b/c?q"},
      {"", "http://h.example/a/b/c?q"},
      {".", "http://h.example/a/b/"},
      {"..", "http://h.example/a/"},
      {"../g", "http://h.example/a/g"},
      {"../../g", "http://h.example/g"},
      {"../../../../g", "http://h.example/g"},
      {"/./g/.", "http://h.example/g/"},
      {"g;x=1/../y", "http://h.example/a/b/y"},
      {"g\\h", "http://h.example/a/b/g/h"},
      {"HTTPS://Other.example/./x/../y", "https://Other.example/y"},
      {"http://other.example", "http://other.example/"},
      {"mailto:x@y", "mailto:x@y"},
      {"javascript:void(0)", "javascript:void(0)"},
      {"a b\"<>`{}.html", "http://h.example/a/b/a%20b%22%3C%3E%60%7B%7D.html"},
      {"x.html\" target=\"_blank", "http://h.example/a/b/x.html%22%20target=%22_blank"},
      {"%41.html", "http://h.example/a/b/%41.html"},
  };
  // Notable rows: "../../../../g" stops at the root, and a backslash counts as a slash. The scheme
  // is lowered while the host keeps its case. "mailto:" and "javascript:" links come back
  // unchanged. Quotes, spaces and angle brackets are percent-escaped, while an existing "%41"
  // stays.
  for (const auto& c : cases) EXPECT_EQ(ResolveLink(base, c.link), c.url) << c.link;

  // Non-ASCII bytes: as they stand, or as UTF-8 when the page was UTF-8.
  EXPECT_EQ(ResolveLink(base, G("中.html")), "http://h.example/a/b/%D6%D0.html");
  // With the third argument true, the GBK bytes are first turned into UTF-8, so the same character
  // escapes as three bytes rather than two.
  EXPECT_EQ(ResolveLink(base, G("中.html"), true), "http://h.example/a/b/%E4%B8%AD.html");
  // A list address without scheme and host leaves nothing to resolve against.
  EXPECT_EQ(ResolveLink("list.html", "a.html"), "a.html");
  // A bare host gets the path "/" before the link is resolved against it.
  EXPECT_EQ(ResolveLink("http://host", "a.html"), "http://host/a.html");
  // A link libcurl refuses goes escaped, whole: a NUL byte does not cut it
  // down to another address.
  EXPECT_EQ(ResolveLink(base, std::string("http://evil\0.example/a b", 25)), "http://evil%00.example/a%20b");
  EXPECT_EQ(ResolveLink(base, "mailto:x y"), "mailto:x%20y");
}

TEST(CollectionRun, AnchorQuirks) {
  struct Case {
    std::string region;
    std::vector<std::string> gets;  // article requests
    std::vector<std::string> lines;
  } cases[] = {
      // The link is the href value as a browser reads it: attributes after
      // it stay out; the title is not touched.
      {"<a href=\"/x.html\" target=\"_blank\">T</a>", {"/x.html"}, {"T"}},
      {"<a class=\"t\" href=\"list.php?id=1&amp;page=2\" target=\"_blank\">T</a>", {"/list.php?id=1&page=2"}, {"T"}},
      // Upper-case tags are not found.
      {"<A HREF=\"/x.html\">T</A>", {}, {}},
      // Tags in the title stay; the anchor starts at "<abbr" when it comes
      // first, and the link is that of the <a> tag after it.
      {"<a href=\"/y.html\"><b>B</b></a>", {"/y.html"}, {"<b>B</b>"}},
      {"<abbr title=\"x\">q</abbr><a href=\"/z.html\">Z</a>", {"/z.html"},
       {"q</abbr><a href=\"/z.html\">Z"}},
      // An address in single quotes is read too; without a tag closer the
      // title is still cut as ever, from the anchor's second byte on.
      {"<a href='/q.html'>Q</a>", {"/q.html"}, {"a href='/q.html'>Q"}},
  };
  // Each region is the whole list between <ul> and </ul>. The first request, the list, is erased
  // below, so only article requests are compared.
  for (const auto& c : cases) {
    Site site;
    site.Page("/list.html", "<ul>" + c.region + "</ul>");
    site.Fallback(ArticlePage("b"));
    auto doc = NewDoc(site.Url("/list.html"));
    RunNow(doc);
    auto gets = site.Gets();
    gets.erase(gets.begin());
    EXPECT_EQ(gets, c.gets) << c.region;
    EXPECT_EQ(doc->Lines(), c.lines) << c.region;
    EXPECT_EQ(doc->Events().back(), kEndEvent) << c.region;
  }
}

TEST(CollectionRun, AnchorHrefAsABrowserReadsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a href=\"/a/13.html\" target=\"_blank\">", "/a/13.html"},
      {"<a target=\"_blank\" href=\"/a/13.html\">", "/a/13.html"},
      {"<a HREF = \"/a.html\" >", "/a.html"},
      {"<a href='/a.html' title='x'>", "/a.html"},
      {"<a href=/a.html>", "/a.html"},
      {"<a href=/a.html target=_blank>", "/a.html"},
      {"<a\n\tclass=\"x\"\r\n href=\"/n.html\">", "/n.html"},
      {"<a href=\"list.php?id=1&amp;page=2\">", "list.php?id=1&page=2"},
      {"<a href=\"a.php?x=1&AMP;y=&#50;&#x33;\">", "a.php?x=1&y=23"},
      {"<a href=\"a.php?x=1&copy=2&amp\">", "a.php?x=1&copy=2&amp"},
      {"<a data-href=\"/no.html\" href=\"/yes.html\">", "/yes.html"},
      {"<a title=\"<a href='/no.html'>\" href=\"/yes.html\">", "/yes.html"},
      {"<a href=\"/first.html\" href=\"/second.html\">", "/first.html"},
      {"<a href=\"/x.html\"title=\"t\">", "/x.html"},
      {"<a href=\"\">", ""},
      {"<abbr>x</abbr><a href=\"/z.html\">", "/z.html"},
      {"<span href=\"/no.html\"><a href=\"/yes.html\">", "/yes.html"},
  };
  // Each tag must give true and the exact href. Entities in the value are decoded (&amp;, &AMP;,
  // &#50;, &#x33;), while unknown ones and ones without their semicolon stay. Quoted attribute
  // values, data-href and the attributes of other tags are passed over, and the first href wins.
  for (const auto& [tag, want] : cases) {
    std::string href;
    EXPECT_TRUE(AnchorHref(tag, href)) << tag;
    EXPECT_EQ(href, want) << tag;
  }
  std::string href;
  // No href on the <a> tag, or an href only on a tag whose name merely starts with "a", gives
  // false.
  EXPECT_FALSE(AnchorHref("<a name=\"top\">x", href));
  EXPECT_FALSE(AnchorHref("<abbr href=\"/x\">", href));

  // Every address the plain rule already cut clean comes out the same.
  const char* clean[] = {"/a/1.html", "a.html", "http://h.example/x?y=1&z=2", "/a>b.html",
                         "/it's.html", "?page=2", "", "/a b.html", "\xD6\xD0.html", "/q=1&amp"};
  // ReadAnchor on a plain double-quoted anchor must return the link byte for byte, even with '>',
  // an apostrophe or GBK bytes in it, and the title "T".
  for (const char* link : clean) {
    const std::string anchor = std::string("<a href=\"") + link + "\">T</a>";
    const AnchorLink a = ReadAnchor(anchor);
    EXPECT_EQ(a.link, link) << anchor;
    EXPECT_EQ(a.title, "T") << anchor;
  }
}

TEST(CollectionRun, ListRegionMarkers) {
  struct Case {
    const char* page;
    const char* start;
    const char* end;
    const char* region;
  } cases[] = {
      {"xx[abc]yy", "[", "]", "[abc"},
      {"xx[abc]yy", "", "]", "xx[abc]"},  // start empty: the first e bytes
      {"xx[abc]yy", "{", "]", "xx[abc]"},
      {"xx[abc]yy", "[", "}", ""},  // end missing
      {"xx[abc]yy", "[", "", ""},
      {"]xx[abc]yy", "[", "]", ""},  // end before start
  };
  // The region starts at the start marker, included, and stops before the end marker: "xx[abc]yy"
  // with "[" and "]" gives "[abc". A start that is empty or missing gives the page from its
  // beginning through the end marker. A missing end, an empty end, or an end before the start
  // gives an empty region.
  for (const auto& c : cases) EXPECT_EQ(CutListRegion(c.page, c.start, c.end), c.region) << c.page;
}

TEST(CollectionRun, MissingTitleEndFetchesNoArticleAndEnds) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}}));
  auto doc = NewDoc(site.Url("/list.html"));
  doc->Rules().set(R::TitleEnd, "</ol>");
  RunNow(doc);
  EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html"}));
  // With "</ol>" the region is empty. After Stage(4) the run goes back to Stage(2) and ends
  // without any article request.
  EXPECT_EQ(doc->Events(),
            (std::vector<std::string>{Stage(0), Stage(1), Stage(2), Stage(3), Stage(4), Stage(2),
                                      kEndEvent}));
}

// ---------------------------------------------------------------------------
// Encodings

TEST(CollectionRun, Utf8PagesAreConvertedListAndArticle) {
  Site site;
  testsupport::TempDir dir;
  // Saved files go into the current folder, so each test that saves moves it into a temporary
  // folder for its own lifetime.
  testsupport::ScopedCwd cwd(dir.path());
  site.Page("/list.html", ListPage({{"/文章.html", "新闻标题"}}));
  site.Fallback(ArticlePage("正文\xFF内容"));  // one byte that is not UTF-8
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::SourceIsUtf8, true);
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  EXPECT_EQ(doc->RawLines(), (std::vector<std::string>{G("新闻标题")}));
  // The \xFF byte is not UTF-8 and becomes '?' both in the saved body and in the post.
  EXPECT_EQ(testsupport::ReadFile((dir.path() / "新闻标题.txt").string()), G("正文?内容"));
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody(G("新闻标题"), G("正文?内容"), "")}));
  // The link went out as UTF-8, as the page had it.
  EXPECT_EQ(site.Gets().at(1), "/%E6%96%87%E7%AB%A0.html");
}

TEST(CollectionRun, GbkPagesStayAsTheyAre) {
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", G("新闻")}}));
  site.Fallback(ArticlePage(G("正文")));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  // The category text "要闻-- 12 " posts as "12": the third argument of UploadBody is what follows
  // "--", without its spaces.
  doc->SetItem(G("要闻-- 12 "));
  RunNow(doc);
  EXPECT_EQ(doc->RawLines(), (std::vector<std::string>{G("新闻")}));
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody(G("新闻"), G("正文"), "12")}));
}

// ---------------------------------------------------------------------------
// Files and uploads

TEST(CollectionRun, FileHoldsTheBodyInTextModeAndTheFormTheWholeBody) {
  Site site;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  // 22 bytes: "line1\r\n" (7), "line2\n" (6), "end" (3), a NUL, and "after" (5). The explicit
  // length keeps the NUL and what follows it.
  const std::string body = std::string("line1\r\nline2\nend\0after", 22);
  site.Page("/list.html", ListPage({{"/a.html", "crlf"}, {"/b.html", "empty"}}));
  site.Page("/a.html", ArticlePage(body));
  site.Page("/b.html", "no markers here");
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  // The file is written in text mode, so each \n becomes \r\n and the existing \r\n becomes
  // \r\r\n. The file also stops at the NUL.
  EXPECT_EQ(testsupport::ReadFile("crlf.txt"), "line1\r\r\nline2\r\nend");
  // A page whose markers cut nothing gives no file and no post.
  EXPECT_FALSE(fs::exists("empty.txt"));
  // The post carries all 22 bytes as they were cut, including the NUL and the bare \n.
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody("crlf", body, "")}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

TEST(CollectionRun, HostileTitlesStayInTheWorkingFolder) {
  Site site;
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "work");
  // The run works in a "work" subfolder, so a file written one level up by "../escape" would show
  // in the recursive listing below.
  testsupport::ScopedCwd cwd(dir.path() / "work");
  site.Page("/list.html", ListPage({{"/1.html", "../escape"},
                                    {"/2.html", "a/b"},
                                    {"/3.html", "x:y*z?"},
                                    {"/4.html", "\x81\x5C\x81\x7C"},
                                    {"/5.html", "<img src=\"p.gif\">"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "5");
  doc->Rules().set(R::SaveAfterCollect, true);
  RunNow(doc);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    names.insert(fs::relative(e.path(), dir.path()).string());
  // Separators, ':', '*', '?', '<', '>' and '"' become '_'. "../escape" is therefore saved as
  // .._escape.txt beside the others, and nothing lies outside work.
  EXPECT_EQ(names, (std::set<std::string>{"work", "work/.._escape.txt", "work/a_b.txt",
                                          "work/x_y_z_.txt", "work/乗亅.txt",
                                          "work/_img src=_p.gif__.txt"}));
  // The title line keeps the title as it was.
  EXPECT_EQ(doc->RawLines().at(1), "a/b");
}

TEST(CollectionRun, FileThatCannotBeWrittenEndsTheRunWithABox) {
  Site site;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  // A folder named busy.txt makes the second article's file impossible to write.
  fs::create_directory("busy.txt");
  site.Page("/list.html", ListPage({{"/a.html", "ok"}, {"/b.html", "busy"}, {"/c.html", "later"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "3");
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  const auto ev = doc->Events();
  ASSERT_GE(ev.size(), 3u);
  // The run ends on the box right after the busy title line, with no end event. The first article
  // was saved and posted; the third was neither.
  EXPECT_EQ(std::vector<std::string>(ev.end() - 3, ev.end()),
            (std::vector<std::string>{Stage(6), "L busy", "M 文件保存时出错|错误"}));
  EXPECT_EQ(doc->BoxKinds(), std::vector<RunBox>{RunBox::kSaveError});
  EXPECT_EQ(testsupport::ReadFile("ok.txt"), "b");
  EXPECT_EQ(site.Posts().size(), 1u);  // the first article only
  // The third page may have come ahead of its turn; nothing of it is done.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"ok", "busy"}));
  EXPECT_FALSE(fs::exists("later.txt"));
}

TEST(CollectionRun, UploadRetriesWithTheCategoryAndAddressOfTheStart) {
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", "t1"}, {"/b.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  // The first two upload attempts fail: t1 is posted three times, leaving two "异常3" lines, and t2
  // is posted once.
  site.FailUploads(2);
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up1"));
  doc->SetItem(G("要闻--12"));
  // The job is the run's own: what is set up after the start is for the next run.
  doc->OnEvent([&site](RunRecorder& d, const std::string& e) {
    // "L t1" comes before t1's first post, so the new address and category are set before any
    // upload. Yet all four posts go to /up1 with category 12.
    if (e == "L t1") {
      d.SetAddress(site.Url("/up2"));
      d.SetItem(G("国内--34"));
    }
  });
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1", "异常3", "异常3", "t2"}));
  const std::string first = UploadBody("t1", "b", "12");
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{first, first, first, UploadBody("t2", "b", "12")}));
  EXPECT_EQ(site.PostTargets(), (std::vector<std::string>{"/up1", "/up1", "/up1", "/up1"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  // No event starts with "M ": retries that end in success raise no box.
  for (const auto& e : doc->Events()) EXPECT_NE(e.rfind("M ", 0), 0u) << e;
}

TEST(CollectionRun, EmptyOrRelativeAddressIsAFailedUpload) {
  // None of these has a scheme and a host. Each attempt fails without a request, so the site sees
  // only the list and the article (2 requests) and no post.
  for (const char* address : {"", "/up", "up.php", "127.0.0.1/up"}) {
    Site site;
    site.Page("/list.html", ListPage({{"/a.html", "t1"}}));
    site.Fallback(ArticlePage("b"));
    auto doc = NewDoc(site.Url("/list.html"), "1");
    doc->Rules().set(R::UploadAfterCollect, true);
    doc->SetAddress(address);
    RunNow(doc);
    std::vector<std::string> lines = {"t1"};
    for (const auto& e : Repeat("异常3", 11)) lines.push_back(e);
    EXPECT_EQ(doc->Lines(), lines) << address;
    const auto ev = doc->Events();
    EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()),
              (std::vector<std::string>{kNetworkBox, kEndEvent}))
        << address;
    EXPECT_EQ(doc->BoxKinds(), std::vector<RunBox>{RunBox::kNetwork}) << address;
    EXPECT_TRUE(site.Posts().empty()) << address;
    EXPECT_EQ(site.Gets().size(), 2u) << address;
  }
}

// ---------------------------------------------------------------------------
// Spinning after collection

TEST(CollectionRun, SpunTitleAndBodyInLineFileAndForm) {
  testsupport::TempDir dir;
  const std::string db = dir.file("db1.mdb");
  // Word table rows map a word to its replacement: 你好 to 您好, 世界 to 天下, 正文 to 内容. The spun title
  // names the file and goes into the post.
  testsupport::MakeDb(db, {{"你好", "您好"}, {"世界", "天下"}, {"正文", "内容"}});
  testsupport::ScopedCwd cwd(dir.path());
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", G("你好世界")}}));
  site.Fallback(ArticlePage(G("正文:你好")));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::SpinAfterCollect, true);
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  // The database holds the word table, so it is passed to RunNow in place of the default missing
  // path.
  RunNow(doc, db);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"您好天下"}));
  EXPECT_EQ(testsupport::ReadFile((dir.path() / "您好天下.txt").string()), G("内容:您好"));
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody(G("您好天下"), G("内容:您好"), "")}));
}

TEST(CollectionRun, InsertKeywordsWithoutSpinInsertsNothing) {
  testsupport::TempDir dir;
  const std::string db = dir.file("db1.mdb");
  testsupport::MakeDb(db, {{"你好", "您好"}});
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", G("你好")}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->SetKeywords(G("关键"));
  doc->Rules().set(R::InsertKeywords, true);
  // Keywords and InsertKeywords are set but SpinAfterCollect is not, so the title comes out as it
  // was, neither spun nor given keywords.
  RunNow(doc, db);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"你好"}));
}

// Spinning with a table that cannot be read would collect every text unspun:
// the run says so before its first request and does not start.
TEST(CollectionRun, UnreadableWordTableStopsTheRunBeforeItsFirstRequest) {
  testsupport::TempDir dir;
  const std::string damaged = dir.file("damaged.mdb");
  // One missing folder and one damaged file. Each stops the run with a single box naming the path
  // and the problem, before the list is requested.
  testsupport::MakeDamagedWordTable(damaged);
  struct Case {
    std::string db;
    const char* problem;
  } cases[] = {
      {"no-such-folder/db1.mdb", "no-such-folder/db1.mdb: unable to open"},
      {damaged, "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    Site site;
    site.Page("/list.html", ListPage({{"/a.html", G("你好")}}));
    site.Fallback(ArticlePage("b"));
    auto doc = NewDoc(site.Url("/list.html"), "1");
    doc->Rules().set(R::SpinAfterCollect, true);
    RunNow(doc, c.db);
    const auto ev = doc->Events();
    ASSERT_EQ(ev.size(), 1u);
    // The box text begins with the database path and ": ", followed by the reason the database
    // layer gave.
    EXPECT_EQ(ev[0].rfind("M 提示|" + c.db + ": ", 0), 0u) << ev[0];
    EXPECT_NE(ev[0].find(c.problem), std::string::npos) << ev[0];
    EXPECT_TRUE(site.Gets().empty());
  }
  // Without spinning the table is not read at all.
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", G("你好")}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  RunNow(doc, damaged);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"你好"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

// ---------------------------------------------------------------------------
// https

namespace {


}  // namespace

TEST(CollectionRun, HttpsSite) {
  testsupport::SelfSigned cert;
  // An https site with a self-signed certificate. The CA file written from the same certificate
  // reaches the run through RunNow's caFile argument.
  Site site(std::make_unique<httplib::SSLServer>(cert.cert, cert.key), true);
  testsupport::TempDir dir;
  ASSERT_TRUE(cert.WritePem(dir.file("ca.pem")));
  // "a.html" is relative and resolves to /a.html against the https list address.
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
// Starting, closing the window, closing the program (worker threads)

TEST(CollectionRunStart, RefusesRulesWithoutAUsableAddress) {
  struct Case {
    const char* url;
    bool crawl;
  } cases[] = {{"", false},           {"http://", false},           {"https://", false},
               {"http://", true},     {"http://x/list.html", true}, {"http://x/list_{I}.html", true}};
  // Refused cases: an empty address, or a scheme with nothing after it. With crawling on, any
  // address without the lowercase "{i}" page field is also refused; "{I}" does not count. A
  // refused start records no event at all.
  for (const auto& c : cases) {
    auto doc = std::make_shared<RunRecorder>();
    doc->Rules().set(R::SourceUrl, c.url);
    doc->Rules().set(R::CrawlPages, c.crawl);
    EXPECT_EQ(Start(doc), StartResult::RulesMissing) << c.url;
    EXPECT_TRUE(doc->Events().empty()) << c.url;
  }
}

TEST(CollectionRunStart, StartsARunOnItsOwnThread) {
  Site site;
  site.Page("/list_2.html", ListPage({{"/a.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  auto crawl = NewDoc(site.Url("/list_{i}.html"), "1");
  crawl->Rules().set(R::CrawlPages, true);
  auto plain = NewDoc(site.Url("/list_2.html"), "1");
  // An address that merely begins with "http://" is accepted.
  auto odd = NewDoc("http://x", "1");
  odd->Rules().set(R::PageStart, "none");
  // All three start. The odd one ends after Stage(1) because "none" is not a whole page number, as
  // PageStartNotAWholeNumberEndsBeforeAnyRequest shows without a worker.
  for (const auto& doc : {crawl, plain, odd})
    ASSERT_EQ(Start(doc), StartResult::Started);
  // WaitIdle waits for every run on the worker threads. A minute is the test's limit, not an
  // expected time.
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(crawl->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(plain->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(crawl->Events().back(), kEndEvent);
  EXPECT_EQ(plain->Events().back(), kEndEvent);
  EXPECT_EQ(odd->Events(), (std::vector<std::string>{Stage(0), Stage(1)}));
}

TEST(CollectionRunStart, WindowClosedMidRunTouchesNothingMore) {
  Site site;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  site.Page("/list.html", ListPage({{"/a.html", "t1"}, {"/b.html", "t2"}, {"/c.html", "t3"}}));
  site.Fallback(ArticlePage("b"));

  // Closed right after the first title line: no file, no upload, no more requests.
  auto doc = NewDoc(site.Url("/list.html"));
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  doc->OnEvent([](RunRecorder& d, const std::string& e) {
    // Close() marks the document closed from inside its own event. The run then records nothing
    // more, writes no file and posts nothing.
    if (e == "L t1") d.Close();
  });
  ASSERT_EQ(Start(doc), StartResult::Started);
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(doc->Events().back(), "L t1");
  EXPECT_FALSE(fs::exists("t1.txt"));
  EXPECT_TRUE(site.Posts().empty());
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));

  // Closed while the article page in turn is on its way (the next one,
  // asked for ahead, closes it once the run waits for that page): the run
  // stops when the page comes.
  auto doc2 = NewDoc(site.Url("/list.html"));
  std::atomic<bool> closed{false};
  // Runs on the server's thread for each request. For /b.html, asked for ahead, it waits until the
  // run shows Stage(5) (at most 5 s) and then closes the document. /a.html is held back until that
  // close.
  site.OnRequest([doc2, &closed](const std::string& target) {
    if (target == "/b.html") {
      const auto waiting = [&doc2] {
        const auto events = doc2->Events();
        return std::find(events.begin(), events.end(), Stage(5)) != events.end();
      };
      for (int i = 0; !waiting() && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      doc2->Close();
      closed = true;
    }
    for (int i = 0; target == "/a.html" && !closed && i < 1000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_EQ(Start(doc2), StartResult::Started);
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  site.OnRequest(nullptr);
  EXPECT_TRUE(doc2->Lines().empty());
  // The run was waiting for /a.html at Stage(5). When the page came, the closed document ended the
  // run before any title.
  EXPECT_EQ(doc2->Events().back(), Stage(5));
}

TEST(CollectionRunStart, ProgramClosingCutsTheRequestUnderWay) {
  std::atomic<bool> stopping{false};
  std::atomic<bool> released{false};
  Site site;
  site.Page("/list.html", ListPage({{"/slow.html", "t1"}}));
  site.OnRequest([&](const std::string& target) {
    if (target != "/slow.html") return;
    // Set as the article request arrives, so the run sees its closing flag while the answer is
    // held back.
    stopping = true;
    // Holds the answer back until the run has given up on it.
    for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto doc = NewDoc(site.Url("/list.html"));
  std::thread worker([&] { RunNow(doc, "no-such-db.mdb", &stopping); });
  // join returns before released is set, so the run gave up on a request that was still held. The
  // hook holds it for at most ten seconds.
  worker.join();
  released = true;
  EXPECT_TRUE(doc->Lines().empty());
  EXPECT_EQ(doc->Events().back(), Stage(5));
}

// ---------------------------------------------------------------------------
// Steering a run: stop, counts, the end of a crawl, start checks, causes

TEST(CollectionRunSteer, StopBetweenArticlesEndsBeforeTheNextRequest) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"));
  auto progress = std::make_shared<RunProgress>();
  // The stop is asked while "L t1" is recorded, so the run ends before listing t2.
  doc->OnEvent([progress](RunRecorder&, const std::string& e) {
    if (e == "L t1") progress->RequestStop();
  });
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
  EXPECT_EQ(doc->Events().back(), "S 已停止");
  // The second page may have been asked for ahead; it is not listed.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_FALSE(progress->Running());
  // The summary shows one page, one article collected, none uploaded, none failed, and the last
  // list address.
  EXPECT_EQ(GbkToUtf8(progress->Text()), "共1页 采集1篇 上传0篇 失败0次 到: " + site.Url("/list.html"));
  // The run's last event gives the summary its progress ends with.
  EXPECT_TRUE(doc->HasEnded());
  EXPECT_EQ(doc->Summary(), progress->Text());
}

TEST(CollectionRunSteer, StopCutsTheRequestUnderWayAtOnce) {
  std::atomic<bool> released{false};
  Site site;
  site.Page("/list.html", ListPage({{"/slow.html", "t1"}}));
  auto progress = std::make_shared<RunProgress>();
  site.OnRequest([&](const std::string& target) {
    if (target != "/slow.html") return;
    // The stop is asked from the server thread once the article request is under way. The hook
    // then holds the answer for up to 30 s.
    progress->RequestStop();
    for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto doc = NewDoc(site.Url("/list.html"));
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
  // Returned while the answer is still held back: the request was cut.
  EXPECT_FALSE(released.load());
  released = true;
  EXPECT_TRUE(doc->Lines().empty());
  EXPECT_EQ(doc->Events().back(), "S 已停止");
}

TEST(CollectionRunSteer, CountsAndSummary) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}, {"/a3.html", "t3"}}));
  site.Fallback(ArticlePage("b"));
  // a2 fails twice, and the first upload attempt fails once.
  site.FailFirst("/a2.html", 2);
  site.FailUploads(1);
  auto doc = NewDoc(site.Url("/list.html"), "3");
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  auto progress = std::make_shared<RunProgress>();
  std::vector<std::string> seen;
  doc->OnEvent([&](RunRecorder&, const std::string& e) {
    if (e == "L t2") seen.push_back(GbkToUtf8(progress->Text()));
  });
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
  // t2 is counted once its line is in the document.
  EXPECT_EQ(seen, (std::vector<std::string>{"第1页 已采集1 跳过0 失败3"}));
  EXPECT_EQ(progress->pages, 1);
  EXPECT_EQ(progress->collected, 3);
  EXPECT_EQ(progress->uploaded, 3);
  // Failures add up over the run: 2 page failures plus 1 upload failure make 3, and nothing failed
  // after t2.
  EXPECT_EQ(progress->failed, 3);
  EXPECT_EQ(GbkToUtf8(progress->Text()), "共1页 采集3篇 上传3篇 失败3次 到: " + site.Url("/list.html"));
}

TEST(CollectionRunSteer, CrawlEndsCleanlyAtAMissingPageAndKeepsItsTemplate) {
  for (int status : {404, 410}) {
    Site site;
    site.Page("/list_2.html", ListPage({{"/a2.html", "p2"}}));
    site.Page("/list_3.html", ListPage({{"/a3.html", "p3"}}));
    // A 404 or 410 on the page after list_3 is taken as the end of the crawl: the run ends
    // normally with p2 and p3 listed.
    site.Status("/list_4.html", status);
    site.Fallback(ArticlePage("b"));
    site.Status("/list_4.html", status);
    auto doc = NewDoc(site.Url("/list_{i}.html"), "5");
    doc->Rules().set(R::CrawlPages, true);
    auto progress = std::make_shared<RunProgress>();
    RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"p2", "p3"})) << status;
    EXPECT_EQ(doc->Events().back(), kEndEvent) << status;
    EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list_{i}.html")) << status;
    // The summary gives two pages and names list_3, the last page read, not the missing list_4.
    EXPECT_EQ(GbkToUtf8(progress->Text()), "共2页 采集2篇 上传0篇 失败0次 到: " + site.Url("/list_3.html"));
    // So the next start simply works.
    EXPECT_EQ(CheckStart(doc->Rules(), ""), StartResult::Started);
  }
  // The first page missing is a failure, not the end of the crawl.
  Site site;
  // When the very first page is missing the crawl has read nothing, so the page counts as a failed
  // request, giving eleven "异常1" lines.
  site.Status("/list_2.html", 404);
  auto doc = NewDoc(site.Url("/list_{i}.html"));
  doc->Rules().set(R::CrawlPages, true);
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), Repeat("异常1", 11));
  EXPECT_EQ(doc->Rules().get(R::SourceUrl), site.Url("/list_{i}.html"));
}

TEST(CollectionRunSteer, StartChecksOneRunPerDocumentAndTheUploadAddress) {
  Site site;
  std::atomic<bool> released{false};
  site.Page("/list.html", ListPage({{"/slow.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  // /slow.html is held for up to 30 s, so the first run is still going when the second start is
  // tried.
  site.OnRequest([&](const std::string& target) {
    if (target == "/slow.html")
      for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // With uploading on, each of these addresses lacks a scheme or a host. The start is refused
  // before any request, and the progress is never begun.
  for (const char* address : {"", "/up", "up.php", "127.0.0.1/up", "http://"}) {
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(R::UploadAfterCollect, true);
    auto progress = std::make_shared<RunProgress>();
    // The comma expression sets the address first, so the start check sees it.
    EXPECT_EQ((doc->SetAddress(address), Start(doc, progress)), StartResult::InterfaceMissing) << address;
    EXPECT_FALSE(progress->Running());
  }
  EXPECT_TRUE(site.Gets().empty());

  auto doc = NewDoc(site.Url("/list.html"), "1");
  auto progress = std::make_shared<RunProgress>();
  ASSERT_EQ((doc->SetAddress(""), Start(doc, progress)), StartResult::Started);
  // The same document while its run is still going: the start is refused as already running.
  EXPECT_EQ((doc->SetAddress(""), Start(doc, progress)), StartResult::AlreadyRunning);
  released = true;
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html", "/slow.html"}));
  // Ended: the document takes a new run.
  EXPECT_EQ((doc->SetAddress(""), Start(doc, progress)), StartResult::Started);
  // The restart is waited for too, so that no run outlives the site it requests from.
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
}

TEST(CollectionRunSteer, TheNetworkBoxSaysWhyOnItsSecondLine) {
  std::string refusedUrl;
  {
    // The destroyed site leaves an address where the connection is refused.
    Site gone;
    refusedUrl = gone.Url("/list.html");
  }
  Site site;
  site.Status("/s404.html", 404);
  site.Status("/s500.html", 500);
  // 302 is given as a bare status. The run does not follow it, and the cause says so.
  site.Status("/s302.html", 302);
  struct Case {
    std::string url;
    std::string cause;
  } cases[] = {
      {site.Url("/s404.html"), "原因: 服务器回答 HTTP 404 (找不到页面)"},
      {site.Url("/s500.html"), "原因: 服务器回答 HTTP 500 (服务器内部错误)"},
      {site.Url("/s302.html"), "原因: 服务器回答 HTTP 302 (页面要求跳转, 未跟随)"},
      {refusedUrl, "原因: 连接被拒绝"},
  };
  for (const auto& c : cases) {
    auto doc = NewDoc(c.url);
    RunNow(doc);
    ASSERT_EQ(doc->Messages().size(), 1u) << c.url;
    const std::string m = doc->Messages()[0];
    // The box text begins with its fixed first line, then the cause on the second line, with the
    // address somewhere after.
    EXPECT_EQ(m.rfind("请查询网络是否畅通\n" + c.cause, 0), 0u) << m;
    EXPECT_NE(m.find("地址: " + c.url), std::string::npos) << m;
  }
  // An upload without an address.
  site.Page("/list.html", ListPage({{"/a.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::UploadAfterCollect, true);
  // RunNow skips the start checks, so this run gets as far as the upload, and the box gives the
  // empty address as the cause.
  RunNow(doc);
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_NE(doc->Messages()[0].find("原因: 地址为空或不完整"), std::string::npos) << doc->Messages()[0];
}

TEST(CollectionRunSteer, UntrustedCertificateIsNamed) {
  testsupport::SelfSigned cert;
  // Same self-signed server as HttpsSite, but RunNow is given no CA file.
  Site site(std::make_unique<httplib::SSLServer>(cert.cert, cert.key), true);
  site.Page("/list.html", ListPage({{"/a.html", "t1"}}));
  auto doc = NewDoc(site.Url("/list.html"));
  RunNow(doc);  // no CA file: the self-signed certificate is not trusted
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_NE(doc->Messages()[0].find("原因: 证书不可信"), std::string::npos) << doc->Messages()[0];
}

TEST(CollectionRunSteer, RetriesBackOffAndAStopEndsTheWait) {
  Site site;
  site.Status("/list.html", 503);
  auto doc = NewDoc(site.Url("/list.html"));
  std::vector<std::chrono::milliseconds> waits;
  // Waits double from 500 ms and then stay at 4000 ms: ten waits between eleven attempts, recorded
  // by the hook and not slept.
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", nullptr, &waits);
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(waits, (std::vector<ms>{ms(500), ms(1000), ms(2000), ms(4000), ms(4000), ms(4000), ms(4000),
                                    ms(4000), ms(4000), ms(4000)}));

  // A real wait of an hour, ended by "停止采集".
  auto progress = std::make_shared<RunProgress>();
  progress->TryBegin();
  auto doc2 = NewDoc(site.Url("/list.html"));
  doc2->OnEvent([progress](RunRecorder&, const std::string& e) {
    // The first failure line comes before the first wait. Stopping there ends the hour-long wait
    // at once, so only one failure is listed.
    if (e == "L 异常1") progress->RequestStop();
  });
  // Built by hand so that no wait hook is set: with firstWait at an hour, the run would really
  // sleep.
  const auto run = doc2->NewRun();
  run->Job.dbPath = "no-such-db.mdb";
  run->Stopping = &kNeverStop;
  run->Progress = progress;
  run->Job.retry.firstWait = std::chrono::hours(1);
  run->Execute();
  EXPECT_EQ(doc2->Lines(), (std::vector<std::string>{"异常1"}));
  EXPECT_EQ(doc2->Events().back(), "S 已停止");
}

TEST(CollectionRunSteer, ArticleIntervalWaitsBetweenArticleRequests) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}, {"/a3.html", "t3"}}));
  site.Fallback(ArticlePage("b"));
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* interval;
    std::vector<ms> waits;
  } cases[] = {{"0", {}}, {"1.5", {ms(1500), ms(1500)}}, {"x", {}}, {"-2", {}}};
  // "1.5" seconds gives 1500 ms before the second and third article requests, and none before the
  // first. Text that is not a number, or a negative interval, gives no waits.
  for (const auto& c : cases) {
    auto doc = NewDoc(site.Url("/list.html"), "3");
    doc->Rules().set(R::ArticleInterval, c.interval);
    std::vector<ms> waits;
    // Interval waits go through the same hook as retry waits, so they are recorded rather than
    // slept.
    RunNow(doc, "no-such-db.mdb", &kNeverStop, "", nullptr, &waits);
    EXPECT_EQ(waits, c.waits) << c.interval;
    EXPECT_EQ(doc->Lines().size(), 3u) << c.interval;
  }
}

TEST(CollectionRunSteer, ARequestThatNeverFinishesFailsAtTheTimeLimit) {
  // The article drips a byte every 50 ms for ever (until the test ends).
  auto svr = std::make_unique<httplib::Server>();
  std::atomic<bool> done{false};
  svr->Get("/drip.html", [&done](const httplib::Request&, httplib::Response& r) {
    // The provider sleeps 50 ms and sends one byte per call, so the answer never completes. done
    // lets it return false once the test is over.
    r.set_chunked_content_provider("text/html", [&done](size_t, httplib::DataSink& sink) {
      if (done) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write("x", 1);
    });
  });
  svr->Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(ListPage({{"/drip.html", "t1"}}), "text/html");
  });
  LocalServer server(std::move(svr), false);
  server.Start();
  auto doc = NewDoc(server.Url("/list.html"));
  // A 300 ms limit on each request: every attempt at the drip page times out, giving eleven "异常2"
  // lines and a box that names the timeout.
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", nullptr, nullptr, /*timeLimitMs=*/300);
  done = true;
  EXPECT_EQ(doc->Lines(), Repeat("异常2", 11));
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_NE(doc->Messages()[0].find("原因: 超时"), std::string::npos) << doc->Messages()[0];
  // done is set before this, so the provider stops and the server can shut down.
  server.Stop();
}

TEST(CollectionRunSteer, LongTitlesAreCutToAFileNameThatFits) {
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  std::string longTitle;
  for (int i = 0; i < 100; ++i) longTitle += G("长");  // 300 bytes in UTF-8
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", longTitle}, {"/a2.html", "short"}}));
  site.Fallback(ArticlePage("body"));
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->Rules().set(R::SaveAfterCollect, true);
  RunNow(doc);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  std::string expected;
  // 83 characters of 3 bytes make 249 bytes. The cut falls between characters; an 84th character
  // would make 256 bytes with the extension.
  for (int i = 0; i < 83; ++i) expected += "长";  // 249 bytes + ".txt"
  expected += ".txt";
  // ArticleFilePath gives the name alone, relative to the working folder.
  EXPECT_EQ(ArticleFilePath(longTitle).string(), expected);
  EXPECT_EQ(testsupport::ReadFile(expected), "body");
  EXPECT_EQ(testsupport::ReadFile("short.txt"), "body");
}

TEST(CollectionRunSteer, NewArticleFilesAreWrittenUnderAnotherNameFirst) {
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  // Text mode: "a\nb" is stored as "a\r\nb".
  ASSERT_TRUE(WriteArticleFile("new.txt", "a\nb"));
  EXPECT_EQ(testsupport::ReadFile("new.txt"), "a\r\nb");
  // A second write replaces the whole file.
  ASSERT_TRUE(WriteArticleFile("new.txt", "c"));
  EXPECT_EQ(testsupport::ReadFile("new.txt"), "c");
  // A name taken by a folder: nothing written, nothing left behind.
  fs::create_directory("taken.txt");
  // A folder with the same name makes the write fail. The listing below shows no extra file left
  // behind from the attempt.
  EXPECT_FALSE(WriteArticleFile("taken.txt", "x"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "taken.txt"}));
}

// ---------------------------------------------------------------------------
// Detection in place of empty markers ("自动识别列表", "自动识别正文")

namespace {

// Reads a test page from the fixtures folder of the source tree, found through MOLING_SOURCE_DIR.
std::string Fixture(const std::string& rel) {
  return testsupport::ReadFile(std::string(MOLING_SOURCE_DIR) + "/tests/fixtures/extract/" + rel);
}

// The gold lines of a fixture (UTF-8), blank lines left out.
std::vector<std::string> GoldLines(const std::string& rel) {
  std::vector<std::string> out;
  const std::string all = Fixture(rel);
  size_t from = 0;
  // from moves past each newline. The last line has no newline, so npos becomes the text's size
  // and the loop ends after that line.
  for (size_t nl; from < all.size(); from = nl + 1) {
    nl = all.find('\n', from);
    if (nl == std::string::npos) nl = all.size();
    std::string line = all.substr(from, nl - from);
    // Lines written with CRLF lose their \r, and empty lines are skipped, so "a\r\n\r\nb" gives
    // {"a", "b"}.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(CollectionRunDetection, RulesWithoutMarkersCollectTheListedTitlesAndTheirBodies) {
  // A forum list whose rows hold an author link beside the thread link, and
  // three article pages with navigation, side boxes and footers.
  Site site;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  site.Page("/bbs/forum.html", Fixture("lists/03_forum_gbk.html"));
  // Each gold line is "title<TAB>link", with the link relative to /bbs/. The first three give the
  // articles fetched.
  const std::vector<std::string> gold = GoldLines("lists/03_forum_gbk.links.txt");
  const char* articles[] = {"01_portal_gbk", "03_forum_gbk", "05_cms_gbk"};
  std::vector<std::string> titles, targets{"/bbs/forum.html"};
  for (size_t i = 0; i < 3; ++i) {
    const size_t tab = gold[i].find('\t');
    titles.push_back(gold[i].substr(0, tab));
    targets.push_back("/bbs/" + gold[i].substr(tab + 1));
    site.Page(targets.back(), Fixture(std::string("articles/") + articles[i] + ".html"));
  }
  auto doc = std::make_shared<RunRecorder>();
  R& r = doc->Rules();
  r.set(R::SourceUrl, site.Url("/bbs/forum.html"));
  r.set(R::CollectCount, "3");
  r.set(R::SaveAfterCollect, true);
  // The rules come without title or body markers and with both detections on, which is what makes
  // the run detect.
  ASSERT_TRUE(r.get(R::AutoList) && r.get(R::AutoBody));  // a new window's choices
  RunNow(doc);

  // Only the thread links were fetched, never an author's page.
  std::sort(targets.begin() + 1, targets.end());
  EXPECT_EQ(SortedGets(site), targets);
  EXPECT_EQ(doc->Lines(), titles);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  for (size_t i = 0; i < 3; ++i) {
    const std::string file = testsupport::ReadFile((dir.path() / fs::u8path(titles[i] + ".txt")).string());
    const std::vector<std::string> body = GoldLines(std::string("articles/") + articles[i] + ".gold.txt");
    // The first and the last paragraph are there, the page around them is not.
    EXPECT_NE(file.find(G(body.front().c_str())), std::string::npos) << articles[i];
    EXPECT_NE(file.find(G(body.back().c_str())), std::string::npos) << articles[i];
    EXPECT_EQ(file.find("<script"), std::string::npos) << articles[i];
    EXPECT_EQ(file.find("<html"), std::string::npos) << articles[i];
    // Detected bodies must be well below the page: under three quarters of the fixture's size in
    // bytes.
    EXPECT_LT(file.size(), Fixture(std::string("articles/") + articles[i] + ".html").size() * 3 / 4);
  }
}

TEST(CollectionRunDetection, MarkersGivenAlwaysWin) {
  // The same run with the choices on and off: markers cut as they always did.
  for (bool choice : {true, false}) {
    Site site;
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    site.Page("/list.html", ListPage({{"/a.html", "one"}, {"/b.html", "two"}}));
    site.Fallback(ArticlePage("body<p>x</p>"));
    auto doc = NewDoc(site.Url("/list.html"), "2");
    doc->Rules().set(R::AutoList, choice);
    doc->Rules().set(R::AutoBody, choice);
    doc->Rules().set(R::SaveAfterCollect, true);
    doc->Rules().set(R::UploadAfterCollect, true);
    doc->SetAddress(site.Url("/up"));
    RunNow(doc);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"one", "two"})) << choice;
    // The body keeps its <p> tags: markers cut the text as it stands, without any detection
    // cleanup.
    EXPECT_EQ(testsupport::ReadFile("one.txt"), "body<p>x</p>") << choice;
    EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody("one", "body<p>x</p>", ""),
                                                      UploadBody("two", "body<p>x</p>", "")}))
        << choice;
  }
}

TEST(CollectionRunDetection, OneMarkerOfAPairKeepsTheCutItAlwaysHad) {
  // Only the title end given: the region is the page up to it, as before.
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", "one"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::TitleStart, "");
  RunNow(doc);
  // The region runs from the start of the page to "</ul>", so its first anchor is the nav link
  // before the list.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"nav"}));
}

TEST(CollectionRunDetection, NoClearListOrBodyCollectsNothingGuessed) {
  Site site;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  // A page of one short line: neither a list nor a body.
  site.Page("/list.html", "<html><body><p>nothing here</p></body></html>");
  // A bare recorder: only the address is set, with no markers and the default count.
  auto doc = std::make_shared<RunRecorder>();
  doc->Rules().set(R::SourceUrl, site.Url("/list.html"));
  RunNow(doc);
  EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html"}));
  EXPECT_TRUE(doc->Lines().empty());
  EXPECT_EQ(doc->Events().back(), kEndEvent);

  // A list whose article has no clear body: the title is listed, nothing is
  // saved rather than a guessed block or an empty file.
  Site site2;
  site2.Page("/list.html", Fixture("lists/01_ul_gbk.html"));
  site2.Fallback("<html><body><a href=\"/x\">x</a></body></html>");
  auto doc2 = std::make_shared<RunRecorder>();
  doc2->Rules().set(R::SourceUrl, site2.Url("/list.html"));
  doc2->Rules().set(R::CollectCount, "1");
  doc2->Rules().set(R::SaveAfterCollect, true);
  RunNow(doc2);
  const std::vector<std::string> gold = GoldLines("lists/01_ul_gbk.links.txt");
  const std::string title = gold.front().substr(0, gold.front().find('\t'));
  // The first listed title from the fixture's gold links. Its article gives no clear body, so no
  // file is written.
  EXPECT_EQ(doc2->Lines(), (std::vector<std::string>{title}));
  EXPECT_FALSE(fs::exists(dir.path() / fs::u8path(title + ".txt")));
}

// ---------------------------------------------------------------------------
// The collection history: skipping what was collected, retrying uploads

namespace {

// Two articles, a word table in a fresh database, and a list that tests may replace between runs.
// The database lives as long as the object, so several runs share one history.
struct HistorySite {
  testsupport::TempDir dir;
  // Declared after dir, so dir exists when file() is called; members are built in declaration
  // order.
  std::string db = dir.file("db1.mdb");
  Site site;
  HistorySite() {
    // Creates the database file that History later opens.
    testsupport::MakeDb(db, {{"你好", "您好"}});
    site.Page("/list.html", ListPage({{"/a1.html", "one"}, {"/a2.html", "two"}}));
    site.Fallback(ArticlePage("body"));
  }
  std::shared_ptr<RunRecorder> Doc(bool skip) {
    // A count of 3 is more than the two links, so each run lists every article the list holds.
    auto doc = NewDoc(site.Url("/list.html"), "3");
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
  // Counts article requests made so far by all runs on this site, since the site's request record
  // is never cleared.
  long Articles() {
    const auto gets = site.Gets();
    return std::count_if(gets.begin(), gets.end(), [](const std::string& g) { return g != "/list.html"; });
  }
};

}  // namespace

TEST(CollectionHistory, ASecondRunWithSkipOnFetchesAndPostsOnlyTheNewArticle) {
  HistorySite h;
  h.Run(h.Doc(true));
  ASSERT_EQ(h.Articles(), 2);
  ASSERT_EQ(h.site.Posts().size(), 2u);

  // A new article at the top of the list.
  h.site.Page("/list.html", ListPage({{"/a3.html", "three"}, {"/a1.html", "one"}, {"/a2.html", "two"}}));
  auto doc = h.Doc(true);
  // a1 and a2 are in the history as uploaded, so only a3 is requested and posted; the request
  // count grows by one.
  const auto progress = h.Run(doc);
  EXPECT_EQ(h.Articles(), 3);
  EXPECT_EQ(h.site.Gets().back(), "/a3.html");
  ASSERT_EQ(h.site.Posts().size(), 3u);
  EXPECT_EQ(h.site.Posts().back().substr(0, 8), "bt=three");
  // Skipped articles are counted, not listed.
  EXPECT_EQ(doc->Lines(), std::vector<std::string>{"three"});
  EXPECT_EQ(progress->skipped, 2);
  EXPECT_EQ(GbkToUtf8(progress->Text()).find("共1页 采集1篇 上传1篇 失败0次 跳过2篇"), 0u);
  EXPECT_EQ(doc->Events().back(), kEndEvent);

  History history(h.db);
  // Three rows: one per address over both runs.
  EXPECT_EQ(history.Count(), 3);
  EXPECT_EQ(history.State(h.site.Url("/a3.html")), HistoryState::kUploaded);
}

TEST(CollectionHistory, AFailedUploadIsTriedAgainByTheNextRunOnly) {
  HistorySite h;
  h.site.FailUploads(11);  // the first article's upload fails for good
  auto first = h.Doc(true);
  // All eleven attempts to post "one" fail, so the box ends the run before "two" is listed.
  h.Run(first);
  // The second page may have come ahead; the run ended before listing it.
  std::vector<std::string> want = {"one"};
  want.insert(want.end(), 11, "异常3");
  EXPECT_EQ(first->Lines(), want);
  History history(h.db);
  // Collected but not uploaded: skip does not hide it from the next run, while a2, never listed,
  // reads as new.
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kCollected);
  EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kNew);

  auto second = h.Doc(true);
  h.Run(second);
  // a1 fetched and posted again, then a2 for the first time.
  EXPECT_EQ(second->Lines(), (std::vector<std::string>{"one", "two"}));
  // 13 posts: the eleven failed attempts, then one for each article.
  EXPECT_EQ(h.site.Posts().size(), 13u);
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kUploaded);
  EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kUploaded);
  const long articles = h.Articles();

  const auto third = h.Run(h.Doc(true));
  EXPECT_EQ(h.Articles(), articles);
  // The third run requests no article and posts nothing, because both are uploaded.
  EXPECT_EQ(h.site.Posts().size(), 13u);
  EXPECT_EQ(third->skipped, 2);
}

TEST(CollectionHistory, WithoutUploadingAKnownArticleIsSkippedThoughNeverUploaded) {
  HistorySite h;
  for (int run = 0; run < 2; ++run) {
    auto doc = h.Doc(true);
    // Uploading off: the article is collected and recorded, and skip treats a collected article as
    // known, so the second run fetches nothing.
    doc->Rules().set(R::UploadAfterCollect, false);
    h.Run(doc);
  }
  EXPECT_EQ(h.Articles(), 2);
  EXPECT_TRUE(h.site.Posts().empty());
}

TEST(CollectionHistory, SkipOffKeepsFetchingAndPostingEverythingAndStillRecords) {
  HistorySite h;
  h.Run(h.Doc(false));
  auto doc = h.Doc(false);
  const auto progress = h.Run(doc);
  EXPECT_EQ(h.Articles(), 4);
  // Skip off: both runs fetch and post both articles, giving 4 requests and 4 posts, yet the
  // history keeps one row per address.
  EXPECT_EQ(h.site.Posts().size(), 4u);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(progress->skipped, 0);
  // With nothing skipped, the summary leaves the skip count out.
  EXPECT_EQ(GbkToUtf8(progress->Text()).find("跳过"), std::string::npos);
  History history(h.db);
  EXPECT_EQ(history.Count(), 2);
  EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kUploaded);
}

TEST(CollectionHistory, SavedFileNamesAreRecorded) {
  HistorySite h;
  testsupport::ScopedCwd cwd(h.dir.path());
  h.site.Page("/list.html", ListPage({{"/a1.html", G("标题:一")}}));
  auto doc = h.Doc(false);
  doc->Rules().set(R::UploadAfterCollect, false);
  doc->Rules().set(R::SaveAfterCollect, true);
  h.Run(doc);
  History history(h.db);
  std::vector<HistoryEntry> rows;
  history.ForEach("", [&](const HistoryEntry& e) { rows.push_back(e); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, G("标题:一"));
  // The recorded name is the saved file's name, with the ':' made '_'. The title is kept as
  // listed.
  EXPECT_EQ(rows[0].fileName, G("标题_一.txt"));
  // No upload was made, so there is no upload time.
  EXPECT_TRUE(rows[0].uploadedAt.empty());
}

TEST(CollectionHistory, SkipOnWithoutADatabaseSaysSoAndFetchesNothing) {
  HistorySite h;
  auto doc = h.Doc(true);
  auto progress = std::make_shared<RunProgress>();
  // Skip needs the history. With the database missing, the run gives one box, requests nothing and
  // does not create the file.
  RunNow(doc, h.dir.file("missing.mdb"), &kNeverStop, "", progress);
  EXPECT_TRUE(h.site.Gets().empty());
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_EQ(doc->Messages()[0].rfind("采集记录无法读写\n", 0), 0u) << doc->Messages()[0];
  EXPECT_FALSE(fs::exists(h.dir.file("missing.mdb")));
  // Skip off: the run goes on as ever and keeps no record.
  auto plain = h.Doc(false);
  // Without skip, the same missing path is never touched, and both articles are collected.
  RunNow(plain, h.dir.file("missing.mdb"));
  EXPECT_EQ(plain->Lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(fs::exists(h.dir.file("missing.mdb")));
}

// ---------------------------------------------------------------------------
// Page encodings: each page read in the charset it gives

namespace {

// Turns UTF-8 text into the bytes of the named codec through Qt's QStringEncoder. The tests use it
// to build pages in GBK, GB18030 and Big5.
std::string In(const char* codec, const char* utf8) {
  const QString text = QString::fromUtf8(utf8);
  QStringEncoder enc(codec);
  const QByteArray b = enc.encode(text);
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

TEST(CollectionEncoding, AutoReadsListAndArticlePagesEachInTheirOwnCharset) {
  struct Case {
    const char* name;
    std::string listType, list, articleType, article;
  };
  const std::string utf8List = ListPage({{"/a.html", "简体标题"}});
  // Ways a page gives its charset: the Content-Type header, a meta charset, a UTF-8 byte order
  // mark, a meta http-equiv, or nothing at all. In that last case valid UTF-8 is read as UTF-8 and
  // other bytes as GBK.
  const std::vector<Case> cases = {
      {"header utf-8 / header big5", "text/html; charset=UTF-8", utf8List, "text/html; charset=big5",
       In("Big5", "<div id=\"c\">繁體內容</div>")},
      {"meta gb18030 / bom utf-8", "text/html",
       "<meta charset=\"gb18030\">" + In("GB18030", ListPage({{"/a.html", "简体标题"}}).c_str()), "text/html",
       "\xEF\xBB\xBF<div id=\"c\">繁體內容</div>"},
      {"none valid utf-8 / http-equiv big5", "text/html", utf8List, "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">" +
           In("Big5", "<div id=\"c\">繁體內容</div>")},
      {"none gbk / header gb2312", "text/html", In("GBK", ListPage({{"/a.html", "简体标题"}}).c_str()),
       "text/html; charset=gb2312", In("GBK", "<div id=\"c\">繁體內容</div>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    Site site;
    site.Page("/list.html", c.list);
    // PageType sets the Content-Type the site answers with for that path.
    site.PageType("/list.html", c.listType);
    site.Page("/a.html", c.article);
    site.PageType("/a.html", c.articleType);
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(R::AutoEncoding, true);
    doc->Rules().set(R::SaveAfterCollect, true);
    RunNow(doc);
    EXPECT_EQ(doc->Lines(), std::vector<std::string>{"简体标题"});
    // The saved file is in GBK. Converting it back must give the traditional text, so the Big5 and
    // UTF-8 articles were each read in their own charset.
    EXPECT_EQ(GbkToUtf8(testsupport::ReadFile("简体标题.txt")), "繁體內容");
  }
}

TEST(CollectionEncoding, CharactersGbkLacksBecomeQuestionMarksCountedInTheSummary) {
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", "t"}}));
  // Four bytes of emoji, then three of the euro sign, then a '?' that was in the page itself; only
  // the emoji has no GBK form.
  site.Page("/a.html", ArticlePage("a\xF0\x9F\x98\x80" "b\xE2\x82\xAC" "?"));  // emoji, euro sign, a real '?'
  site.PageType("/a.html", "text/html; charset=utf-8");
  for (const bool autoDetect : {true, false}) {
    SCOPED_TRACE(autoDetect);
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(autoDetect ? R::AutoEncoding : R::SourceIsUtf8, true);
    auto progress = std::make_shared<RunProgress>();
    RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
    // GBK has the euro sign (0x80), not the emoji.
    EXPECT_EQ(progress->replaced, 1);
    EXPECT_NE(GbkToUtf8(progress->Text()).find(" 转为?的字符1个"), std::string::npos) << GbkToUtf8(progress->Text());
  }
}

TEST(CollectionEncoding, TheUtf8BoxAloneKeepsReadingEveryPageAsUtf8) {
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", "标题"}}));
  // A header saying gbk changes nothing without auto detection.
  site.PageType("/list.html", "text/html; charset=gbk");
  site.Fallback(ArticlePage("正文"));
  auto doc = NewDoc(site.Url("/list.html"));
  doc->Rules().set(R::SourceIsUtf8, true);
  RunNow(doc);
  // The title reads as written although the header says gbk: with auto detection off, the UTF-8
  // choice decides for every page.
  EXPECT_EQ(doc->Lines(), std::vector<std::string>{"标题"});
}

// ---------------------------------------------------------------------------
// Many requests in flight: the site answers out of order, the run commits in
// list order.

namespace {

// Everything a run leaves: its events, its files, its posts and its history.
struct RunOutput {
  // events and posts are kept in the run's order and files by name. History rows read
  // "address|title|file|up", with "-" for not uploaded.
  std::vector<std::string> events, posts;
  std::map<std::string, std::string> files;
  std::vector<std::string> history;
  bool operator==(const RunOutput&) const = default;
};

void PrintTo(const RunOutput& o, std::ostream* os) {
  for (const auto& e : o.events) *os << e << "\n";
  *os << o.posts.size() << " posts, " << o.files.size() << " files, " << o.history.size() << " history rows";
}

// A site whose article pages answer after a delay that differs from page to
// page, so that with many requests in flight the answers come out of order.
struct ShuffledSite {
  Site site;
  explicit ShuffledSite(int articles, const std::string& prefix = "/a") {
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < articles; ++i) {
      const std::string path = prefix + std::to_string(i) + ".html";
      // Titles start with 标题, which RunWith's word table turns into 题目, so spinning changes every
      // title.
      links.push_back({path, G("标题") + std::to_string(i)});
      site.Page(path, ArticlePage(G("正文") + std::to_string(i) + "\n" + std::string(i * 37 % 500, 'x')));
    }
    site.Page("/list.html", ListPage(links));
    // The delay comes from the first number in the target: (n*7) % 5 * 6 ms. So a0 waits 0 ms, a1
    // 12, a2 24, a3 6 and a4 18, cycling every five. Targets without digits, such as /list.html
    // and /up, are not delayed.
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

RunOutput RunWith(Site& site, const std::shared_ptr<RunRecorder>& doc, const char* connections) {
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  const std::string db = dir.file("db1.mdb");
  // A fresh database for each call, so the two runs on one site start with an empty history.
  testsupport::MakeDb(db, {{"标题", "题目"}});
  doc->Rules().set(R::Connections, connections);
  // The site is shared by the two runs being compared, so only the posts after this point belong
  // to this run.
  const size_t postsBefore = site.Posts().size();
  RunNow(doc, db);
  RunOutput out;
  out.events = doc->Events();
  const auto posts = site.Posts();
  out.posts.assign(posts.begin() + static_cast<long>(postsBefore), posts.end());
  for (const auto& f : fs::directory_iterator(dir.path()))
    if (f.path().extension() == ".txt") out.files[f.path().filename().string()] = testsupport::ReadFile(f.path().string());
  History history(db);
  history.ForEach("", [&](const HistoryEntry& e) {
    out.history.push_back(e.address + "|" + e.title + "|" + e.fileName + "|" + (e.uploadedAt.empty() ? "-" : "up"));
  });
  return out;
}

}  // namespace

TEST(CollectionInFlight, EightConnectionsGiveWhatOneGives) {
  // Four list pages of two links each, then a page that is not there.
  const auto crawl = [](Site& s, RunRecorder& d) {
    // list2 to list5 each link two articles, from a4/a5 up to a10/a11. list6 answers 404 and ends
    // the crawl.
    for (int p = 2; p < 6; ++p)
      s.Page("/list" + std::to_string(p) + ".html",
             ListPage({{"/a" + std::to_string(2 * p) + ".html", "t" + std::to_string(2 * p)},
                       {"/a" + std::to_string(2 * p + 1) + ".html", "t" + std::to_string(2 * p + 1)}}));
    s.Status("/list6.html", 404);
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
         // The setup is applied before each of the two runs, not once per case.
         s.FailFirst("/a3.html", 3);
         s.FailUploads(2);
         d.Rules().set(R::UploadAfterCollect, true);
         d.SetAddress(s.Url("/up"));
       }},
      // The retry box comes while the pages after it are in flight; none of
      // them is listed.
      {"an article that never answers", [](Site& s, RunRecorder&) { s.Status("/a5.html", 500); }},
      {"the same link twice with skip on", [](Site& s, RunRecorder& d) {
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
    ShuffledSite s(24);
    // Same site and setup, once with one connection and once with eight; everything the two runs
    // leave must match.
    for (auto [out, n] : {std::pair{&one, "1"}, std::pair{&eight, "8"}}) {
      auto doc = NewDoc(s.site.Url("/list.html"), "20");
      c.setup(s.site, *doc);
      *out = RunWith(s.site, doc, n);
    }
    EXPECT_EQ(one, eight);
    EXPECT_FALSE(one.events.empty());
    // Crawl cases read four list pages, with one Stage(3) each, before the missing fifth.
    if (std::string(c.name).find("crawl") != std::string::npos)
      EXPECT_EQ(std::count(one.events.begin(), one.events.end(), Stage(3)), 4) << "every list page was read";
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
  // Counts the requests inside the hook at the same time. a0 is held until release, and mostActive
  // records the peak.
  site.OnRequest([&](const std::string& target) {
    std::unique_lock lock(m);
    mostActive = std::max(mostActive, ++active);
    if (target == "/a0.html") cv.wait(lock, [&] { return release; });
    --active;
  });
  auto doc = NewDoc(site.Url("/list.html"), "60");
  doc->Rules().set(R::Connections, "4");
  auto articleGets = [&] {
    const auto gets = site.Gets();
    return std::count_if(gets.begin(), gets.end(), [](const std::string& g) { return g != "/list.html"; });
  };
  std::thread run([&] { RunNow(doc); });
  // The first article is held; the pages after it come, up to the backlog.
  constexpr long kBacklog = 4 * 4;
  // Waits until 16 article requests are in, then 200 ms more. The count must stay at 16, so the
  // run asks no further ahead while a0 is uncommitted.
  for (int i = 0; i < 1000 && articleGets() < kBacklog; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(articleGets(), kBacklog);
  // No title is listed while a0, first in the list, is held, because titles are committed in list
  // order.
  EXPECT_TRUE(doc->Lines().empty());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  run.join();
  // Never more than four article requests at once, the Connections value.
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
  site.OnRequest([&](const std::string& target) {
    if (target == "/list.html") return;
    std::unique_lock lock(m);
    // Every article request counts itself and waits; the notify wakes the test, which is waiting
    // for eight.
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  auto doc = NewDoc(site.Url("/list.html"), "20");
  doc->Rules().set(R::Connections, "8");
  auto progress = std::make_shared<RunProgress>();
  auto done = std::async(std::launch::async, [&] { RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress); });
  {
    std::unique_lock lock(m);
    // Eight connections, so eight requests are waiting at once when the stop comes.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == 8; }));
  }
  progress->RequestStop();
  // The run ends while every one of its requests still waits for its answer.
  const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    std::lock_guard lock(m);
    // Released only after the run's end was checked, so the run ended while all eight requests
    // were still held; the server threads can then finish.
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
  // Empty or non-numeric text gives 4, 0 gives 1, and anything above 16 gives 16. Any article
  // interval above zero ("1", "0.5") gives 1, and an interval that is not a number is ignored.
  const Case cases[] = {{"4", "0", 4}, {"8", "0", 8}, {"1", "0", 1}, {"0", "0", 1},   {"17", "0", 16},
                        {"", "0", 4},  {"x", "0", 4}, {"8", "1", 1}, {"8", "0.5", 1}, {"8", "x", 8}};
  for (const Case& c : cases) {
    CollectionRules r;
    r.set(R::Connections, c.connections);
    r.set(R::ArticleInterval, c.interval);
    EXPECT_EQ(ConnectionsOf(r), c.want) << c.connections << " " << c.interval;
  }
  // Rules never set read as 4 connections.
  EXPECT_EQ(ConnectionsOf(CollectionRules()), 4);
}

// ---------------------------------------------------------------------------
// Nothing lost, nothing passed off: empty bodies, same titles, posts in doubt

TEST(CollectionHistory, AnArticleWithoutABodyIsNotSavedPostedOrRecorded) {
  // The markers cut nothing; detection finds no clear body.
  for (const bool detect : {false, true}) {
    HistorySite h;
    testsupport::ScopedCwd cwd(h.dir.path());
    // Without detection the markers cut only whitespace. With detection, the page is a bare link
    // list with no clear body.
    h.site.Page("/a1.html", detect ? "<html><body><ul><li><a href=\"/x\">x</a></li></ul></body></html>"
                                   : ArticlePage(" \r\n\t "));
    auto doc = h.Doc(true);
    doc->Rules().set(R::SaveAfterCollect, true);
    if (detect) {
      doc->Rules().set(R::BodyStart, "");
      doc->Rules().set(R::BodyEnd, "");
      // With detection on, the plain second article would have no clear body either, so it gets a
      // real article page.
      h.site.Page("/a2.html", Fixture("articles/01_portal_gbk.html"));
    }
    const auto progress = h.Run(doc);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"one", "two"})) << detect;
    ASSERT_EQ(h.site.Posts().size(), 1u) << detect;
    // Only "two" is posted: the bodiless "one" is listed but neither saved nor posted.
    EXPECT_EQ(h.site.Posts()[0].substr(0, 7), "bt=two&") << detect;
    EXPECT_FALSE(fs::exists(h.dir.path() / "one.txt")) << detect;
    EXPECT_TRUE(fs::exists(h.dir.path() / "two.txt")) << detect;
    // The bodiless article counts as a failure, not as collected, and the summary adds the count
    // of articles without a body.
    EXPECT_EQ(progress->collected, 1);
    EXPECT_EQ(progress->failed, 1);
    EXPECT_EQ(GbkToUtf8(progress->Text()).find("共1页 采集1篇 上传1篇 失败1次 未找到正文1篇"), 0u)
        << GbkToUtf8(progress->Text());
    EXPECT_EQ(GbkToUtf8(progress->LastProblem()), "未找到正文: one");
    EXPECT_NE(GbkToUtf8(ProgressLine(*progress)).find("(未找到正文: one)"), std::string::npos);
    // Not recorded: the next run fetches it again.
    History history(h.db);
    EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kNew) << detect;
    EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kUploaded) << detect;
  }
}

TEST(CollectionHistory, TheSameTitleFromAnotherAddressGetsAFileOfItsOwn) {
  HistorySite h;
  testsupport::ScopedCwd cwd(h.dir.path());
  h.site.Page("/list.html", ListPage({{"/a1.html", "same"}, {"/a2.html", "same"}, {"/a3.html", "same"}}));
  h.site.Page("/a1.html", ArticlePage("first"));
  h.site.Page("/a2.html", ArticlePage("second"));
  h.site.Page("/a3.html", ArticlePage("third"));
  const auto run = [&] {
    auto doc = h.Doc(false);
    doc->Rules().set(R::UploadAfterCollect, false);
    doc->Rules().set(R::SaveAfterCollect, true);
    h.Run(doc);
  };
  run();
  // Three addresses with one title: the first keeps the plain name, and the others get " (2)" and
  // " (3)" in list order.
  EXPECT_EQ(testsupport::ReadFile("same.txt"), "first");
  EXPECT_EQ(testsupport::ReadFile("same (2).txt"), "second");
  EXPECT_EQ(testsupport::ReadFile("same (3).txt"), "third");
  // A rerun replaces each article's own file, and makes no new ones.
  h.site.Page("/a2.html", ArticlePage("second, changed"));
  // The history keeps each address's file name, so the rerun writes to the same three names.
  run();
  EXPECT_EQ(testsupport::ReadFile("same.txt"), "first");
  EXPECT_EQ(testsupport::ReadFile("same (2).txt"), "second, changed");
  EXPECT_EQ(testsupport::ReadFile("same (3).txt"), "third");
  EXPECT_FALSE(fs::exists("same (4).txt"));
  std::vector<std::string> files;
  History(h.db).ForEach("", [&](const HistoryEntry& e) { files.push_back(e.fileName); });
  EXPECT_EQ(files, (std::vector<std::string>{"same.txt", "same (2).txt", "same (3).txt"}));
  // The number survives a title cut to the longest file name.
  const std::string longTitle(300, 'x');
  // " (12).txt" is 9 bytes, so the title is cut to kMaxFileNameBytes - 9 bytes and the whole name
  // is exactly kMaxFileNameBytes long.
  EXPECT_EQ(ArticleFilePath(longTitle, 12).string(), std::string(kMaxFileNameBytes - 9, 'x') + " (12).txt");
}

TEST(CollectionHistory, AFailedSaveCountsAsFailedNotCollected) {
  HistorySite h;
  testsupport::ScopedCwd cwd(h.dir.path());
  // A folder named two.txt makes the second article's save fail.
  fs::create_directory("two.txt");
  auto doc = h.Doc(false);
  doc->Rules().set(R::SaveAfterCollect, true);
  const auto progress = h.Run(doc);
  // "two" failed to save, so it is neither collected nor uploaded and stays new. Only "one" is
  // counted in both totals.
  EXPECT_EQ(progress->collected, 1);
  EXPECT_EQ(progress->failed, 1);
  EXPECT_EQ(progress->uploaded, 1);
  EXPECT_EQ(History(h.db).State(h.site.Url("/a2.html")), HistoryState::kNew);
}

// A post that went out and whose answer was never recorded is never posted
// again by itself; a post the receiver surely never got is.
TEST(CollectionHistory, APostInDoubtIsUnconfirmedAndNotPostedAgain) {
  HistorySite h;
  {
    History history(h.db);
    history.RecordCollected(h.site.Url("/a1.html"), "one", "");
    // a1 is put in the posting state by hand: a post that went out and whose answer was never
    // recorded.
    history.RecordPosting(h.site.Url("/a1.html"));
  }
  const auto progress = h.Run(h.Doc(true));
  // Skip on: a1 is neither fetched nor posted; only a2 is.
  EXPECT_EQ(h.site.Gets(), (std::vector<std::string>{"/list.html", "/a2.html"}));
  ASSERT_EQ(h.site.Posts().size(), 1u);
  EXPECT_EQ(progress->unconfirmed, 1);
  EXPECT_NE(GbkToUtf8(progress->Text()).find(" 未确认1篇"), std::string::npos) << GbkToUtf8(progress->Text());
  History history(h.db);
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kPosting);
  EXPECT_EQ(history.CountUnconfirmed(), 1);

  // On request: the next run posts it again.
  EXPECT_EQ(history.RetryUnconfirmed(h.site.Url("/")), 1);
  h.Run(h.Doc(true));
  ASSERT_EQ(h.site.Posts().size(), 2u);
  EXPECT_EQ(h.site.Posts()[1].substr(0, 7), "bt=one&");
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kUploaded);
}

TEST(CollectionHistory, AnUploadCutShortMidRequestStaysUnconfirmed) {
  HistorySite h;
  // The receiver never answers; the run's time limit cuts the request.
  h.site.Page("/list.html", ListPage({{"/a1.html", "one"}}));
  auto doc = h.Doc(true);
  doc->SetAddress("http://127.0.0.1:9/refused");  // nothing listens: surely not posted
  RunNow(doc, h.db);
  History history(h.db);
  // A refused connection sends nothing, so a1 stays collected and will be posted by the next run.
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kCollected);

  testsupport::LocalServer slow(std::make_unique<httplib::Server>());
  // Answers after 400 ms, four times the run's 100 ms limit.
  slow.svr().Post("/up", [](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r.set_content("ok", "text/plain");
  });
  slow.Start();
  auto again = h.Doc(true);
  again->SetAddress(slow.Url("/up"));
  // The request is cut after it was sent, which is why the article is left in the posting state
  // rather than back to collected.
  RunNow(again, h.db, &kNeverStop, "", nullptr, nullptr, /*timeLimitMs=*/100);
  // Timed out after sending: it may have arrived.
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kPosting);
  slow.Stop();
}
