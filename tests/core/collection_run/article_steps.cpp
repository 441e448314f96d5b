// What is done with each article: read in its charset, spun, saved to a
// file, posted.
#include <QStringEncoder>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "CollectionRunSupport.h"
#include "net/Upload.h"

using namespace collectionrun;

// ---------------------------------------------------------------------------
// Encodings

TEST(CollectionRun, Utf8PagesAreConvertedListAndArticle) {
  Site site;
  testsupport::TempDir dir;
  site.Page("/list.html", ListPage({{"/文章.html", "新闻标题"}}));
  site.Fallback(ArticlePage("正文\xFF内容"));  // one byte that is not UTF-8
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->job.folder = dir.path();
  // With SourceIsUtf8 set, both the list page and the article page are read as UTF-8. The title
  // line, the file text and the post are all compared against G of the UTF-8 text, not against the
  // page's raw bytes.
  doc->Rules().set(R::SourceIsUtf8, true);
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  EXPECT_EQ(doc->RawLines(), (std::vector<std::string>{G("新闻标题")}));
  // The file is named from the UTF-8 form of the title, while its contents are compared with G of
  // the body after the bad byte became '?'.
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
  doc->SetItem(G("要闻-- 12 "));
  RunNow(doc);
  // No encoding rule is set, so the title line holds the bytes exactly as the list page served
  // them.
  EXPECT_EQ(doc->RawLines(), (std::vector<std::string>{G("新闻")}));
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody(G("新闻"), G("正文"), "12")}));
}

// ---------------------------------------------------------------------------
// Page encodings: each page read in the charset it gives

namespace {

// Encodes UTF-8 text into the named codec with QStringEncoder and returns the raw bytes. This lets
// a case hold a Big5, GB18030 or GBK page without storing encoded literals.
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
  // Each case pairs how the list page gives its charset with how the article page gives its own.
  // The sources are the Content-Type header, a meta charset, an http-equiv meta, a UTF-8 BOM, or
  // nothing, leaving only the bytes to go by. The two pages of a case never use the same source.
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
    Site site;
    site.Page("/list.html", c.list);
    // PageType sets the Content-Type header the site sends for that path, so "text/html" alone
    // gives no charset.
    site.PageType("/list.html", c.listType);
    site.Page("/a.html", c.article);
    site.PageType("/a.html", c.articleType);
    auto doc = NewDoc(site.Url("/list.html"));
    doc->job.folder = dir.path();
    doc->Rules().set(R::AutoEncoding, true);
    doc->Rules().set(R::SaveAfterCollect, true);
    RunNow(doc);
    // Lines() holds the title in UTF-8, so it matches however the list page was encoded. The saved
    // file is read back through GbkToUtf8, so the traditional characters of a Big5 article must
    // survive the trip to GBK.
    EXPECT_EQ(doc->Lines(), std::vector<std::string>{"简体标题"});
    EXPECT_EQ(GbkToUtf8(testsupport::ReadFile(dir.file("简体标题.txt"))), "繁體內容");
  }
}

TEST(CollectionEncoding, CharactersGbkLacksBecomeQuestionMarksCountedInTheSummary) {
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", "t"}}));
  site.Page("/a.html", ArticlePage("a\xF0\x9F\x98\x80" "b\xE2\x82\xAC" "?"));  // emoji, euro sign, a real '?'
  site.PageType("/a.html", "text/html; charset=utf-8");
  // Both ways of reading the page as UTF-8 must count the characters that GBK cannot hold in the
  // same way.
  for (const bool autoDetect : {true, false}) {
    SCOPED_TRACE(autoDetect);
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(autoDetect ? R::AutoEncoding : R::SourceIsUtf8, true);
    auto progress = std::make_shared<RunProgress>();
    RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
    // GBK has the euro sign (0x80), not the emoji.
    EXPECT_EQ(progress->replaced, 1);
    // The page holds one emoji, one euro sign and a literal '?'. Only the emoji becomes '?', and
    // the '?' that was already there is not counted, so both the counter and the summary text say
    // 1.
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
  // Only SourceIsUtf8 is set. The list page is read as UTF-8 despite its gbk header, so the line
  // reads "标题" in UTF-8.
  doc->Rules().set(R::SourceIsUtf8, true);
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), std::vector<std::string>{"标题"});
}

// ---------------------------------------------------------------------------
// Files and uploads

