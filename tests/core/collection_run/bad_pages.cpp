// Pages that cannot be had: an article whose address cannot work or that the
// site says is gone fails alone, at once; a compressed page cut short is a
// failed request; a list page without article links is said; and what a run
// shows of its failures is the same at every connection count.
#include "CollectionRunSupport.h"
#include "DroppingSite.h"

using namespace collectionrun;

namespace {

// A run of doc at the given connection count; its progress.
std::shared_ptr<RunProgress> RunAt(const std::shared_ptr<RunRecorder>& doc, int connections) {
  doc->Rules().set(R::Connections, std::to_string(connections));
  auto progress = std::make_shared<RunProgress>();
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
  return progress;
}

long Count(const std::vector<std::string>& gets, const std::string& target) {
  return std::count(gets.begin(), gets.end(), target);
}

}  // namespace

TEST(CollectionRunBadPages, AnArticleThatCannotWorkFailsAloneAtOnce) {
  Site site;
  site.Fallback(ArticlePage("b"));
  site.Status("/s404.html", 404);
  site.Status("/s410.html", 410);
  site.Status("/s414.html", 414);
  site.Status("/moved.html", 301);
  site.Get("/loop.html", [](const httplib::Request&, httplib::Response& r) {
    r.status = 302;
    r.set_header("Location", "/loop.html");
  });
  // 2 MB once unpacked, over a mark of 1 MB.
  const std::string bomb = testsupport::GzipOfZeros(2u << 20);
  site.Get("/bomb.html", [&bomb](const httplib::Request&, httplib::Response& r) {
    r.set_header("Content-Encoding", "gzip");
    r.set_content(bomb, "application/x-page");  // a type the server never compresses itself
  });
  struct Case {
    std::string href, cause;
    long requests;  // of the bad page
  } cases[] = {
      {"javascript:void(0)", "原因: 链接不是网页地址 (javascript:)", 0},
      {"mailto:ed@example.com", "原因: 链接不是网页地址 (mailto:)", 0},
      {"file:///etc/hostname", "原因: 链接不是网页地址 (file:)", 0},
      {"/s404.html", "原因: 服务器回答 HTTP 404 (找不到页面)", 1},
      {"/s410.html", "原因: 服务器回答 HTTP 410 (页面已删除)", 1},
      {"/s414.html", "原因: 服务器回答 HTTP 414 (地址太长)", 1},
      {"/moved.html", "原因: 服务器回答 HTTP 301 (页面要求跳转, 未跟随)", 1},
      {"/loop.html", "原因: 服务器回答 HTTP 302 并跳转回同一地址 (重定向循环)", 1},
      {"/bomb.html", "原因: 页面太大 (解压后超过 1 MB; 规则 MaxPageMB 可调大)", 1},
  };
  for (const Case& c : cases) {
    for (const int connections : {1, 8}) {
      SCOPED_TRACE(c.href + " at " + std::to_string(connections));
      site.Forget();
      auto doc = NewDoc(site.Url("/list.html"), "3");
      site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {c.href, "bad"}, {"/a3.html", "t3"}}));
      doc->Rules().set(R::MaxPageMB, "1");
      const auto progress = RunAt(doc, connections);
      EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1", "异常2", "t3"}));
      EXPECT_TRUE(doc->Messages().empty());
      EXPECT_EQ(doc->Events().back(), kEndEvent);
      EXPECT_EQ(progress->failed, 1);
      EXPECT_EQ(progress->collected, 2);
      const std::string problem = GbkToUtf8(progress->LastProblem());
      EXPECT_EQ(problem.rfind(c.cause, 0), 0u) << problem;
      if (c.requests > 0) {
        EXPECT_NE(problem.find("地址: " + site.Url(c.href)), std::string::npos) << problem;
      }
      EXPECT_EQ(Count(site.Gets(), c.href), c.requests);
    }
  }

  // A list page over the mark is not asked for again either; without it the
  // run cannot go on.
  site.Forget();
  auto doc = NewDoc(site.Url("/bomb.html"));
  doc->Rules().set(R::MaxPageMB, "1");
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), std::vector<std::string>{"异常1"});
  EXPECT_EQ(doc->Messages(), (std::vector<std::string>{"原因: 页面太大 (解压后超过 1 MB; 规则 MaxPageMB 可调大) 地址: " +
                                                       site.Url("/bomb.html")}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  EXPECT_EQ(doc->Outcome(), RunOutcome::kListFailed);
  EXPECT_EQ(site.Gets(), std::vector<std::string>{"/bomb.html"});
}

// libcurl takes a gzip body cut short (the HTTP framing right) for a whole
// one; such a page is a failed request, retried as a cut plain body is.
TEST(CollectionRunBadPages, ACompressedPageCutShortIsAFailedRequest) {
  const std::string body = G("完整的正文") + std::string(4000, 'x') + G("结尾");
  const std::string page = ArticlePage(body);
  for (const bool gzip : {true, false}) {
    SCOPED_TRACE(gzip ? "gzip" : "deflate");
    const std::string whole = testsupport::Compressed(page, gzip);
    std::atomic<int> served{0};
    Site site;
    site.Page("/list.html", ListPage({{"/a1.html", "t1"}}));
    site.Get("/a1.html", [&](const httplib::Request&, httplib::Response& r) {
      // Twice without its last 12 bytes, then whole.
      r.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
      r.set_content(served++ < 2 ? whole.substr(0, whole.size() - 12) : whole, "application/x-page");
    });
    testsupport::TempDir dir;
    auto doc = NewDoc(site.Url("/list.html"), "1");
    doc->job.folder = dir.path();
    doc->Rules().set(R::SaveAfterCollect, true);
    const auto progress = RunAt(doc, 4);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"异常2", "异常2", "t1"}));
    EXPECT_EQ(testsupport::ReadFile(dir.file("t1.txt")), body);
    EXPECT_EQ(progress->failed, 2);
    EXPECT_NE(GbkToUtf8(progress->LastCause()).find("原因: 页面没有传完"), std::string::npos)
        << GbkToUtf8(progress->LastCause());
    // The run log names each failure as the document does, with its cause beside it.
    long failures = 0;
    for (const std::string& line : progress->LogSince(0)) {
      const std::string l = GbkToUtf8(line);
      if (l.find("异常") == std::string::npos) continue;
      ++failures;
      EXPECT_NE(l.find(" 异常2 原因: 页面没有传完"), std::string::npos) << l;
    }
    EXPECT_EQ(failures, 2);
  }
}

