// The collection history: skipping what was collected, retrying uploads,
// nothing lost and nothing passed off.
#include <thread>

#include "CollectionRunSupport.h"

using namespace collectionrun;

// ---------------------------------------------------------------------------
// Skipping what was collected, retrying uploads

TEST(CollectionHistory, ASecondRunWithSkipOnFetchesAndPostsOnlyTheNewArticle) {
  HistorySite h;
  h.Run(h.Doc(true));
  ASSERT_EQ(h.Articles(), 2);
  ASSERT_EQ(h.site.Posts().size(), 2u);

  // A new article at the top of the list.
  h.site.Page("/list.html", ListPage({{"/a3.html", "three"}, {"/a1.html", "one"}, {"/a2.html", "two"}}));
  auto doc = h.Doc(true);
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
  EXPECT_EQ(history.Count(), 3);
  EXPECT_EQ(history.State(h.site.Url("/a3.html")), HistoryState::kUploaded);
}

TEST(CollectionHistory, AFailedUploadIsTriedAgainByTheNextRunOnly) {
  HistorySite h;
  h.site.FailUploads(11);  // the first article's upload fails for good
  auto first = h.Doc(true);
  h.Run(first);
  // The second page may have come ahead; the run ended before listing it.
  std::vector<std::string> want = {"one"};
  want.insert(want.end(), 11, "异常3");
  EXPECT_EQ(first->Lines(), want);
  History history(h.db);
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kCollected);
  EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kNew);

  auto second = h.Doc(true);
  h.Run(second);
  // a1 fetched and posted again, then a2 for the first time.
  EXPECT_EQ(second->Lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(h.site.Posts().size(), 13u);
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kUploaded);
  EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kUploaded);
  const long articles = h.Articles();

  const auto third = h.Run(h.Doc(true));
  EXPECT_EQ(h.Articles(), articles);
  EXPECT_EQ(h.site.Posts().size(), 13u);
  EXPECT_EQ(third->skipped, 2);
}

TEST(CollectionHistory, WithoutUploadingAKnownArticleIsSkippedThoughNeverUploaded) {
  HistorySite h;
  for (int run = 0; run < 2; ++run) {
    auto doc = h.Doc(true);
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
  EXPECT_EQ(h.site.Posts().size(), 4u);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(progress->skipped, 0);
  EXPECT_EQ(GbkToUtf8(progress->Text()).find("跳过"), std::string::npos);
  History history(h.db);
  EXPECT_EQ(history.Count(), 2);
  EXPECT_EQ(history.State(h.site.Url("/a2.html")), HistoryState::kUploaded);
}

TEST(CollectionHistory, SavedFileNamesAreRecorded) {
  HistorySite h;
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
  EXPECT_EQ(rows[0].fileName, G("标题_一.txt"));
  EXPECT_TRUE(rows[0].uploadedAt.empty());
}

TEST(CollectionHistory, SkipOnWithoutADatabaseSaysSoAndFetchesNothing) {
  HistorySite h;
  auto doc = h.Doc(true);
  auto progress = std::make_shared<RunProgress>();
  RunNow(doc, h.dir.file("missing.mdb"), &kNeverStop, "", progress);
  EXPECT_TRUE(h.site.Gets().empty());
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_EQ(doc->Messages()[0].rfind("采集记录无法读写\n", 0), 0u) << doc->Messages()[0];
  EXPECT_EQ(doc->Outcome(), RunOutcome::kNotStarted);
  EXPECT_FALSE(fs::exists(h.dir.file("missing.mdb")));
  // Skip off: the run goes on as ever and keeps no record.
  auto plain = h.Doc(false);
  RunNow(plain, h.dir.file("missing.mdb"));
  EXPECT_EQ(plain->Lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(fs::exists(h.dir.file("missing.mdb")));
}

// ---------------------------------------------------------------------------
// Nothing lost, nothing passed off: empty bodies, same titles, posts in doubt

TEST(CollectionHistory, AnArticleWithoutABodyIsNotSavedPostedOrRecorded) {
  // The markers cut nothing; detection finds no clear body.
  for (const bool detect : {false, true}) {
    HistorySite h;
    h.site.Page("/a1.html", detect ? "<html><body><ul><li><a href=\"/x\">x</a></li></ul></body></html>"
                                   : ArticlePage(" \r\n\t "));
    auto doc = h.Doc(true);
    doc->Rules().set(R::SaveAfterCollect, true);
    if (detect) {
      doc->Rules().set(R::BodyStart, "");
      doc->Rules().set(R::BodyEnd, "");
      h.site.Page("/a2.html", Fixture("articles/01_portal_gbk.html"));
    }
    const auto progress = h.Run(doc);
    EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"one", "two"})) << detect;
    ASSERT_EQ(h.site.Posts().size(), 1u) << detect;
    EXPECT_EQ(h.site.Posts()[0].substr(0, 7), "bt=two&") << detect;
    EXPECT_FALSE(fs::exists(h.dir.path() / "one.txt")) << detect;
    EXPECT_TRUE(fs::exists(h.dir.path() / "two.txt")) << detect;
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
  EXPECT_EQ(testsupport::ReadFile(h.dir.file("same.txt")), "first");
  EXPECT_EQ(testsupport::ReadFile(h.dir.file("same (2).txt")), "second");
  EXPECT_EQ(testsupport::ReadFile(h.dir.file("same (3).txt")), "third");
  // A rerun replaces each article's own file, and makes no new ones.
  h.site.Page("/a2.html", ArticlePage("second, changed"));
  run();
  EXPECT_EQ(testsupport::ReadFile(h.dir.file("same.txt")), "first");
  EXPECT_EQ(testsupport::ReadFile(h.dir.file("same (2).txt")), "second, changed");
  EXPECT_EQ(testsupport::ReadFile(h.dir.file("same (3).txt")), "third");
  EXPECT_FALSE(fs::exists(h.dir.file("same (4).txt")));
  std::vector<std::string> files;
  History(h.db).ForEach("", [&](const HistoryEntry& e) { files.push_back(e.fileName); });
  EXPECT_EQ(files, (std::vector<std::string>{"same.txt", "same (2).txt", "same (3).txt"}));
  // The number survives a title cut to the longest file name.
  const std::string longTitle(300, 'x');
  EXPECT_EQ(ArticleFilePath(longTitle, 12).string(), std::string(kMaxFileNameBytes - 9, 'x') + " (12).txt");
}

TEST(CollectionHistory, AFailedSaveCountsAsFailedNotCollected) {
  HistorySite h;
  fs::create_directory(h.dir.path() / "two.txt");
  auto doc = h.Doc(false);
  doc->Rules().set(R::SaveAfterCollect, true);
  const auto progress = h.Run(doc);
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
    history.RecordPosting(h.site.Url("/a1.html"));
  }
  const auto progress = h.Run(h.Doc(true));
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
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kCollected);

  testsupport::LocalServer slow(std::make_unique<httplib::Server>());
  slow.svr().Post("/up", [](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r.set_content("ok", "text/plain");
  });
  slow.Start();
  auto again = h.Doc(true);
  again->SetAddress(slow.Url("/up"));
  RunNow(again, h.db, &kNeverStop, "", nullptr, nullptr, /*timeLimitMs=*/100);
  // Timed out after sending: it may have arrived.
  EXPECT_EQ(history.State(h.site.Url("/a1.html")), HistoryState::kPosting);
  slow.Stop();
}
