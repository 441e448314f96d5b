// The rule test against a local site: what it fetched and which markers it
// found, each missing one named.
#include <gtest/gtest.h>

#include <atomic>

#include "LocalServer.h"
#include "TestSupport.h"
#include "collect/RuleTest.h"
#include "text/Gbk.h"

using namespace moling;
using testsupport::G;
using testsupport::LocalServer;
using R = CollectionRules;

namespace {

struct TestSite {
  TestSite() {
    server.svr().Get("/list_2.html", [this](const httplib::Request&, httplib::Response& r) {
      ++gets;
      std::string s = "<html><head><meta charset=\"gbk\"></head><body><a href=\"/home.html\">" + G("首页") +
                      "</a><ul>";
      for (int i = 1; i <= 60; ++i)
        s += "<li><a href=\"a" + std::to_string(i) + ".html\">" + G("标题") + std::to_string(i) + "</a></li>";
      r.set_content(s + "</ul></body></html>", "text/html");
    });
    server.svr().Get(R"(/a\d+\.html)", [this](const httplib::Request&, httplib::Response& r) {
      ++gets;
      r.set_content("<div id=\"c\">" + std::string(400, 'x') + "</div>", "text/html");
    });
    server.Start();
  }
  LocalServer server;
  std::atomic<int> gets{0};
};

RuleSet Rules(const std::string& url) {
  RuleSet s;
  s.texts[R::SourceUrl] = url;
  s.texts[R::TitleStart] = "<ul>";
  s.texts[R::TitleEnd] = "</ul>";
  s.texts[R::BodyStart] = "<div id=\"c\">";
  s.texts[R::BodyEnd] = "</div>";
  s.flags[R::CrawlPages] = true;
  s.flags[R::SaveAfterCollect] = true;  // never acted on by a test
  return s;
}

}  // namespace

