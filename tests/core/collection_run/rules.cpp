// What a run reads from its rules: the amount, numbers as typed, the list
// region and its links, detection where the markers are empty.
#include "CollectionRunSupport.h"
#include "collect/NumberFields.h"
#include "collect/RulePlan.h"
#include "net/LinkResolution.h"
#include "net/Upload.h"

using namespace collectionrun;

// ---------------------------------------------------------------------------
// The link loop and the stages

TEST(CollectionRun, StagesTitlesAndEndAtCollectCount) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", G("第一篇")}, {"/a2.html", G("第二篇")},
                                    {"/a3.html", G("第三篇")}}));
  site.Fallback(ArticlePage("body"));
  auto doc = NewDoc(site.Url("/list.html"), "2");
  RunNow(doc);

  const std::vector<std::string> expected = {
      Stage(0), Stage(1), Stage(2), Stage(3), Stage(4),
      Stage(5), Stage(6), "L 第一篇", Stage(7), Stage(8),
      Stage(5), Stage(6), "L 第二篇", Stage(7), Stage(8),
      kEndEvent};
  EXPECT_EQ(doc->Events(), expected);
  EXPECT_EQ(doc->Outcome(), RunOutcome::kFinished);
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
  for (const auto& c : cases) {
    auto doc = NewDoc(site.Url("/list.html"), c.count);
    RunNow(doc);
    EXPECT_EQ(doc->Lines().size(), static_cast<size_t>(c.articles)) << c.count;
    const auto ev = doc->Events();
    EXPECT_EQ(ev.back(), c.ended ? kEndEvent : (c.articles ? Stage(8) : Stage(4))) << c.count;
  }
  // Every case fetched the list page exactly once.
  size_t lists = 0;
  for (const auto& g : site.Gets()) lists += g == "/list.html";
  EXPECT_EQ(lists, std::size(cases));
}

TEST(CollectionRun, CollectCountChangedDuringTheRunCountsFromTheNextCheck) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}, {"/a3.html", "t3"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "9");
  doc->OnEvent([](RunRecorder& d, const std::string& e) {
    if (e == "L t1") d.Rules().set(R::CollectCount, "1");
  });
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

// ---------------------------------------------------------------------------
// Numbers as typed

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
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------
// Links

TEST(CollectionRun, RelativeLinksResolveAgainstTheListPage) {
  Site site;
  const std::string h = site.Host();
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
  EXPECT_EQ(SortedGets(site), (std::vector<std::string>{"/dir/sub/list.html", "/c.html", "/d/d.html", "/dir/b.html",
                                            "/dir/sub/a.html", "/dir/sub/f%20g.html", "/dir/sub/g.html",
                                            "/dir/sub/list.html?page=2", "/e.html?x=1"}));
  EXPECT_EQ(doc->Lines().size(), 8u);
}

