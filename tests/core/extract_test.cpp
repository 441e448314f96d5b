// List and body detection: broken markup, empty pages, pages without a clear
// body, list pages with several candidate lists, titles, plain text, page
// encodings, and markers that cut exactly the detected block.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "TestSupport.h"
#include "collect/ArticleSteps.h"
#include "collect/CollectionRun.h"
#include "extract/Extract.h"
#include "text/PageEncoding.h"
#include "text/Gbk.h"

using namespace moling;
using testsupport::G;
namespace fs = std::filesystem;

namespace {

// Three paragraphs of prose, clearly a body.
const char* const kProse =
    "<p>经过一年半的修缮，城西老街改造工程于本月十二日全部完工，沿街四十三栋百年骑楼重新向市民开放。</p>"
    "<p>据区住建局介绍，此次改造坚持修旧如旧的原则，对骑楼立面的灰塑、窗花和廊柱逐一测绘，能保留的构件全部保留。</p>"
    "<p>改造同时完成了地下管网的更新，雨污实现分流，困扰居民多年的积水问题得到解决。</p>";

const char* const kNav =
    "<div class=\"nav\"><a href=\"/\">首页</a> <a href=\"/a/\">新闻</a> <a href=\"/b/\">本地</a> "
    "<a href=\"/c/\">财经</a> <a href=\"/d/\">体育</a></div>";

std::string Page(const std::string& bodyUtf8, const std::string& titleUtf8 = "老街改造完成_江城在线") {
  return G(("<html><head><title>" + titleUtf8 + "</title></head><body>" + bodyUtf8 + "</body></html>").c_str());
}

std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }

// The proposed markers, used as the collection run uses body markers, cut
// exactly the detected block.
void ExpectBodyMarkersCut(const std::string& page, const BodyResult& r) {
  ASSERT_FALSE(r.proposedStart.empty());
  ASSERT_FALSE(r.proposedEnd.empty());
  EXPECT_EQ(CutBody(page, r.proposedStart, r.proposedEnd), page.substr(r.blockBegin, r.blockEnd - r.blockBegin));
}

void ExpectListMarkersCut(const std::string& page, const ListResult& r) {
  ASSERT_FALSE(r.proposedStart.empty());
  ASSERT_FALSE(r.proposedEnd.empty());
  EXPECT_EQ(CutListRegion(page, r.proposedStart, r.proposedEnd),
            page.substr(r.blockBegin, r.blockEnd - r.blockBegin));
}

}  // namespace

TEST(DetectBody, FindsTheProseBlockAmongNavigationSidebarAndFooter) {
  const std::string page = Page(std::string(kNav) + "<div class=\"main\"><h1>老街改造完成</h1><div class=\"c\">" + kProse +
                                "<div class=\"share\"><a href=\"#\">微博</a> <a href=\"#\">微信</a></div>"
                                "<script>var x = '不是正文，也不算。';</script><!-- 广告位 --></div></div>"
                                "<div class=\"side\"><ul><li><a href=\"/n/1.html\">城南体育公园将于国庆前开放</a></li>"
                                "<li><a href=\"/n/2.html\">地铁三号线二期工程进入铺轨阶段</a></li></ul></div>"
                                "<div class=\"footer\">版权所有 江城在线</div>");
  const auto r = DetectBody(page);
  ASSERT_TRUE(r);
  EXPECT_EQ(Utf8(r->titleGbk), "老街改造完成");
  const std::string text = Utf8(r->bodyTextGbk);
  EXPECT_EQ(text.find("经过一年半的修缮"), 0u);
  EXPECT_NE(text.find("\n据区住建局介绍"), std::string::npos);
  EXPECT_EQ(text.find("微博"), std::string::npos);
  EXPECT_EQ(text.find("不是正文"), std::string::npos);
  EXPECT_EQ(text.find("版权所有"), std::string::npos);
  const std::string html = Utf8(r->bodyHtmlGbk);
  EXPECT_EQ(html.find("<p>经过一年半"), 0u);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<!--"), std::string::npos);
  EXPECT_EQ(html.find("share"), std::string::npos);
  ExpectBodyMarkersCut(page, *r);
}

TEST(DetectBody, KeepsParagraphsLineBreaksAndImagesInTheHtml) {
  const std::string page = Page(std::string(kNav) + "<div id=\"a\"><p>第一段，写得很长很长，说明了事情的来龙去脉和前因后果，让读者看得明白。</p>"
                                "<p><img src=\"/u/1.jpg\" alt=\"\"></p><p>第二段第一行，继续讲述事情的经过。<br>第二段第二行，也有逗号，还有句号。</p>"
                                "<p>第三段&nbsp;带&lt;实体&gt;，读来顺畅，结尾有句号。</p></div>");
  const auto r = DetectBody(page);
  ASSERT_TRUE(r);
  const std::string html = Utf8(r->bodyHtmlGbk);
  EXPECT_NE(html.find("<img src=\"/u/1.jpg\" alt=\"\">"), std::string::npos);
  EXPECT_NE(html.find("<br>"), std::string::npos);
  EXPECT_NE(html.find("&lt;实体&gt;"), std::string::npos);  // HTML stays HTML
  // 纯文本: one paragraph (or line) per line, entities decoded, blanks collapsed.
  EXPECT_EQ(Utf8(r->bodyTextGbk),
            "第一段，写得很长很长，说明了事情的来龙去脉和前因后果，让读者看得明白。\n"
            "第二段第一行，继续讲述事情的经过。\n第二段第二行，也有逗号，还有句号。\n"
            "第三段 带<实体>，读来顺畅，结尾有句号。");
  ExpectBodyMarkersCut(page, *r);
}

