// When the site, the receiver or the disk fails: the retry rule, the box and
// the cause it names, a run that stops before its first request.
#include <thread>

#include "CollectionRunSupport.h"
#include "SelfSigned.h"

using namespace collectionrun;

// ---------------------------------------------------------------------------
// The request retry rule

TEST(CollectionRun, ListPageThatNeverAnswers) {
  std::string dead;
  {
    // The site is created and destroyed inside this block, which leaves an address where nothing
    // listens.
    Site gone;
    dead = gone.Url("/list.html");
  }  // stopped: nothing listens there any more
  auto doc = NewDoc(dead);
  RunNow(doc);
  std::vector<std::string> expected = {Stage(0), Stage(1), Stage(2)};
  // The list page is tried eleven times, with a failure event each time, then come the network box
  // and the end event.
  for (const auto& e : Repeat("L 异常1", 11)) expected.push_back(e);
  expected.push_back(kNetworkBox);
  expected.push_back(kEndEvent);
  EXPECT_EQ(doc->Events(), expected);
  EXPECT_EQ(doc->Outcome(), RunOutcome::kNetworkGaveUp);
}

TEST(CollectionRun, ArticleThatFailsThreeTimesThenAnswers) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/a2.html", "t2"}}));
  site.Fallback(ArticlePage("b"));
  // The first three requests for /a1.html fail and the fourth answers.
  site.FailFirst("/a1.html", 3);
  auto doc = NewDoc(site.Url("/list.html"), "2");
  RunNow(doc);
  // Each failed attempt adds a failure line ahead of the title; t1 and t2 follow.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"异常2", "异常2", "异常2", "t1", "t2"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
  // One list request, four for /a1.html and one for /a2.html.
  EXPECT_EQ(site.Gets().size(), 1u + 4u + 1u);
}