TEST(RuleTest, ReportsPagesMarkersLinksAndBody) {
  TestSite site;
  const RuleTestReport r = TestRules(Rules(site.server.Url("/list_{i}.html")));
  EXPECT_TRUE(r.AllFound());
  EXPECT_EQ(r.list.url, site.server.Url("/list_2.html"));  // the crawl's first page
  EXPECT_EQ(r.list.status, 200);
  EXPECT_EQ(r.list.charset, "gbk");
  EXPECT_EQ(r.linkCount, 60u);
  ASSERT_EQ(r.links.size(), 50u);
  EXPECT_EQ(GbkToUtf8(r.links[0].title), "标题1");
  EXPECT_EQ(r.links[0].url, site.server.Url("/a1.html"));
  EXPECT_EQ(r.article.url, site.server.Url("/a1.html"));
  EXPECT_EQ(r.bodyLength, 400u);
  EXPECT_EQ(r.bodyBegin, std::string(300, 'x'));
  EXPECT_EQ(site.gets, 2);
  const std::string text = r.Text();
  for (const char* part : {"标题起始标志: 找到", "标题结束标志: 找到", "链接: 共60个, 列出前50个", "50. 标题50 -> ",
                           "正文起始标志: 找到", "正文结束标志: 找到", "正文长度: 400 字节", "声明的编码: gbk"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(RuleTest, NamesEveryMissingMarker) {
  TestSite site;
  struct Case {
    R::Text field;
    const char* value;
    std::vector<std::string> missing;
  } cases[] = {
      // Without its start marker the region begins at the page: the site's
      // "首页" link comes first, as a run would collect it.
      {R::TitleStart, "<ol>", {"标题起始标志: 未找到"}},
      {R::TitleEnd, "</ol>", {"标题结束标志: 未找到"}},
      {R::BodyStart, "<div id=\"x\">", {"正文起始标志: 未找到"}},
      {R::BodyEnd, "</span>", {"正文结束标志: 未找到"}},
  };
  for (const auto& c : cases) {
    RuleSet s = Rules(site.server.Url("/list_{i}.html"));
    s.texts[c.field] = c.value;
    const RuleTestReport r = TestRules(s);
    EXPECT_FALSE(r.AllFound()) << c.value;
    for (const auto& m : c.missing) EXPECT_NE(r.Text().find(m), std::string::npos) << r.Text();
  }
  RuleSet s = Rules(site.server.Url("/list_{i}.html"));
  s.texts[R::TitleStart] = "<ol>";
  EXPECT_EQ(GbkToUtf8(TestRules(s).links.front().title), "首页");

  // Markers that cut only tags and blanks: found, but no body a run keeps.
  RuleSet empty = Rules(site.server.Url("/list_{i}.html"));
  empty.texts[R::BodyStart] = "<div id=\"c\">xxxxx";
  empty.texts[R::BodyEnd] = "xxxxx";
  const RuleTestReport e = TestRules(empty);
  EXPECT_FALSE(e.AllFound());
  EXPECT_NE(e.Text().find("正文里没有文字"), std::string::npos) << e.Text();

  // A list page that cannot be fetched says why.
  RuleSet gone = Rules(site.server.Url("/none_{i}.html"));
  const RuleTestReport r = TestRules(gone);
  EXPECT_FALSE(r.AllFound());
  EXPECT_NE(r.Text().find("HTTP 404"), std::string::npos) << r.Text();
}

// ---------------------------------------------------------------------------
// Detection in place of empty markers

namespace {

std::string Fixture(const std::string& rel) {
  return testsupport::ReadFile(std::string(MOLING_SOURCE_DIR) + "/tests/fixtures/extract/" + rel);
}

// The forum list fixture; its first thread gives article, the others
// other (article again when other is empty).
struct DetectionSite {
  explicit DetectionSite(std::string article, std::string other = {})
      : article(std::move(article)), other(std::move(other)) {
    server.svr().Get("/bbs/forum.html", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(list, "text/html");
    });
    server.svr().Get(R"(/bbs/thread-.*)", [this](const httplib::Request& q, httplib::Response& r) {
      const bool first = q.path.find("thread-5567-") != std::string::npos || this->other.empty();
      r.set_content(first ? this->article : this->other, "text/html");
    });
    server.Start();
  }
  std::string list = Fixture("lists/03_forum_gbk.html");
  std::string article, other;
  LocalServer server;
};

}  // namespace

TEST(RuleTestDetection, ShowsWhatWasDetectedAndMarkersThatCutTheSameBlocks) {
  DetectionSite site(Fixture("articles/01_portal_gbk.html"));
  RuleSet s;
  s.texts[R::SourceUrl] = site.server.Url("/bbs/forum.html");
  const RuleTestReport r = TestRules(s);
  EXPECT_TRUE(r.AllFound()) << r.Text();
  EXPECT_TRUE(r.listDetection.used && r.listDetection.found);
  EXPECT_TRUE(r.bodyDetection.used && r.bodyDetection.found);
  EXPECT_EQ(r.linkCount, 12u) << r.Text();
  EXPECT_EQ(GbkToUtf8(r.links.front().title), "晒晒我这个月的记账本，省钱小妙招");
  EXPECT_EQ(r.links.front().url, site.server.Url("/bbs/thread-5567-1-1.html"));
  EXPECT_FALSE(r.detectedTitle.empty());

  // The proposed markers, written into the rules, cut what was detected. The
  // forum list's items hold author links too, which a marker cut would take
  // as articles: no list markers, and the report says why.
  EXPECT_TRUE(r.listDetection.proposedStart.empty());
  RuleSet pinned = s;
  pinned.texts[R::BodyStart] = r.bodyDetection.proposedStart;
  pinned.texts[R::BodyEnd] = r.bodyDetection.proposedEnd;
  ASSERT_FALSE(pinned.texts[R::BodyStart].empty());
  const RuleTestReport p = TestRules(pinned);
  EXPECT_TRUE(p.listDetection.used);
  EXPECT_FALSE(p.bodyDetection.used);
  EXPECT_TRUE(p.bodyStartFound && p.bodyEndFound);
  EXPECT_GE(p.bodyLength, r.bodyLength);  // the cut keeps what the cleaning drops

  const std::string text = r.Text();
  for (const char* line : {"自动识别列表: 找到", "建议标题标志: 无 (条目里还有作者等其他链接", "自动识别正文: 找到",
                           "识别的标题: ", "建议正文起始标志: [<div class=\"", "建议正文结束标志: [</div>"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(RuleTestDetection, AnArticleWithoutAClearBodyIsReportedNotFound) {
  DetectionSite site("<html><body><p>short</p><p>short</p></body></html>");
  RuleSet s;
  s.texts[R::SourceUrl] = site.server.Url("/bbs/forum.html");
  const RuleTestReport r = TestRules(s);
  EXPECT_TRUE(r.listDetection.found);
  EXPECT_FALSE(r.bodyDetection.found);
  EXPECT_FALSE(r.AllFound());
  EXPECT_EQ(r.bodyLength, 0u);
  EXPECT_NE(r.Text().find("自动识别正文: 未找到明确的正文"), std::string::npos) << r.Text();

  // With the choice off, empty markers are reported missing as before.
  s.flags[R::AutoBody] = false;
  const std::string off = TestRules(s).Text();
  EXPECT_NE(off.find("正文起始标志: 未找到"), std::string::npos) << off;
}

// Proposed body markers must cut the second article of the site too: a pair
// read off a per-article id is dropped, and the report says so.
TEST(RuleTestDetection, BodyMarkersAreProposedOnlyWhenTheyCutTheSecondArticleToo) {
  auto article = [](const std::string& startTag, const std::string& lead) {
    return G(("<html><head><title>" + lead + "_江城在线</title></head><body><div class=\"nav\"><a href=\"/\">首页</a> "
              "<a href=\"/a/\">新闻</a> <a href=\"/b/\">本地</a></div><h1>" + lead + "</h1>" + startTag + "<p>" + lead +
              "，经过一年半的修缮，城西老街改造工程于本月十二日全部完工，沿街骑楼重新开放。</p><p>据区住建局介绍，"
              "此次改造坚持修旧如旧的原则，能保留的构件全部保留，损毁的按原样复制。</p></div><div class=\"share\">"
              "<a href=\"#\">微博</a></div></body></html>").c_str());
  };
  struct Case {
    const char* name;
    std::string first, second;
    bool stable;
    const char* start;
  };
  const Case cases[] = {
      {"one template", article("<div class=\"article-content\">", "老街改造完成"),
       article("<div class=\"article-content\">", "新桥今日通车"), true, "<div class=\"article-content\">"},
      {"an id per article", article("<div id=\"post-5567\">", "老街改造完成"), article("<div id=\"post-8812\">", "新桥今日通车"),
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectionSite site(c.first, c.second);
    RuleSet s;
    s.texts[R::SourceUrl] = site.server.Url("/bbs/forum.html");
    const RuleTestReport r = TestRules(s);
    ASSERT_TRUE(r.bodyDetection.found) << r.Text();
    EXPECT_TRUE(r.bodyDetection.checkFetched);
    EXPECT_EQ(r.bodyDetection.stable, c.stable);
    EXPECT_EQ(r.bodyDetection.proposedStart, c.start);
    const std::string text = r.Text();
    EXPECT_NE(text.find(c.stable ? "这对标志在两篇文章上都切对了" : "两篇文章没有共同的标志"), std::string::npos) << text;
  }
}

// ---------------------------------------------------------------------------
TEST(RuleTest, SaysWhichCharsetEachPageWasReadInAndWhy) {
  LocalServer server;
  server.svr().Get("/list.html", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul><li><a href=\"a.html\">\xE6\xA0\x87\xE9\xA2\x98</a></li></ul>", "text/html; charset=UTF-8");
  });
  server.svr().Get("/a.html", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content("<meta charset=\"gb2312\"><div id=\"c\">" + G("正文") + "</div>", "text/html");
  });
  server.Start();
  RuleSet s = Rules(server.Url("/list.html"));
  s.flags[R::CrawlPages] = false;
  s.flags[R::AutoEncoding] = true;
  const RuleTestReport r = TestRules(s);
  ASSERT_TRUE(r.AllFound()) << r.Text();
  EXPECT_EQ(GbkToUtf8(r.links[0].title), "标题");
  EXPECT_EQ(GbkToUtf8(r.bodyBegin), "正文");
  const std::string text = r.Text();
  for (const char* part : {"读取编码: UTF-8 (HTTP 响应头 Content-Type: charset=utf-8)", "读取编码: GBK (页面 meta 声明: charset=gb2312)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  // Without auto detection the rule set decides, and says so.
  s.flags[R::AutoEncoding] = false;
  const std::string gbk = TestRules(s).Text();
  EXPECT_NE(gbk.find("读取编码: GBK (采集规则设定)"), std::string::npos) << gbk;
}