TEST(DetectBody, BrokenMarkupStillGivesTheBody) {
  struct Case {
    const char* name;
    std::string html;
  };
  const std::string p1 = "经过一年半的修缮，城西老街改造工程于本月十二日全部完工，沿街骑楼重新开放。";
  const std::string p2 = "据区住建局介绍，此次改造坚持修旧如旧的原则，能保留的构件全部保留，损毁的按原样复制。";
  const std::string p3 = "改造同时完成了地下管网的更新，雨污实现分流，困扰居民多年的积水问题得到解决。";
  const Case cases[] = {
      {"unclosed p and div", std::string(kNav) + "<DIV class=a><P>" + p1 + "<P>" + p2 + "<P>" + p3 + "\n</html>"},
      {"unclosed up to the end of the page", std::string(kNav) + "<DIV class=a><P>" + p1 + "<P>" + p2 + "<P>" + p3},
      {"stray end tags", std::string(kNav) + "<div></span><p>" + p1 + "</b></p><p>" + p2 + "</p></td><p>" + p3 + "</p></div></div></div>"},
      {"misnested inline", std::string(kNav) + "<div><p><b>" + p1 + "</p><p>" + p2 + "</b></p><p><i>" + p3 + "</div>"},
      {"no html head body", std::string("<title>标题</title>") + kNav + "<div><p>" + p1 + "</p><p>" + p2 + "</p><p>" + p3 + "</p></div>"},
      {"cut in a tag", std::string(kNav) + "<div><p>" + p1 + "</p><p>" + p2 + "</p><p>" + p3 + "</p></div><div class=\"fo"},
      {"unquoted attributes and upper case", std::string(kNav) + "<TABLE><TR><TD class=c1 width=100%>" + p1 + "<BR><BR>" + p2 + "<BR><BR>" + p3 + "</TD></TR></TABLE>"},
  };
  for (const Case& c : cases) {
    const std::string page = G(c.html.c_str());
    const auto r = DetectBody(page);
    ASSERT_TRUE(r) << c.name;
    const std::string text = Utf8(r->bodyTextGbk);
    EXPECT_EQ(text, p1 + "\n" + p2 + "\n" + p3) << c.name;
    SCOPED_TRACE(c.name);
    if (r->blockEnd == page.size()) {
      // Nothing follows the body, so no end marker can cut it.
      EXPECT_TRUE(r->proposedStart.empty() && r->proposedEnd.empty());
      EXPECT_EQ(std::string(c.name), "unclosed up to the end of the page");
    } else {
      ExpectBodyMarkersCut(page, *r);
    }
  }
}

TEST(DetectBody, BrokenBytesAndNulDoNotDerailTheParse) {
  std::string page = Page(std::string(kNav) + "<div>" + kProse + "</div>");
  // A lone lead byte, a NUL and a byte pair GBK lacks before the body.
  page.insert(page.find("<div>"), std::string("\x81\x20\x00\xFF\xFF", 5));
  const auto r = DetectBody(page);
  ASSERT_TRUE(r);
  EXPECT_EQ(Utf8(r->bodyTextGbk).find("经过一年半的修缮"), 0u);
  ExpectBodyMarkersCut(page, *r);
}

TEST(DetectBody, EmptyAndNearlyEmptyPagesAreNotFound) {
  for (const char* html : {"", " \r\n ", "<html></html>", "<html><head><title>空</title></head><body></body></html>",
                           "<!-- 只有注释 -->", "<script>var a = '很长很长的一段脚本文字，不是正文。';</script>"}) {
    EXPECT_FALSE(DetectBody(G(html))) << html;
    EXPECT_FALSE(DetectList(G(html))) << html;
  }
}

TEST(DetectBody, PagesWithoutAClearBodyAreNotFound) {
  std::string links;
  for (int i = 0; i < 12; ++i)
    links += "<li><a href=\"/n/" + std::to_string(i) + ".html\">全市今年新建改建农村公路三百公里之第" + std::to_string(i) + "条</a></li>";
  std::string teasers;
  for (int i = 0; i < 6; ++i)
    teasers += "<div class=\"item\"><h2><a href=\"/p/" + std::to_string(i) + ".html\">在小城慢慢生活的一年之" + std::to_string(i) +
               "</a></h2><p>整理储藏室时，我在一个纸箱里翻出了自己的第一台电脑，外壳已经发黄……</p></div>";
  struct Case {
    const char* name;
    std::string html;
  };
  const Case cases[] = {
      {"list page", std::string(kNav) + "<ul>" + links + "</ul>"},
      {"portal of link boxes", std::string(kNav) + "<div><h2>要闻</h2><ul>" + links + "</ul></div><div><h2>本地</h2><ul>" + links + "</ul></div>"},
      {"a short notice", std::string(kNav) + "<div><p>页面不存在，请返回首页。</p></div>"},
      {"labels without prose", std::string(kNav) + "<div><span>作者 张三</span><span>时间 2024-05-01</span><span>浏览 120</span></div>"},
      {"teasers of a list page", std::string(kNav) + "<div class=\"list\">" + teasers + "</div>"},
  };
  for (const Case& c : cases) EXPECT_FALSE(DetectBody(Page(c.html))) << c.name;
}