TEST(CollectionRun, ArticleThatNeverAnswersEndsTheRunAfterEarlierArticles) {
  Site site;
  site.Page("/list.html", ListPage({{"/a1.html", "t1"}, {"/down.html", "t2"}, {"/a3.html", "t3"}}));
  site.Page("/a1.html", ArticlePage("b"));
  site.Page("/a3.html", ArticlePage("b"));
  // /down.html always answers 503, so the run gives up there and /a3.html is never listed.
  site.Status("/down.html", 503);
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

TEST(CollectionRunSteer, RetriesBackOffAndAStopEndsTheWait) {
  Site site;
  site.Status("/list.html", 503);
  auto doc = NewDoc(site.Url("/list.html"));
  std::vector<std::chrono::milliseconds> waits;
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", nullptr, &waits);
  using ms = std::chrono::milliseconds;
  // The first wait is 500 ms and doubles up to a cap of 4000 ms; ten waits lie between eleven
  // attempts.
  EXPECT_EQ(waits, (std::vector<ms>{ms(500), ms(1000), ms(2000), ms(4000), ms(4000), ms(4000), ms(4000),
                                    ms(4000), ms(4000), ms(4000)}));

  // A real wait of an hour, ended by "停止采集".
  auto progress = std::make_shared<RunProgress>();
  progress->TryBegin();
  auto doc2 = NewDoc(site.Url("/list.html"));
  // The stop is requested at the first failure event, before the hour-long wait begins.
  doc2->OnEvent([progress](RunRecorder&, const std::string& e) {
    if (e == "L 异常1") progress->RequestStop();
  });
  // The run is built by hand so its first retry wait can be set to an hour; the test only finishes
  // in time if the stop cuts that wait short.
  const auto run = doc2->NewRun();
  run->Job.dbPath = "no-such-db.mdb";
  run->Stopping = &kNeverStop;
  run->Progress = progress;
  run->Job.retry.firstWait = std::chrono::hours(1);
  run->Execute();
  EXPECT_EQ(doc2->Lines(), (std::vector<std::string>{"异常1"}));
  EXPECT_EQ(doc2->Events().back(), "S 已停止");
  EXPECT_EQ(doc2->Outcome(), RunOutcome::kStopped);
}

TEST(CollectionRunSteer, ARequestThatNeverFinishesFailsAtTheTimeLimit) {
  // The article drips a byte every 50 ms for ever (until the test ends).
  auto svr = std::make_unique<httplib::Server>();
  std::atomic<bool> done{false};
  // The chunked provider writes one byte every 50 ms until done is set, so the response never
  // completes.
  svr->Get("/drip.html", [&done](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("text/html", [&done](size_t, httplib::DataSink& sink) {
      // Returning false ends the stream, which lets the server stop at the end of the test.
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
  // The 300 ms limit ends each attempt, so the article fails eleven times and the single message
  // names the timeout as its cause.
  RunNow(doc, "no-such-db.mdb", &kNeverStop, "", nullptr, nullptr, /*timeLimitMs=*/300);
  // Set before the assertions so the provider stops writing.
  done = true;
  EXPECT_EQ(doc->Lines(), Repeat("异常2", 11));
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_NE(doc->Messages()[0].find("原因: 超时"), std::string::npos) << doc->Messages()[0];
  server.Stop();
}

// ---------------------------------------------------------------------------
// Boxes and their causes

TEST(CollectionRunSteer, TheNetworkBoxSaysWhyOnItsSecondLine) {
  std::string refusedUrl;
  {
    Site gone;
    refusedUrl = gone.Url("/list.html");
  }
  Site site;
  // Each status is served on its own path; the 302 cause states that the redirect is not followed.
  site.Status("/s404.html", 404);
  site.Status("/s500.html", 500);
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
    // rfind at position 0 checks that the message begins with its first line followed by the
    // cause; the address appears later in the message.
    EXPECT_EQ(m.rfind("请查询网络是否畅通\n" + c.cause, 0), 0u) << m;
    EXPECT_NE(m.find("地址: " + c.url), std::string::npos) << m;
  }
  // An upload without an address.
  site.Page("/list.html", ListPage({{"/a.html", "t1"}}));
  site.Fallback(ArticlePage("b"));
  // Upload is on but no address is set, so the cause names the address.
  auto doc = NewDoc(site.Url("/list.html"), "1");
  doc->Rules().set(R::UploadAfterCollect, true);
  RunNow(doc);
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_NE(doc->Messages()[0].find("原因: 地址为空或不完整"), std::string::npos) << doc->Messages()[0];
}

TEST(CollectionRunSteer, UntrustedCertificateIsNamed) {
  testsupport::SelfSigned cert;
  Site site(std::make_unique<httplib::SSLServer>(cert.cert, cert.key), true);
  site.Page("/list.html", ListPage({{"/a.html", "t1"}}));
  auto doc = NewDoc(site.Url("/list.html"));
  RunNow(doc);  // no CA file: the self-signed certificate is not trusted
  ASSERT_EQ(doc->Messages().size(), 1u);
  EXPECT_NE(doc->Messages()[0].find("原因: 证书不可信"), std::string::npos) << doc->Messages()[0];
}

TEST(CollectionRun, EmptyOrRelativeAddressIsAFailedUpload) {
  // None of these is an absolute address: empty, a path, a bare file name, and a host without a
  // scheme.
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
    // The article is collected, then its upload is tried eleven times and fails each time.
    EXPECT_EQ(doc->Lines(), lines) << address;
    const auto ev = doc->Events();
    EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()),
              (std::vector<std::string>{kNetworkBox, kEndEvent}))
        << address;
    EXPECT_EQ(doc->BoxKinds(), std::vector<RunBox>{RunBox::kNetwork}) << address;
    EXPECT_TRUE(site.Posts().empty()) << address;
    // Only the list page and the article are fetched, and nothing is posted.
    EXPECT_EQ(site.Gets().size(), 2u) << address;
  }
}

TEST(CollectionRun, FileThatCannotBeWrittenEndsTheRunWithABox) {
  Site site;
  testsupport::TempDir dir;
  // A folder named busy.txt sits where the second article's file would be written, so saving that
  // article fails.
  fs::create_directory(dir.path() / "busy.txt");
  site.Page("/list.html", ListPage({{"/a.html", "ok"}, {"/b.html", "busy"}, {"/c.html", "later"}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "3");
  doc->job.folder = dir.path();
  doc->Rules().set(R::SaveAfterCollect, true);
  doc->Rules().set(R::UploadAfterCollect, true);
  doc->SetAddress(site.Url("/up"));
  RunNow(doc);
  const auto ev = doc->Events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(ev.end() - 3, ev.end()),
            (std::vector<std::string>{Stage(6), "L busy", "M 文件保存时出错|错误"}));
  EXPECT_EQ(doc->BoxKinds(), std::vector<RunBox>{RunBox::kSaveError});
  EXPECT_EQ(doc->Outcome(), RunOutcome::kSaveFailed);
  // ok.txt holds the body b, and only the first article was posted; the second failed at saving
  // and was not posted.
  EXPECT_EQ(testsupport::ReadFile(dir.file("ok.txt")), "b");
  EXPECT_EQ(site.Posts().size(), 1u);  // the first article only
  // The third page may have come ahead of its turn; nothing of it is done.
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"ok", "busy"}));
  EXPECT_FALSE(fs::exists(dir.file("later.txt")));
}

// Spinning with a table that cannot be read would collect every text unspun:
// the run says so before its first request and does not start.
TEST(CollectionRun, UnreadableWordTableStopsTheRunBeforeItsFirstRequest) {
  testsupport::TempDir dir;
  const std::string damaged = dir.file("damaged.mdb");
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
    // The prompt is the only event: no stage event and no request.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rfind("M 提示|" + c.db + ": ", 0), 0u) << ev[0];
    EXPECT_NE(ev[0].find(c.problem), std::string::npos) << ev[0];
    EXPECT_EQ(doc->Outcome(), RunOutcome::kNotStarted);
    EXPECT_TRUE(site.Gets().empty());
  }
  // Without spinning the table is not read at all.
  Site site;
  site.Page("/list.html", ListPage({{"/a.html", G("你好")}}));
  site.Fallback(ArticlePage("b"));
  auto doc = NewDoc(site.Url("/list.html"), "1");
  // Spinning is off, so the damaged table is passed in but never read, and the run ends normally.
  RunNow(doc, damaged);
  EXPECT_EQ(doc->Lines(), (std::vector<std::string>{"你好"}));
  EXPECT_EQ(doc->Events().back(), kEndEvent);
}