// One way to make a typed address whole, and one check of its host, for the
// window and the command line alike.
TEST(CollectionRun, TypedAddressesAndTheirHosts) {
  struct Case {
    const char* typed;
    const char* whole;
    bool usable;
  } cases[] = {
      {"127.0.0.1:8080/list.html", "http://127.0.0.1:8080/list.html", true},
      {"example.com/news", "http://example.com/news", true},
      {"https://Example.COM/a", "https://Example.COM/a", true},
      {"HTTP://a.cn/", "http://HTTP://a.cn/", false},
      {"http://localhost:3000/", "http://localhost:3000/", true},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", true},
      {"http://user:pw@news.example.cn/?p=1", "http://user:pw@news.example.cn/?p=1", true},
      {"http://新闻.中国/列表", "http://新闻.中国/列表", true},
      {"http://page{i}.example.com/", "http://page{i}.example.com/", true},
      {"1", "http://1", false},
      {"intranet/list.html", "http://intranet/list.html", false},
      {"http://10.0.0/x", "http://10.0.0/x", false},
      {"http://300.1.1.1/", "http://300.1.1.1/", false},
      {"http://example..com/", "http://example..com/", false},
      {"http://example.com:80x/", "http://example.com:80x/", false},
      {"http://exa mple.com/", "http://exa mple.com/", false},
      {"http:///list.html", "http:///list.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string whole = WithScheme(c.typed);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(UsableHost(whole), c.usable);
    EXPECT_EQ(SourceAddressProblem(whole).empty(), c.usable);
  }
  std::string host;
  EXPECT_FALSE(UsableHost("http://1/", &host));
  EXPECT_EQ(host, "1");
  EXPECT_EQ(SourceAddressProblem("http://1/"), "采集地址不对: 主机\"1\"不是域名, localhost 或 IP 地址");
  // A run does not start with such an address.
  CollectionRules rules;
  rules.set(R::SourceUrl, "http://1/list.html");
  EXPECT_EQ(CheckStart(rules, ""), StartResult::AddressBad);
}

TEST(CollectionRun, ResolveLinkTable) {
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
  for (const auto& c : cases) EXPECT_EQ(ResolveLink(base, c.link), c.url) << c.link;

  // Non-ASCII bytes: as they stand, or as UTF-8 when the page was UTF-8.
  EXPECT_EQ(ResolveLink(base, G("中.html")), "http://h.example/a/b/%D6%D0.html");
  EXPECT_EQ(ResolveLink(base, G("中.html"), true), "http://h.example/a/b/%E4%B8%AD.html");
  // A list address without scheme and host leaves nothing to resolve against.
  EXPECT_EQ(ResolveLink("list.html", "a.html"), "a.html");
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
      // it stay out.
      {"<a href=\"/x.html\" target=\"_blank\">T</a>", {"/x.html"}, {"T"}},
      {"<a class=\"t\" href=\"list.php?id=1&amp;page=2\" target=\"_blank\">T</a>", {"/list.php?id=1&page=2"}, {"T"}},
      // Upper-case tags are not found.
      {"<A HREF=\"/x.html\">T</A>", {}, {}},
      // The title is the link's text as a reader sees it: tags inside go;
      // the anchor starts at "<abbr" when it comes first, and both the link
      // and the title are those of the <a> tag after it.
      {"<a href=\"/y.html\"><b>B</b></a>", {"/y.html"}, {"B"}},
      {"<abbr title=\"x\">q</abbr><a href=\"/z.html\">Z</a>", {"/z.html"}, {"Z"}},
      // Single quotes are read too, for the address and the title.
      {"<a href='/q.html'>Q</a>", {"/q.html"}, {"Q"}},
  };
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
  for (const auto& [tag, want] : cases) {
    std::string href;
    EXPECT_TRUE(AnchorHref(tag, href)) << tag;
    EXPECT_EQ(href, want) << tag;
  }
  std::string href;
  EXPECT_FALSE(AnchorHref("<a name=\"top\">x", href));
  EXPECT_FALSE(AnchorHref("<abbr href=\"/x\">", href));

  // Every address the plain rule already cut clean comes out the same.
  const char* clean[] = {"/a/1.html", "a.html", "http://h.example/x?y=1&z=2", "/a>b.html",
                         "/it's.html", "?page=2", "", "/a b.html", "\xD6\xD0.html", "/q=1&amp"};
  for (const char* link : clean) {
    const std::string anchor = std::string("<a href=\"") + link + "\">T</a>";
    const AnchorLink a = ReadAnchor(anchor);
    EXPECT_EQ(a.link, link) << anchor;
    EXPECT_EQ(a.title, "T") << anchor;
  }
}

// The title is the link's text as a reader sees it; where the plain cut was
// already clean text it stays the same.
TEST(CollectionRun, AnchorTitleAsAReaderSeesIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a href=\"/a.html\">" + G("标题") + "</a>", G("标题")},
      {"<a href='/a.html' target='_blank'>" + G("标题") + "</a>", G("标题")},
      {"<a href=/a.html title=\"x>y\">T</a>", "T"},
      {"<a href=\"/a.html\">A &amp; B &lt;C&gt; &quot;D&quot;</a>", "A & B <C> \"D\""},
      {"<a href=\"/a.html\">&#20013;&#x6587;&nbsp;&#8212;</a>", G("中文 —")},
      // A character GBK lacks stays as the reference it was written as.
      {"<a href=\"/a.html\">x&#128512;y &bogus; z</a>", "x&#128512;y &bogus; z"},
      {"<a href=\"/a.html\">\n\t  " + G("第一") + "\r\n  <b>" + G("第二") + "</b>\t</a>", G("第一 第二")},
      {"<a href=\"/a.html\"><span class=\"t\">T</span><!-- c --><img src=\"i.png\"></a>", "T"},
      {"<A HREF=\"/a.html\">T</A>", "T"},
      {"<a href=\"/a.html\">1 < 2</a>", "1 < 2"},
  };
  for (const auto& [anchor, want] : cases) {
    const AnchorLink a = ReadAnchor(anchor);
    EXPECT_EQ(GbkToUtf8(a.title), GbkToUtf8(want)) << GbkToUtf8(anchor);
    EXPECT_EQ(a.link, "/a.html") << GbkToUtf8(anchor);
  }
}