TEST(DetectBody, ACommentSectionDoesNotJoinTheBody) {
  std::string comments = "<div class=\"cmts\"><h3>网友评论</h3>";
  for (int i = 0; i < 6; ++i)
    comments += "<div><a href=\"/u/" + std::to_string(i) + "\">网友" + std::to_string(i) +
                "</a> <span>2024-05-01</span><p>说得对，我们小区也是这样，希望早点解决。</p><a href=\"#\">回复</a></div>";
  comments += "</div>";
  const std::string page = Page(std::string(kNav) + "<div class=\"wrap\"><div class=\"art\">" + kProse + "</div>" + comments + "</div>");
  const auto r = DetectBody(page);
  ASSERT_TRUE(r);
  EXPECT_EQ(Utf8(r->bodyTextGbk).find("说得对"), std::string::npos);
  ExpectBodyMarkersCut(page, *r);
}

TEST(DetectTitle, H1MatchingTheTitleElseTheTitleWithoutTheSiteName) {
  struct Case {
    const char* html;
    const char* want;
  };
  const Case cases[] = {
      {"<title>老街改造完成 骑楼开放_本地_江城在线</title><h1>江城在线</h1><h1>老街改造完成 骑楼开放</h1>", "老街改造完成 骑楼开放"},
      {"<title>老街改造完成 - 江城在线</title><h1>江城在线网</h1>", "老街改造完成"},
      {"<title>老街改造完成｜江城在线</title>", "老街改造完成"},
      {"<title>江城在线--老街改造完成，百年骑楼重新开放</title>", "老街改造完成，百年骑楼重新开放"},
      {"<h1> 只有 h1 的页面 </h1>", "只有 h1 的页面"},
      {"<title>  </title>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(DetectTitle(G(c.html))), c.want) << c.html;
}

TEST(DetectList, PicksTheMainListAmongNavigationPagerTagsAndSideBoxes) {
  std::string main = "<ul class=\"l\">";
  for (int i = 0; i < 10; ++i)
    main += "<li><a href=\"/news/2024/" + std::to_string(i) + ".html?a=1&amp;b=2\">城南体育公园将于国庆前开放第" + std::to_string(i) +
            "期</a><span>2024-05-0" + std::to_string(i % 9 + 1) + "</span></li>";
  main += "</ul>";
  std::string related = "<div class=\"related\"><h3>相关文章</h3><ul>";
  std::string hot = "<div class=\"hot\"><h3>热点排行</h3><ol>";
  for (int i = 0; i < 5; ++i) {
    related += "<li><a href=\"/r/" + std::to_string(i) + ".html\">地铁三号线二期工程进入铺轨阶段之" + std::to_string(i) + "</a></li>";
    hot += "<li><a href=\"/h/" + std::to_string(i) + ".html\">夜间经济带动消费增长明显之" + std::to_string(i) + "</a></li>";
  }
  related += "</ul></div>";
  hot += "</ol></div>";
  const std::string pager =
      "<div class=\"pages\"><a href=\"1.html\">1</a><a href=\"2.html\">2</a><a href=\"3.html\">3</a><a href=\"2.html\">下一页</a></div>";
  const std::string tags =
      "<div class=\"tags\"><a href=\"/t/1\">民生</a><a href=\"/t/2\">交通</a><a href=\"/t/3\">教育</a><a href=\"/t/4\">文旅</a></div>";
  const std::string page = Page(std::string(kNav) + "<div class=\"m\">" + main + pager + "</div><div class=\"s\">" + hot + related + tags + "</div>");
  const auto r = DetectList(page);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 10u);
  EXPECT_EQ(Utf8(r->items[3].titleGbk), "城南体育公园将于国庆前开放第3期");
  EXPECT_EQ(r->items[3].hrefRaw, "/news/2024/3.html?a=1&amp;b=2");  // as written, for ResolveLink
  ExpectListMarkersCut(page, *r);
  const std::string region = page.substr(r->blockBegin, r->blockEnd - r->blockBegin);
  // Markers a person would write: the list's own tag, and the tags that
  // close it.
  EXPECT_EQ(r->proposedStart, "<ul class=\"l\">");
  EXPECT_EQ(r->proposedEnd, "</ul>");
  EXPECT_EQ(region.find("<li><a href=\"/news/2024/0.html"), r->proposedStart.size());
  EXPECT_EQ(region.find("下一页"), std::string::npos);
}

TEST(DetectList, ASecondListOfTheSameShapeLosesToTheLongerOne) {
  std::string a = "<ul>", b = "<ul>";
  for (int i = 0; i < 8; ++i) a += "<li><a href=\"/a/" + std::to_string(i) + ".html\">农产品电商直播基地揭牌仪式第" + std::to_string(i) + "场</a></li>";
  for (int i = 0; i < 4; ++i) b += "<li><a href=\"/b/" + std::to_string(i) + ".html\">乡村振兴示范村名单公布之" + std::to_string(i) + "</a></li>";
  a += "</ul>";
  b += "</ul>";
  for (const std::string& body : {"<div>" + b + "</div><div>" + a + "</div>", "<div>" + a + "</div><div>" + b + "</div>"}) {
    const std::string page = Page(std::string(kNav) + body);
    const auto r = DetectList(page);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->items.size(), 8u);
    EXPECT_EQ(r->items.front().hrefRaw, "/a/0.html");
    ExpectListMarkersCut(page, *r);
  }
}

