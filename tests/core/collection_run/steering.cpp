// Starting a run on its own thread, stopping it, its counts, closing the
// window or the program under it.
#include <unistd.h>

#include <thread>

#include "CollectionRunSupport.h"
#include "runtime/Workers.h"

using namespace collectionrun;

// ---------------------------------------------------------------------------
// Starting, closing the window, closing the program (worker threads)

TEST(CollectionRunStart, RefusesRulesWithoutAUsableAddress) {
  struct Case {
    const char* url;
    bool crawl;
  } cases[] = {{"", false},           {"http://", false},           {"https://", false},
               {"http://", true},     {"http://x/list.html", true}, {"http://x/list_{I}.html", true}};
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
  // Any address with a reachable host is accepted (the page start that is
  // no number stops this one before its first request).
  auto odd = NewDoc("http://x.example", "1");
  odd->Rules().set(R::PageStart, "none");
  for (const auto& doc : {crawl, plain, odd})
    ASSERT_EQ(Start(doc), StartResult::Started);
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
  site.Page("/list.html", ListPage({{"/a.html", "t1"}, {"/b.html", "t2"}, {"/c.html", "t3"}}));
  site.Fallback(ArticlePage("b"));

  // Closed right after the first title line: no file, no upload, no more requests.
  auto doc = NewDoc(site.Url("/list.html"));
  doc->job.folder = dir.path();
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  doc->OnEvent([](RunRecorder& d, const std::string& e) {
    if (e == "L t1") d.Close();
  });
  ASSERT_EQ(Start(doc), StartResult::Started);
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(doc->Events().back(), "L t1");
  EXPECT_EQ(doc->Outcome(), RunOutcome::kAbandoned);
  EXPECT_FALSE(fs::exists(dir.file("t1.txt")));
  EXPECT_TRUE(site.Posts().empty());
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));

  // Closed while the article page in turn is on its way (the next one,
  // asked for ahead, closes it once the run waits for that page): the run
  // stops when the page comes.
  auto doc2 = NewDoc(site.Url("/list.html"));
  std::atomic<bool> closed{false};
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
  EXPECT_EQ(doc2->Events().back(), Stage(5));
}

TEST(CollectionRunStart, ProgramClosingCutsTheRequestUnderWay) {
  std::atomic<bool> stopping{false};
  std::atomic<bool> released{false};
  Site site;
  site.Page("/list.html", ListPage({{"/slow.html", "t1"}}));
  site.OnRequest([&](const std::string& target) {
    if (target != "/slow.html") return;
    stopping = true;
    // Holds the answer back until the run has given up on it.
    for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto doc = NewDoc(site.Url("/list.html"));
  std::thread worker([&] { RunNow(doc, "no-such-db.mdb", &stopping); });
  worker.join();
  released = true;
  EXPECT_TRUE(doc->Lines().empty());
  EXPECT_EQ(doc->Events().back(), Stage(5));
}

// ---------------------------------------------------------------------------
// Steering a run: stop, counts, start checks

TEST(CollectionRunSteer, StopBetweenArticlesEndsBeforeTheNextRequest) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"));
  auto progress = std::make_shared<RunProgress>();
  doc->OnEvent([progress](RunRecorder&, const std::string& e) {
    if (e == "L t1") progress->RequestStop();
  });
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", progress);
  EXPECT_EQ(doc->Events().back(), "S 已停止");
  // The second page may have been asked for ahead; it is not listed.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_FALSE(progress->Running());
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
  EXPECT_EQ(progress->failed, 3);
  EXPECT_EQ(GbkToUtf8(progress->Text()), "共1页 采集3篇 上传3篇 失败3次 到: " + site.Url("/list.html"));
}

TEST(CollectionRunSteer, StartChecksOneRunPerDocumentAndTheUploadAddress) {
  Site site;
  std::atomic<bool> released{false};
  site.Page("/list.html", ListPage({{"/slow.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  site.OnRequest([&](const std::string& target) {
    if (target == "/slow.html")
      for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  for (const char* address : {"", "/up", "up.php", "127.0.0.1/up", "http://"}) {
    auto doc = NewDoc(site.Url("/list.html"));
    doc->Rules().set(R::UploadAfterCollect, true);
    auto progress = std::make_shared<RunProgress>();
    EXPECT_EQ((doc->SetAddress(address), Start(doc, progress)), StartResult::InterfaceMissing) << address;
    EXPECT_FALSE(progress->Running());
  }
  EXPECT_TRUE(site.Gets().empty());

  auto doc = NewDoc(site.Url("/list.html"), "1");
  auto progress = std::make_shared<RunProgress>();
  ASSERT_EQ((doc->SetAddress(""), Start(doc, progress)), StartResult::Started);
  EXPECT_EQ((doc->SetAddress(""), Start(doc, progress)), StartResult::AlreadyRunning);
  released = true;
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(site.Gets(), (std::vector<std::string>{"/list.html", "/slow.html"}));
  // Ended: the document takes a new run.
  EXPECT_EQ((doc->SetAddress(""), Start(doc, progress)), StartResult::Started);
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
}

// Another program collecting in the folder (moling-cli collect holds its
// lock): the window's run does not start and says who holds it. Runs of this
// program in one folder go side by side.
TEST(CollectionRunSteer, AFolderAnotherProgramCollectsInIsNotCollectedInAgain) {
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  testsupport::TempDir folder;
  auto startIn = [&](const std::shared_ptr<RunRecorder>& doc, std::shared_ptr<RunProgress> progress,
                     std::string* taken = nullptr) {
    const auto run = doc->NewRun();
    run->Job.dbPath = folder.file("db1.mdb");
    run->Progress = std::move(progress);
    const StartResult r = StartCollection(run);
    if (taken) *taken = run->FolderTaken;
    return r;
  };
  {
    // flock locks of two open files exclude each other as two processes do.
    FolderLock other(folder.path().string());
    ASSERT_EQ(other.TryLock(), FolderLock::Result::kLocked);
    auto doc = NewDoc(site.Url("/list.html"), "1");
    std::string taken;
    EXPECT_EQ(startIn(doc, std::make_shared<RunProgress>(), &taken), StartResult::FolderTaken);
    EXPECT_NE(taken.find("进程 " + std::to_string(getpid())), std::string::npos) << taken;
    EXPECT_TRUE(site.Gets().empty());
  }
  // Two documents of this program, then the folder is free again for others.
  auto one = NewDoc(site.Url("/list.html"), "1"), two = NewDoc(site.Url("/list.html"), "1");
  ASSERT_EQ(startIn(one, std::make_shared<RunProgress>()), StartResult::Started);
  ASSERT_EQ(startIn(two, std::make_shared<RunProgress>()), StartResult::Started);
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(one->Lines(), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(two->Lines(), (std::vector<std::string>{"t1"}));
  FolderLock after(folder.path().string());
  EXPECT_EQ(after.TryLock(), FolderLock::Result::kLocked);
}