TEST(CollectionRun, FileHoldsTheBodyInTextModeAndTheFormTheWholeBody) {
  Site site;
  testsupport::TempDir dir;
  // The explicit length of 22 keeps the NUL and "after" in the string: "line1\r\n" (7) + "line2\n"
  // (6) + "end" (3) + NUL (1) + "after" (5).
  const std::string body = std::string("line1\r\nline2\nend\0after", 22);
  site.Page("/list.html", ListPage({{"/a.html", "crlf"}, {"/b.html", "empty"}}));
  site.Page("/a.html", ArticlePage(body));
  site.Page("/b.html", "no markers here");
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->job.folder = dir.path();
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  EXPECT_EQ(testsupport::ReadFile(dir.file("crlf.txt")), "line1\r\r\nline2\r\nend");
  // A page whose markers cut nothing gives no file and no post.
  EXPECT_FALSE(fs::exists(dir.file("empty.txt")));
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{UploadBody("crlf", body, "")}));
  // The empty second article does not end the run early; the last event is still the end event.
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

TEST(CollectionRun, HostileTitlesStayInTheWorkingFolder) {
  Site site;
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "work");
  // These titles use a parent-directory prefix, a slash, characters that are illegal in Windows
  // file names, two GBK double-byte characters whose trail bytes are the ASCII values of '\' and
  // '|', and an image with no text.
  site.Page("/list.html", ListPage({{"/1.html", "../escape"},
                                    {"/2.html", "a/b"},
                                    {"/3.html", "x:y*z?"},
                                    {"/4.html", "\x81\x5C\x81\x7C"},
                                    {"/5.html", "<img src=\"p.gif\">"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "5");
  doc->job.folder = dir.path() / "work";
  doc->Rules().set(R::SaveAfterCollect, true);
  RunNow(doc);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  // The walk covers the whole temp folder, not just "work", so any file written outside "work"
  // would show up in the set. The expected names show '/', ':', '*' and '?' each turned into '_',
  // dots kept, and the GBK pair kept whole.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    names.insert(fs::relative(e.path(), dir.path()).string());
  // A link of only a picture has no text: an empty title.
  EXPECT_EQ(names, (std::set<std::string>{"work", "work/.._escape.txt", "work/a_b.txt",
                                          "work/x_y_z_.txt", "work/乗亅.txt", "work/.txt"}));
  // The title line keeps the title as it was.
  EXPECT_EQ(doc->RawLines().at(1), "a/b");
}

// The job names the folder: the article goes there, never to the process's
// current folder, and what a killed run wrote aside there is cleaned up (the
// database lives elsewhere, so that cleanup is the folder's). A job without a
// folder has nowhere to save: the save error, and nothing written anywhere.
TEST(CollectionRunFolder, ArticlesGoToTheJobsFolderOnly) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string stale = ".moling-new-" + std::to_string(child) + "-0.tmp";
  // A name no other test program writes.
  const std::string title = "job-folder-" + std::to_string(getpid());
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "folder given" : "no folder");
    testsupport::TempDir dir, dbDir;
    const std::string db = dbDir.file("db1.mdb");
    testsupport::MakeDb(db, {});
    testsupport::WriteFile(dir.file(stale), "x");
    Site site;
    site.Page("/list.html", ListPage({{"/a.html", title}}));
    site.Fallback(ArticlePage("body"));
    auto doc = NewDoc(site.Url("/list.html"), "1");
    if (given) doc->job.folder = dir.path();
    doc->Rules().set(R::SaveAfterCollect, true);
    RunNow(doc, db);
    EXPECT_FALSE(fs::exists(fs::current_path() / (title + ".txt")));
    EXPECT_FALSE(fs::exists(dbDir.file(title + ".txt")));
    if (given) {
      EXPECT_EQ(doc->Events().back(), kEndEvent);
      EXPECT_EQ(testsupport::ReadFile(dir.file(title + ".txt")), "body");
      EXPECT_FALSE(fs::exists(dir.file(stale)));
    } else {
      // Without a folder, the only message box is the save error, and the run still finishes.
      EXPECT_EQ(doc->BoxKinds(), std::vector<RunBox>{RunBox::kSaveError});
      EXPECT_FALSE(fs::exists(dir.file(title + ".txt")));
      EXPECT_TRUE(fs::exists(dir.file(stale)));
    }
  }
}

TEST(CollectionRunSteer, LongTitlesAreCutToAFileNameThatFits) {
  testsupport::TempDir dir;
  std::string longTitle;
  for (int i = 0; i < 100; ++i) longTitle += G("长");  // 300 bytes in UTF-8
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", longTitle}, {"/a2.html", "short"}}));
  site.Fallback(ArticlePage("body"));
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->job.folder = dir.path();
  doc->Rules().set(R::SaveAfterCollect, true);
  RunNow(doc);
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  std::string expected;
  for (int i = 0; i < 83; ++i) expected += "长";  // 249 bytes + ".txt"
  expected += ".txt";
  // The file name keeps 83 whole characters, 249 bytes in UTF-8, plus ".txt". An 84th character
  // would make 252 bytes, so the cut falls on a character boundary and never inside one.
  EXPECT_EQ(ArticleFilePath(longTitle).string(), expected);
  EXPECT_EQ(testsupport::ReadFile(dir.file(expected)), "body");
  EXPECT_EQ(testsupport::ReadFile(dir.file("short.txt")), "body");
}