TEST(DetectList, ItemsSplitOverSeveralListsFormOneRun) {
  std::string body = "<div class=\"c\">";
  for (int u = 0; u < 3; ++u) {
    body += "<ul class=\"l5\">";
    for (int i = 0; i < 5; ++i)
      body += "<li><a href=\"/n/" + std::to_string(u * 5 + i) + ".html\">城市书房开到家门口系列报道第" + std::to_string(u * 5 + i) + "篇</a></li>";
    body += "</ul><div class=\"line\"></div>";
  }
  body += "</div>";
  const std::string page = Page(std::string(kNav) + body);
  const auto r = DetectList(page);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items.size(), 15u);
  ExpectListMarkersCut(page, *r);
}

TEST(DetectList, MenusAndPagersAloneAreNotAList) {
  const std::string page = Page(std::string(kNav) +
                                "<div class=\"pages\"><a href=\"1.html\">1</a><a href=\"2.html\">2</a><a href=\"3.html\">3</a></div>"
                                "<div>" + kProse + "</div>");
  EXPECT_FALSE(DetectList(page));
}

TEST(ProposeMarkers, ShortestTextsThatCutTheBlock) {
  //                 0123456789012345678
  const std::string page = "<b>x</b><b>BODY</b>y</b>";
  const size_t begin = page.find("BODY"), end = begin + 4;
  const MarkerPair body = ProposeBodyMarkers(page, begin, end);
  EXPECT_EQ(body.start, "><b>");  // "<b>" alone occurs first at 0
  EXPECT_EQ(body.end, "<");          // the first "<" after the start marker
  EXPECT_EQ(CutBody(page, body.start, body.end), "BODY");
  const MarkerPair list = ProposeListMarkers(page, begin, end);
  EXPECT_EQ(list.start, "B");
  EXPECT_EQ(list.end, "</b>y");  // "</b>" occurs first at 4
  EXPECT_EQ(CutListRegion(page, list.start, list.end), "BODY");
  // Markers never split a double-byte character.
  const std::string gbk = G("正文前正文前【正文】后");
  const size_t b = gbk.find(G("【")) + 2;
  const MarkerPair m = ProposeBodyMarkers(gbk, b, b + 4);
  EXPECT_EQ(m.start, G("【"));
  EXPECT_EQ(m.end, G("】"));
}

// Every fixture page: what is detected can be pinned with the proposed markers.
TEST(ProposeMarkers, CutTheDetectedBlockOnEveryFixture) {
  const fs::path root = fs::path(MOLING_SOURCE_DIR) / "tests/fixtures/extract";
  int bodies = 0, lists = 0, listsWithoutMarkers = 0;
  for (const auto& e : fs::directory_iterator(root / "articles")) {
    if (e.path().extension() != ".html") continue;
    const std::string page = ReadPage(PageEncodingMode::kAuto, "", testsupport::ReadFile(e.path().string())).text;
    const auto r = DetectBody(page);
    ASSERT_TRUE(r) << e.path();
    SCOPED_TRACE(e.path().string());
    ExpectBodyMarkersCut(page, *r);
    ++bodies;
  }
  for (const auto& e : fs::directory_iterator(root / "lists")) {
    if (e.path().extension() != ".html") continue;
    const std::string page = ReadPage(PageEncodingMode::kAuto, "", testsupport::ReadFile(e.path().string())).text;
    const auto r = DetectList(page);
    ASSERT_TRUE(r) << e.path();
    SCOPED_TRACE(e.path().string());
    // No markers for lists whose items hold other links (a thread's author):
    // a run cut by markers would take those as articles.
    if (r->proposedStart.empty()) {
      ++listsWithoutMarkers;
    } else {
      ExpectListMarkersCut(page, *r);
      const std::string region = CutListRegion(page, r->proposedStart, r->proposedEnd);
      size_t anchors = 0;
      for (size_t at = region.find("</a>"); at != std::string::npos; at = region.find("</a>", at + 1)) ++anchors;
      EXPECT_EQ(anchors, r->items.size());
    }
    EXPECT_FALSE(DetectBody(page)) << "a list page taken for an article";
    ++lists;
  }
  EXPECT_GE(bodies, 30);
  EXPECT_GE(lists, 15);
  EXPECT_LE(listsWithoutMarkers, lists / 2);
}

// Forums number each post in its id: two threads of one site then share no
// start tag of the first post, but the box around it is named alike.
TEST(ProposeMarkers, PostNumbersInTheBodysIdStayOutOfTheMarkers) {
  const fs::path thread = fs::path(MOLING_SOURCE_DIR) / "tests/fixtures/extract/articles/46_forum_table_shortpost_gbk.html";
  const std::string fixture = ReadPage(PageEncodingMode::kAuto, "", testsupport::ReadFile(thread.string())).text;
  auto numbered = [&](const std::string& digits) {
    std::string page = fixture;
    for (const std::string name : {"postmessage_", "id=\"pid"})
      for (size_t at = page.find(name); at != std::string::npos; at = page.find(name, at + name.size() + digits.size()))
        page.insert(at + name.size(), digits);
    return page;
  };
  const std::string first = numbered("1204"), second = numbered("2318");
  ASSERT_NE(first.find("postmessage_12040"), std::string::npos);
  const auto a = DetectBody(first), b = DetectBody(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->proposedStart, "<div class=\"t_fsz\">");
  EXPECT_EQ(a->proposedStart, b->proposedStart);
  EXPECT_EQ(a->proposedEnd, b->proposedEnd);
  ExpectBodyMarkersCut(first, *a);
  ExpectBodyMarkersCut(second, *b);
  EXPECT_EQ(Utf8(b->bodyTextGbk), Utf8(a->bodyTextGbk));
}