TEST(CollectionRunBadPages, AListPageWithoutArticleLinksIsSaidWithItsAddress) {
  Site site;
  site.Fallback(ArticlePage("b"));
  struct Case {
    const char* name;
    std::string page, titleStart, titleEnd;
  } cases[] = {
      {"start marker not in the page", ListPage({{"/a1.html", "t1"}}), "<ol>", "</ul>"},
      {"end marker not in the page", ListPage({{"/a1.html", "t1"}}), "<ul>", "</ol>"},
      {"no link between the markers", "<html><ul><li>soon</li></ul><a href=\"/x.html\">x</a></html>", "<ul>", "</ul>"},
      {"detection finds no list", "<html><body><p>" + G("这里没有列表") + "</p></body></html>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.Forget();
    site.Page("/list.html", c.page);
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(R::TitleStart, c.titleStart);
    doc->Rules().set(R::TitleEnd, c.titleEnd);
    RunNow(doc);
    EXPECT_EQ(doc->Messages(), (std::vector<std::string>{"列表页上没有找到文章链接\n地址: " + site.Url("/list.html")}));
    EXPECT_EQ(doc->BoxKinds(), std::vector<RunBox>{RunBox::kNotice});
    EXPECT_EQ(doc->Events().back(), kEndEvent);
    EXPECT_TRUE(doc->Lines().empty());
    EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html"}));
  }

  // Later in a crawl, a page without links is the one after the last: the
  // crawl ends there, nothing to say.
  site.Forget();
  site.Page("/p2.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}}));
  site.Page("/p3.html", "<html><ul></ul></html>");
  auto doc = NewDoc(site.Url("/p{i}.html"), "5");
  doc->Rules().set(R::CrawlPages, true);
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(doc->Messages().empty());
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  EXPECT_EQ(Count(site.Gets(), "/p4.html"), 0);
}

// A site that resets the first request of some pages: every reset is one
// failed attempt, one "异常" line and one count, whether the request went on
// a kept-alive connection (libcurl would send it again unseen) or a new one.
TEST(CollectionRunBadPages, FailuresLookTheSameAtEveryConnectionCount) {
  testsupport::DroppingSite site;
  std::vector<std::pair<std::string, std::string>> links;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    links.push_back({"/a" + n + ".html", "t" + n});
    site.Page("/a" + n + ".html", ArticlePage("b" + n));
  }
  site.Page("/list.html", ListPage(links));
  const std::vector<std::string> expected = {"异常1", "t1", "异常2", "t2", "t3", "t4", "异常2", "异常2", "t5", "t6"};
  for (const int connections : {1, 2, 8}) {
    SCOPED_TRACE(connections);
    site.DropFirst("/list.html", 1);
    site.DropFirst("/a2.html", 1);
    site.DropFirst("/a5.html", 2);
    const int before = site.Dropped();
    auto doc = NewDoc(site.Url("/list.html"), "6");
    const auto progress = RunAt(doc, connections);
    EXPECT_EQ(site.Dropped() - before, 4);
    EXPECT_EQ(doc->Lines(), expected);
    EXPECT_EQ(progress->failed, 4);
    EXPECT_EQ(progress->collected, 6);
    EXPECT_EQ(doc->Events().back(), kEndEvent);
  }
}