TEST(CollectionRunSteer, NewArticleFilesAreWrittenUnderAnotherNameFirst) {
  testsupport::TempDir dir;
  const fs::path fresh = dir.path() / "new.txt", taken = dir.path() / "taken.txt";
  // A single '\n' is written as "\r\n" in the file.
  ASSERT_TRUE(WriteArticleFile(fresh, "a\nb"));
  EXPECT_EQ(testsupport::ReadFile(fresh.string()), "a\r\nb");
  // Writing to an existing name replaces the whole file: "c" leaves no trace of "a\r\nb".
  ASSERT_TRUE(WriteArticleFile(fresh, "c"));
  EXPECT_EQ(testsupport::ReadFile(fresh.string()), "c");
  // A name taken by a folder: nothing written, nothing left behind.
  fs::create_directory(taken);
  // A folder already holds this name, so the write fails. The listing after it shows that no other
  // file was left in the temp folder.
  EXPECT_FALSE(WriteArticleFile(taken, "x"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "taken.txt"}));
}

namespace {

// Two articles to upload, the first post failing twice before it goes through.
std::shared_ptr<RunRecorder> TwoPostsTheFirstRetried(Site& site) {
  site.Page("/list.html", ListPage({{"/a.html", "t1"}, {"/b.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  // The first two posts the site receives fail. t1's upload therefore goes out three times, and
  // each failed attempt adds an "异常3" line before "t1" ends the retries.
  site.FailUploads(2);
  auto doc = NewDoc(site.Url("/list.html"), "2");
  doc->Rules().set(R::UploadAfterCollect, true);
  return doc;
}

}  // namespace

TEST(CollectionRun, UploadRetriesWithTheCategoryAndAddressOfTheStart) {
  Site site;
  auto doc = TwoPostsTheFirstRetried(site);
  doc->SetAddress(site.Url("/up1"));
  doc->SetItem(G("要闻--12"));
  // The job is the run's own: what is set up after the start is for the next run.
  doc->OnEvent([&site](RunRecorder& d, const std::string& e) {
    // The change comes when t1's title line is reported, after the run has begun. All four posts,
    // t2's included, still use /up1 and category 12.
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
  // No event starts with "M ", so the failed posts that were retried raise no message box.
  for (const auto& e : doc->Events()) EXPECT_NE(e.rfind("M ", 0), 0u) << e;
}

// 接口 and the category as the window shows them: a change mid-run counts
// from the next post not yet prepared; the retries of a post keep its own.
TEST(CollectionRun, ATargetChangedMidRunCountsFromTheNextPost) {
  Site site;
  auto doc = TwoPostsTheFirstRetried(site);
  // The shared PostTarget is what each post reads its address and category from, unlike SetAddress
  // and SetItem, which the run copies at its start.
  auto target = std::make_shared<PostTarget>(site.Url("/up1"), G("要闻--12"));
  doc->job.postTarget = target;
  doc->OnEvent([&site, target](RunRecorder&, const std::string& e) {
    // The target changes on the first failed attempt, during t1's retries. Those retries keep /up1
    // and 12, while t2, prepared afterwards, uses /up2 and 34.
    if (e == "L 异常3") target->Set(site.Url("/up2"), G("国内--34"));
  });
  RunNow(doc);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1", "异常3", "异常3", "t2"}));
  const std::string first = UploadBody("t1", "b", "12");
  EXPECT_EQ(site.Posts(), (std::vector<std::string>{first, first, first, UploadBody("t2", "b", "34")}));
  EXPECT_EQ(site.PostTargets(), (std::vector<std::string>{"/up1", "/up1", "/up1", "/up2"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}

// ---------------------------------------------------------------------------
// Spinning after collection

TEST(CollectionRun, SpunTitleAndBodyInLineFileAndForm) {
  testsupport::TempDir dir;
  const std::string db = dir.file("db1.mdb");
  // The word table maps each first word to the second, so "你好世界" is spun to "您好天下" and "正文:你好" to
  // "内容:您好".
  testsupport::MakeDb(db, {{"你好", "您好"}, {"世界", "天下"}, {"正文", "内容"}});
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", G("你好世界")}}));
  site.Fallback(ArticlePage(G("正文:你好")));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->job.folder = dir.path();
  doc->Rules().set(R::SpinAfterCollect, true);
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc, db);
  // The spun title is the one shown in the title line, used as the file name and posted. The file
  // and the post carry the spun body.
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
  // InsertKeywords is set without SpinAfterCollect, so the title keeps "你好" even though the table
  // would turn it into "您好".
  doc->Rules().set(R::InsertKeywords, true);
  RunNow(doc, db);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"你好"}));
}