TEST(DetectBody, DeepNestingNeitherCrashesNorHidesAShallowBody) {
  auto nested = [](int depth) {
    std::string html = "<html><body>";
    for (int i = 0; i < depth; ++i) html += "<div>";
    return G((html + kProse + "</body></html>").c_str());
  };
  // Within the depth the walks go to, the innermost box is the body.
  const std::string shallow = nested(200);
  const auto r = DetectBody(shallow);
  ASSERT_TRUE(r);
  EXPECT_EQ(Utf8(r->bodyTextGbk).find("经过一年半的修缮"), 0u);
  EXPECT_EQ(r->blockEnd, shallow.find("</body>"));
  ExpectBodyMarkersCut(shallow, *r);
  // Far below it the text is left out: not found, and no stack exhausted.
  EXPECT_FALSE(DetectBody(nested(50000)));
  EXPECT_FALSE(DetectList(nested(50000)));
}

// One hand-written page per way detection used to fail: a short body above
// long comments, a thread whose replies outweigh its first post, English
// prose, a notice split by subheads, a table and a box of links, a mobile page
// with hot comments and a cookie notice, a plain page without telling names,
// a table-layout thread whose first post is one question, a short body above
// a long reprint notice, comments signed with a name and a time but no link,
// a news flash of two sentences and one of six in an old table layout,
// paragraphs in one box with a linked subhead, a source line and rows of
// headline links, an editor line, tool rows and a copyright line closing
// the text, an opinion column whose box is named "comment", a second half
// hidden behind "展开全文", a question of a line above a long reply or two
// signed answers.
TEST(DetectBody, EachFailureClassFixtureGivesItsBody) {
  const fs::path root = fs::path(MOLING_SOURCE_DIR) / "tests/fixtures/extract/articles";
  for (const char* name : {"40_shortbody_comments_utf8", "41_forum_firstpost_gbk", "42_latin_blog_utf8",
                           "43_split_notice_gb18030", "44_mobile_hotcomments_gbk", "45_plain_subheads_utf8",
                           "46_forum_table_shortpost_gbk", "47_short_body_disclaimer_gb18030",
                           "48_mobile_unlinked_comments_utf8", "49_finance_notices_gbk", "50_short_flash_gbk",
                           "51_table_short_gb18030", "52_related_source_gbk", "53_related_rows_utf8",
                           "54_trailing_tools_gb18030", "55_opinion_marked_utf8", "56_collapsed_more_utf8",
                           "57_thread_shortfirst_gbk", "58_qa_question_gb18030"}) {
    SCOPED_TRACE(name);
    const std::string page =
        ReadPage(PageEncodingMode::kAuto, "", testsupport::ReadFile((root / (std::string(name) + ".html")).string())).text;
    std::string gold = testsupport::ReadFile((root / (std::string(name) + ".gold.txt")).string());
    while (!gold.empty() && gold.back() == '\n') gold.pop_back();
    const auto r = DetectBody(page);
    ASSERT_TRUE(r);
    EXPECT_EQ(Utf8(r->bodyTextGbk), gold);
  }
}

TEST(DetectBody, CommentsUnderACommentHeadingOrNameAreNeverTheBody) {
  const std::string body = "<p>南湖公园北门停车场今起试行错峰共享，周边居民晚七点至早七点可免费停放，每户限一辆。</p><p>试行期为三个月，期满后再定。</p>";
  std::string comments;
  for (int i = 0; i < 8; ++i)
    comments += "<div class=\"it\"><a href=\"/u/" + std::to_string(i) + "\">网友</a><p>我家就在北门旁边，晚上找车位一直是老大难，这个政策真是解决了大问题，"
                "希望三个月以后能继续下去，不要搞成一阵风，也希望登记流程再简单一点。</p></div>";
  for (const std::string& box : {"<div><h3>网友评论</h3>" + comments + "</div>", "<div class=\"cmt-list\">" + comments + "</div>",
                                 "<div id=\"pinglun\">" + comments + "</div>"}) {
    const std::string page = Page(std::string(kNav) + "<div class=\"a\"><h1>停车场试行错峰共享</h1><div>" + body + "</div>" + box + "</div>");
    const auto r = DetectBody(page);
    ASSERT_TRUE(r) << box.substr(0, 40);
    EXPECT_EQ(Utf8(r->bodyTextGbk).find("南湖公园北门"), 0u);
    EXPECT_EQ(Utf8(r->bodyTextGbk).find("我家就在"), std::string::npos);
    ExpectBodyMarkersCut(page, *r);
  }
}

TEST(DetectList, BaseHrefAndTitlesCutToFit) {
  std::string items;
  for (int i = 0; i < 6; ++i)
    items += "<li><a href=\"2024/" + std::to_string(i) + ".html\" title=\"全市农村公路提档升级工程全面开工第" + std::to_string(i) +
             "批\">全市农村公路提档…</a></li>";
  const std::string page = G(("<html><head><base href=\"http://www.example.cn/news/\"></head><body>" + std::string(kNav) +
                              "<ul class=\"l\">" + items + "</ul></body></html>").c_str());
  const auto r = DetectList(page);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 6u);
  EXPECT_EQ(r->items[2].hrefRaw, "http://www.example.cn/news/2024/2.html");
  EXPECT_EQ(Utf8(r->items[2].titleGbk), "全市农村公路提档升级工程全面开工第2批");
}