// A body the markers cut with no text in it is no body: not saved, not
// posted, counted as 未找到正文.
TEST(CollectionRun, ABodyOfOnlyTagsAndBlanksIsNoBody) {
  testsupport::TempDir dir;
  Site site;
  site.Page("/list.html", ListPage({{"/e1.html", "e1"}, {"/e2.html", "e2"}, {"/ok.html", "ok"}}));
  site.Page("/e1.html", ArticlePage("<p></p>\r\n  <br/>&nbsp;"));
  site.Page("/e2.html", ArticlePage("<p><img src=\"x.png\"></p><script>var a;</script>"));
  site.Page("/ok.html", ArticlePage("<p>text</p>"));
  auto doc = NewDoc(site.Url("/list.html"), "3");
  doc->job.folder = dir.path();
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  EXPECT_EQ(site.PostCount(), 1u);
  EXPECT_TRUE(fs::exists(dir.file("ok.txt")));
  EXPECT_FALSE(fs::exists(dir.file("e1.txt")));
  EXPECT_FALSE(fs::exists(dir.file("e2.txt")));
  EXPECT_NE(GbkToUtf8(doc->Summary()).find("未找到正文2篇"), std::string::npos) << GbkToUtf8(doc->Summary());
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
  for (const auto& c : cases) EXPECT_EQ(CutListRegion(c.page, c.start, c.end), c.region) << c.page;
}

TEST(CollectionRun, MissingTitleEndFetchesNoArticleAndSaysSo) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}}));
  auto doc = NewDoc(site.Url("/list.html"));
  doc->Rules().set(R::TitleEnd, "</ol>");
  RunNow(doc);
  EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html"}));
  EXPECT_EQ(doc->Events(),
            (std::vector<std::string>{Stage(0), Stage(1), Stage(2), Stage(3), Stage(4),
                                      "M 提示|列表页上没有找到文章链接", kEndEvent}));
  EXPECT_EQ(doc->Outcome(), RunOutcome::kNoLinks);
}

// ---------------------------------------------------------------------------
// Detection in place of empty markers ("自动识别列表", "自动识别正文")

TEST(CollectionRunDetection, RulesWithoutMarkersCollectTheListedTitlesAndTheirBodies) {
  // A forum list whose rows hold an author link beside the thread link, and
  // three article pages with navigation, side boxes and footers.
  Site site;
  testsupport::TempDir dir;
  site.Page("/bbs/forum.html", Fixture("lists/03_forum_gbk.html"));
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
  doc->job.folder = dir.path();
  R& r = doc->Rules();
  r.set(R::SourceUrl, site.Url("/bbs/forum.html"));
  r.set(R::CollectCount, "3");
  r.set(R::SaveAfterCollect, true);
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
    EXPECT_LT(file.size(), Fixture(std::string("articles/") + articles[i] + ".html").size() * 3 / 4);
  }
}

TEST(CollectionRunDetection, MarkersGivenAlwaysWin) {
  // The same run with the choices on and off: markers cut as they always did.
  for (bool choice : {true, false}) {
    Site site;
    testsupport::TempDir dir;
    site.Page("/list.html", ListPage({{"/a.html", "one"}, {"/b.html", "two"}}));
    site.Fallback(ArticlePage("body<p>x</p>"));
    auto doc = NewDoc(site.Url("/list.html"), "2");
    doc->job.folder = dir.path();
    doc->Rules().set(R::AutoList, choice);
    doc->Rules().set(R::AutoBody, choice);
    doc->Rules().set(R::SaveAfterCollect, true);
    doc->Rules().set(R::UploadAfterCollect, true);
    doc->SetAddress(site.Url("/up"));
    RunNow(doc);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"one", "two"})) << choice;
    EXPECT_EQ(testsupport::ReadFile(dir.file("one.txt")), "body<p>x</p>") << choice;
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
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"nav"}));
}

TEST(CollectionRunDetection, NoClearListOrBodyCollectsNothingGuessed) {
  Site site;
  testsupport::TempDir dir;
  // A page of one short line: neither a list nor a body.
  site.Page("/list.html", "<html><body><p>nothing here</p></body></html>");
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
  doc2->job.folder = dir.path();
  doc2->Rules().set(R::SourceUrl, site2.Url("/list.html"));
  doc2->Rules().set(R::CollectCount, "1");
  doc2->Rules().set(R::SaveAfterCollect, true);
  RunNow(doc2);
  const std::vector<std::string> gold = GoldLines("lists/01_ul_gbk.links.txt");
  const std::string title = gold.front().substr(0, gold.front().find('\t'));
  EXPECT_EQ(doc2->Lines(), (std::vector<std::string>{title}));
  EXPECT_FALSE(fs::exists(dir.path() / fs::u8path(title + ".txt")));
}