// One hand-written list page per way list detection used to fail: <base
// href>, groups by date, highlighted items and titles cut to fit, groups by
// column beside a ranking box, a list beside a longer ranking list and a
// focus box, a forum's threads with a pinned one, bold and coloured titles
// and page links, mobile cards linking picture, headline and summary at
// once, summaries linked again beside their headlines, pinned threads in a
// box of their own. Exactly the links and titles of the gold file, in page
// order.
TEST(DetectList, EachFailureClassFixtureGivesItsLinks) {
  const fs::path root = fs::path(MOLING_SOURCE_DIR) / "tests/fixtures/extract/lists";
  for (const char* name : {"21_base_href_gbk", "22_groups_by_date_utf8", "23_highlight_cut_gbk", "24_columns_gbk",
                           "25_side_ranking_utf8", "26_forum_pinned_gbk", "27_mobile_cards_utf8",
                           "28_mobile_summary_links_gb18030", "29_forum_pinned_box_utf8"}) {
    SCOPED_TRACE(name);
    const std::string page =
        ReadPage(PageEncodingMode::kAuto, "", testsupport::ReadFile((root / (std::string(name) + ".html")).string())).text;
    std::vector<std::string> want;
    std::istringstream lines(testsupport::ReadFile((root / (std::string(name) + ".links.txt")).string()));
    for (std::string line; std::getline(lines, line);)
      if (line.find('\t') != std::string::npos) want.push_back(line);
    const auto r = DetectList(page);
    ASSERT_TRUE(r);
    std::vector<std::string> got;
    for (const ListItem& it : r->items) got.push_back(Utf8(it.titleGbk) + "\t" + Utf8(it.hrefRaw));
    EXPECT_EQ(got, want);
  }
}

// What a page says about itself and the shapes around a body: the block
// marked as the article body beats a longer notice; a table of names and
// figures stays in its body; a digest (an intro and a numbered list of
// linked headlines, each with its sentences) is a body; a box of teasers
// (linked headline and summary) above the article stays out of it, and so
// does a disclaimer line at its end; lines broken inside one paragraph count
// as the paragraph; a headline repeated in the body's cell and its dateline
// are left out of the text.
TEST(DetectBody, MarkedBodiesTablesDigestsAndTeaserBoxes) {
  const std::string intro = "<p>本届运动会共有十二个代表队参赛，经过三天角逐，各项目名次已经产生，现将各队积分公布如下，如有异议请于三日内向组委会提出。</p>";
  std::string table = "<table>";
  for (int i = 0; i < 12; ++i)
    table += "<tr><td>" + std::to_string(i + 1) + "</td><td>第" + std::to_string(i + 1) + "代表队</td><td>" +
             std::to_string(300 - i * 17) + "</td></tr>";
  table += "</table>";
  const std::string notice =
      "<div class=\"bottom\"><p>本网客服中心受理读者的各类咨询和投诉，工作时间为周一至周五上午九点至下午五点，节假日休息，"
      "电话咨询请拨打热线，来信请寄本网编辑部，邮件请发至客服邮箱，我们会在三个工作日内答复，感谢您的理解和支持。</p></div>";
  std::string digest = "<ol>";
  for (int i = 0; i < 5; ++i)
    digest += "<li><strong><a href=\"/n/" + std::to_string(i) + ".html\">全省高速公路服务区充电桩实现全覆盖之" + std::to_string(i) +
              "</a>。</strong>截至本月底，全省所有服务区都已建成充电站，每个服务区至少四个快充桩，节假日高峰期间还将增设移动充电车，"
              "车主可以通过手机查询空闲桩位，提前规划行程，避免排队等候。</li>";
  digest += "</ol>";
  std::string teasers = "<div class=\"flash\"><ul>";
  for (int i = 0; i < 6; ++i)
    teasers += "<li><a href=\"/t/" + std::to_string(i) + ".html\">夜间经济带动城市消费增长明显之" + std::to_string(i) +
               "</a> <span>近日，记者走访多个夜市发现，夜间消费人气旺盛，不少商户营业额比去年同期增长三成以上，市民纷纷表示夜生活更丰富了……</span></li>";
  teasers += "</ul></div>";
  std::string longBody, letter;
  for (int i = 0; i < 12; ++i) longBody += kProse;
  for (int i = 0; i < 11; ++i)  // over 600 characters
    letter += "<p>每天都有读者来信提出问题，我们的编辑逐一核实、查证并回复，这项工作从不向读者收费，但维持下去需要大家的支持，欢迎订阅和捐助。</p>";
  struct Case {
    const char* name;
    std::string html;
    const char* first;    // the body text starts so
    const char* has;      // and holds this
    const char* hasNot;   // but not this
  };
  const Case cases[] = {
      {"marked body", "<div class=\"w\"><div itemprop=\"articleBody\"><p>南湖公园北门停车场今起试行错峰共享，周边居民晚七点至早七点可免费停放。</p>"
                      "<p>居民可凭身份证到社区登记，试行期为三个月，期满后再定。</p></div>" + notice + "</div>",
       "南湖公园北门", "试行期为三个月", "客服中心"},
      {"table of figures", "<div class=\"a\">" + intro + table + "</div><div class=\"s\"><ul><li><a href=\"/k/1\">客服中心</a></li>"
                                                                  "<li><a href=\"/k/2\">联系我们</a></li><li><a href=\"/k/3\">网站地图</a></li></ul></div>",
       "本届运动会", "第12代表队", "客服中心"},
      {"digest", "<div class=\"a\"><p>早上好，这是今天需要了解的几条要闻：充电、出行、天气和假期安排，一起来看看都有哪些变化，别错过。</p>" + digest + "</div>",
       "早上好", "移动充电车", "首页"},
      {"a disclaimer line closing the text", "<div class=\"c\">" + std::string(kProse) +
       "<p>（责任编辑：李四）</p><p>免责声明：本文仅代表作者个人观点，不代表本站观点，如有侵权请联系删除。</p></div>",
       "经过一年半的修缮", "积水问题", "免责声明"},
      {"an editor line closing the text", "<div class=\"c\">" + std::string(kProse) + "<p>（责任编辑：李四）</p></div>",
       "经过一年半的修缮", "积水问题", "责任编辑"},
      {"a row of font sizes and tools after the end mark", "<div class=\"c\">" + std::string(kProse) + "<p>（完）</p>"
       "<p>【字号：<a href=\"#\">大</a> <a href=\"#\">中</a> <a href=\"#\">小</a>】【<a href=\"javascript:print()\">打印</a>】"
       "【<a href=\"javascript:close()\">关闭</a>】</p></div>",
       "经过一年半的修缮", "（完）", "字号"},
      {"a source line above headline rows", "<div class=\"c\">" + std::string(kProse) + "本文来源：江城日报<br>"
       "<p><a href=\"/n/1.html\">城南体育公园将于国庆前开放</a></p><p><a href=\"/n/2.html\">地铁三号线二期工程进入铺轨阶段</a></p>"
       "<p><a href=\"/n/3.html\">全市新建改建农村公路三百公里</a></p></div>",
       "经过一年半的修缮", "积水问题", "本文来源"},
      {"lines of one paragraph", "<div class=\"c\"><p>本届联赛赛程安排如下，请各队做好准备。<br>第一站 6月25日 市体育中心<br>第二站 7月2日 南湖公园<br>第三站 7月9日 城西老街<br>"
       "第四站 7月16日 滨江广场<br>第五站 7月23日 青山水库<br>第六站 7月30日 市民服务中心<br>总决赛 8月6日 市体育中心</p></div>"
       "<div class=\"s\"><ul><li><a href=\"/k/1\">客服中心</a></li><li><a href=\"/k/2\">联系我们</a></li></ul></div>",
       "本届联赛", "总决赛 8月6日", "客服中心"},
      {"headline and dateline in the body's cell",
       "<table><tr><td><font size=\"4\"><b>老街改造完成</b></font><br>江城日报 2024-06-20<br><br>" + std::string(kProse) + "</td></tr></table>",
       "经过一年半的修缮", "积水问题", "江城日报"},
      {"a long call for support inside the article box",
       "<div class=\"c\">" + longBody + "<div class=\"cta-letter\"><h5>致读者</h5>" + letter + "</div></div>",
       "经过一年半的修缮", "积水问题", "致读者"},
      {"an advertisement's label between paragraphs",
       "<div class=\"c\">" + std::string(kProse) + "<div class=\"q7x\"><span>广告</span><br></div>"
       "<p>下一步，老街还将引入非遗工坊和老字号商铺，打造集文化、旅游、商业于一体的历史文化街区。</p></div>",
       "经过一年半的修缮", "非遗工坊", "广告"},
      {"teasers above the article", "<div class=\"l\">" + teasers + "<div class=\"art\">" + std::string(kProse) + "</div></div>",
       "经过一年半的修缮", "积水问题", "夜市"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(std::string(kNav) + c.html);
    const auto r = DetectBody(page);
    ASSERT_TRUE(r);
    const std::string text = Utf8(r->bodyTextGbk);
    EXPECT_EQ(text.find(c.first), 0u) << text;
    EXPECT_NE(text.find(c.has), std::string::npos) << text;
    EXPECT_EQ(text.find(c.hasNot), std::string::npos) << text;
    ExpectBodyMarkersCut(page, *r);
  }
}

// Boxes of the main list's shape with longer titles or more items: a focus
// box or slide show, a ranking under its heading. The main list wins.
TEST(DetectList, FocusBoxesAndRankingsLoseToTheMainList) {
  std::string main = "<div class=\"list\"><ul>", picked, ranked;
  for (int i = 0; i < 6; ++i)
    main += "<li><a href=\"/n/" + std::to_string(i) + ".html\">全市农村公路提档升级工程开工第" + std::to_string(i) + "批</a></li>";
  main += "</ul></div>";
  for (int i = 0; i < 5; ++i)
    picked += "<li><a href=\"/p/" + std::to_string(i) + ".html\"><img src=\"/i/" + std::to_string(i) + ".jpg\"></a><h3><a href=\"/p/" +
              std::to_string(i) + ".html\">航拍夏日江城：水清岸绿的城市新画卷徐徐展开之" + std::to_string(i) + "</a></h3></li>";
  for (int i = 0; i < 12; ++i)
    ranked += "<li><a href=\"/h/" + std::to_string(i) + ".html\">高温天气持续全市启动防暑降温应急响应之" + std::to_string(i) + "</a></li>";
  for (const std::string& box : {"<div class=\"focus\"><ul>" + picked + "</ul></div>", "<div class=\"slider\"><ul>" + picked + "</ul></div>",
                                 "<div class=\"box\"><h3>热门排行</h3><ul>" + ranked + "</ul></div>",
                                 "<div class=\"box\"><div class=\"hd\"><span>推荐阅读</span></div><ul>" + ranked + "</ul></div>"}) {
    SCOPED_TRACE(box.substr(0, 40));
    const auto r = DetectList(Page(std::string(kNav) + box + main));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->items.size(), 6u);
    EXPECT_EQ(r->items.front().hrefRaw, "/n/0.html");
  }
}

// A class name is a word, not what the page says: a box named "comment"
// that holds the headline or the marked body is the article's.
TEST(DetectBody, ACommentWordInAClassNameDoesNotHideTheArticle) {
  const std::string footer =
      "<div class=\"footer\"><p>本网是经批准设立的综合性新闻网站，以新闻报道为主，兼顾生活服务，读者遍及全市各区县和海内外，"
      "欢迎广大读者提供新闻线索，对本网的报道提出批评和建议，来信来电我们都会认真处理，新闻热线全天开通，欢迎转告亲友。</p></div>";
  const std::string text = "<p>城市更新不是推倒重来，老街改造赢得口碑，在于尊重街巷原有的肌理。</p><p>修旧如旧要多花时间、多花钱，这笔账值得算长远。</p>";
  struct Case {
    const char* name;
    std::string html;
  };
  const Case cases[] = {
      {"marked body", "<div class=\"tone-comment\"><div class=\"meta\">2024-06-21</div><div itemprop=\"articleBody\">" + text + "</div></div>"},
      {"headline in the box", "<div class=\"article comment-col\"><h1>城市更新不是推倒重来</h1><div class=\"txt\">" + text + "</div></div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(std::string(kNav) + c.html + footer);
    const auto r = DetectBody(page);
    ASSERT_TRUE(r);
    EXPECT_EQ(Utf8(r->bodyTextGbk), "城市更新不是推倒重来，老街改造赢得口碑，在于尊重街巷原有的肌理。\n修旧如旧要多花时间、多花钱，这笔账值得算长远。");
    ExpectBodyMarkersCut(page, *r);
  }
}

// A hidden block is the text's rest only behind a link that shows it; the
// link's label is not the text.
TEST(DetectBody, AHiddenSecondHalfJoinsOnlyBehindAnExpandLink) {
  const std::string hidden = "<div style=\"display:none\"><p>下一步，老街还将引入非遗工坊和老字号商铺，打造历史文化街区。</p></div>";
  struct Case {
    const char* name;
    std::string after;
    bool joins;
  };
  const Case cases[] = {
      {"expand link", hidden + "<div class=\"more\"><a href=\"javascript:;\">展开全文</a></div>", true},
      {"expand link inside a box beside it", "<div>" + hidden + "</div><p><a href=\"#\">点击展开全文 ∨</a></p>", true},
      {"no link", hidden, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(std::string(kNav) + "<div class=\"art\"><div class=\"txt\">" + kProse + "</div>" + c.after + "</div>");
    const auto r = DetectBody(page);
    ASSERT_TRUE(r);
    const std::string text = Utf8(r->bodyTextGbk);
    EXPECT_EQ(text.find("经过一年半的修缮"), 0u);
    EXPECT_EQ(text.find("非遗工坊") != std::string::npos, c.joins) << text;
    EXPECT_EQ(text.find("展开"), std::string::npos) << text;
    ExpectBodyMarkersCut(page, *r);
  }
}

// A news flash of two sentences is a body beside menus and named boxes of
// headlines; the same lines above a list of headlines introduce a list page.
TEST(DetectBody, AShortItemIsTheBodyUnlessThePageIsAList) {
  const std::string flash = "<h1>暴雨蓝色预警</h1><div id=\"content\"><p>市气象台今天上午十时发布暴雨蓝色预警信号。</p>"
                            "<p>预计未来六小时全市有大到暴雨，请注意防范。</p></div>";
  std::string headlines;
  for (int i = 0; i < 12; ++i)
    headlines += "<li><a href=\"/n/" + std::to_string(i) + ".html\">全市今年新建改建农村公路三百公里之第" + std::to_string(i) + "条</a></li>";
  std::string menu = "<div class=\"nav\">";
  for (int i = 0; i < 20; ++i) menu += "<a href=\"/c" + std::to_string(i) + "/\">栏目" + std::to_string(i) + "</a> ";
  menu += "</div>";
  struct Case {
    const char* name;
    std::string html;
    bool found;
  };
  const Case cases[] = {
      {"alone", "<div class=\"top\"><a href=\"/\">首页</a></div>" + flash + "<div class=\"foot\">版权所有</div>", true},
      {"beside a menu and side boxes", menu + "<div class=\"main\">" + flash + "</div><div class=\"side\"><ul>" + headlines +
                                           "</ul></div><div class=\"hot\"><ul>" + headlines + "</ul></div>", true},
      {"above a list", menu + "<div class=\"main\">" + flash + "<ul>" + headlines + "</ul></div>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(c.html);
    const auto r = DetectBody(page);
    ASSERT_EQ(r.has_value(), c.found);
    if (!r) continue;
    EXPECT_EQ(Utf8(r->bodyTextGbk), "市气象台今天上午十时发布暴雨蓝色预警信号。\n预计未来六小时全市有大到暴雨，请注意防范。");
    ExpectBodyMarkersCut(page, *r);
  }
}
