// Spin jobs and collection runs driven through the real document window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <filesystem>

#include "LocalServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "runtime/Workers.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

// Each test gets a fresh temporary directory with a word database of two pairs. TearDown waits up
// to 20 s until no worker is running, so no job from one test is still at work when the next test
// starts.
class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDb(dir.file("db1.mdb"), {{"美丽", "漂亮"}, {"今天", "今日"}});
    place.databasePath = dir.file("db1.mdb");
  }
  void TearDown() override {
    WaitFor([] { return Workers::Instance().Running() == 0; }, 20000);
  }
  TempDir dir;
  FakeBoxes boxes;
  // Built from dir.path(), so it depends on dir being declared above it: members are built in
  // declaration order.
  Workplace place{dir.path()};  // what the test's windows are given
};

// The list holds one link with a leading slash and one without. The full run expects both articles
// to be fetched, so both forms must resolve against the list page's URL.
std::string ListPage() {
  return G("<html><ul id=list><li><a href=\"") + "/a/1.html" + G("\">今天新闻</a></li><li><a href=\"") +
         "a/2.html" + G("\">美丽家园</a></li></ul></html>");
}

}  // namespace

// Spin runs off the UI thread, so the test first waits for the text to change and only then checks
// it: with the pairs from SetUp, "今天天气美丽" becomes "今日天气漂亮" and the line "abc" stays as it is.
TEST_F(WorkersTest, SpinJobReplacesTheText) {
  DocumentWindow doc(place);
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(QStringLiteral("今天天气美丽\nabc"));
  doc.Spin();
  ASSERT_TRUE(WaitFor([&] { return Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText() != QStringLiteral("今天天气美丽\nabc"); }));
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), QStringLiteral("今日天气漂亮\nabc"));
  // Enabled again only once the result is in place.
  EXPECT_TRUE(WaitFor([&] { return Named<QPlainTextEdit>(doc, "RichEdit1")->isEnabled(); }));

  // Two jobs on one window: the text ends as the job finishing last left it.
  doc.Spin();
  // The second job starts on text the first may already have changed. 今日 and 漂亮 have no pair, so
  // the text ends the same whichever job finishes last.
  doc.Spin();
  // Both jobs ended and both results in place: the text is enabled again.
  ASSERT_TRUE(WaitFor([&] {
    // Running() can reach zero before the last result is placed, so the wait also needs the
    // history to have nothing pending and the text to be enabled.
    return Workers::Instance().Running() == 0 && !doc.History().Pending() &&
           Named<QPlainTextEdit>(doc, "RichEdit1")->isEnabled();
  }, 20000));
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), QStringLiteral("今日天气漂亮\nabc"));  // no pair for the new words
  EXPECT_TRUE(Named<QPlainTextEdit>(doc, "RichEdit1")->isEnabled());
}

// Two cases. In the first, the database path names a file that does not exist: the spin disables
// the text and one error box follows later. In the second, the failure handler is called directly
// and no box is expected.
TEST_F(WorkersTest, FailedSpinLeavesTheTextAndEnablesIt) {
  struct Case {
    const char* name;
    bool missingTable;  // else a failure of any other kind
    size_t boxes;
  };
  for (const Case& c : {Case{"word table missing", true, 1}, Case{"other failure", false, 0}}) {
    SCOPED_TRACE(c.name);
    // The fakes are shared by both cases, so the box count is cleared to start each case from
    // zero.
    boxes.calls.clear();
    // A copy is used so that changing the database path leaves the fixture's place as it was.
    Workplace where = place;
    if (c.missingTable) where.databasePath = dir.file("missing.mdb");
    DocumentWindow doc(where);
    auto* text = Named<QPlainTextEdit>(doc, "RichEdit1");
    text->setPlainText(QStringLiteral("今天天气美丽"));
    if (c.missingTable) {
      doc.Spin();
      // Right after Spin returns, the job has not ended yet, so the text is still disabled.
      EXPECT_FALSE(text->isEnabled());
      // The box comes from the failed job, not from Spin itself, so the test waits for it.
      ASSERT_TRUE(WaitFor([&] { return !boxes.calls.empty(); }));
    } else {
      text->setEnabled(false);
      doc.ShowSpinFailure(SpinFailure::Other, QStringLiteral("read failed"));
    }
    EXPECT_TRUE(text->isEnabled());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("今天天气美丽"));
    // The missing table gives exactly one box; the other failure gives none, but the text is
    // enabled again all the same.
    ASSERT_EQ(boxes.calls.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes.calls[0].title, QStringLiteral("错误"));
      EXPECT_TRUE(boxes.calls[0].text.startsWith(QStringLiteral("无法读取数据库文件“"))) << boxes.calls[0].text.toStdString();
    }
  }
}

// Results are put in place in the order the jobs ended, however long each
// takes to lay out: the job finishing last decides the text.
TEST_F(WorkersTest, SpinResultsLandInTheOrderTheyCame) {
  // Results are put in directly, with no job. The first holds 20000 lines ending in "\r\n" and
  // takes longer to lay out than the short second one.
  DocumentWindow doc(place);
  std::string big;
  for (int i = 0; i < 20000; ++i) big += G("第一个结果\r\n");
  doc.PutSpinResult(big);
  doc.PutSpinResult(G("第二个"));
  ASSERT_TRUE(WaitFor([&] { return !doc.History().Pending(); }));
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), QStringLiteral("第二个"));
  // Each result is its own undo step: one Undo brings back the first result, with "\r\n" shown as
  // "\n".
  doc.History().Undo();
  EXPECT_TRUE(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText().startsWith(QStringLiteral("第一个结果\n")));
}

// The window is made on the heap so it can be deleted while its job works through 160000
// characters.
TEST_F(WorkersTest, SpinJobOfAClosedWindowDropsItsResult) {
  auto* doc = new DocumentWindow(place);
  QString big;
  for (int i = 0; i < 20000; ++i) big += QStringLiteral("今天美丽");
  Named<QPlainTextEdit>(*doc, "RichEdit1")->setPlainText(big);
  doc->Spin();
  delete doc;  // the job may still be running: it must touch nothing
  // The test passes if the job ends without a crash after the window is gone.
  EXPECT_TRUE(WaitFor([] { return Workers::Instance().Running() == 0; }, 20000));
}

TEST_F(WorkersTest, StartWithoutRulesIsRefused) {
  DocumentWindow doc(place);
  doc.StartCollection();
  doc.Rules().set(R::SourceUrl, "http://");
  doc.StartCollection();
  auto msgs = boxes.Of("standalone");
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) {
    EXPECT_EQ(m.title, QStringLiteral("标题"));
    EXPECT_EQ(m.text, QStringLiteral("请先设置采集规则"));
  }
  EXPECT_EQ(Named<QLabel>(doc, "Label5")->text(), "");
}

// A local site serves the list, the two articles and an upload endpoint. Each upload is recorded
// so it can be counted afterwards.
TEST_F(WorkersTest, CollectionRunFromStartToEnd) {
  LocalServer site;
  site.svr().Get("/list.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(ListPage(), "text/html");
  });
  // The captured digit is put into the body, so each saved file shows which article it came from.
  site.svr().Get(R"(/a/(\d)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    // The "\n" inside the body is written to the saved file as "\r\n", as the checks on the files
    // below expect.
    res.set_content(G("<p>头<div class=body>正文") + req.matches[1].str() + G("今天很美丽\n第二行</div>尾"),
                    "text/html");
  });
  site.svr().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    site.Record(req);
    res.set_content("ok", "text/plain");
  });
  site.Start();

  DocumentWindow doc(place);
  Named<QComboBox>(doc, "ComboBox1")->addItem(QStringLiteral("要闻--12"));
  Named<QComboBox>(doc, "ComboBox1")->setCurrentIndex(0);
  // The upload URL is read from this field.
  Named<QLineEdit>(doc, "Edit3")->setText(QString::fromStdString(site.Url("/up")));
  R& r = doc.Rules();
  r.set(R::SourceUrl, site.Url("/list.html"));
  r.set(R::TitleStart, "<ul id=list>");
  r.set(R::TitleEnd, "</ul>");
  r.set(R::BodyStart, "<div class=body>");
  r.set(R::BodyEnd, "</div>");
  // The count equals the two links on the list page.
  r.set(R::CollectCount, "2");
  r.set(R::SaveAfterCollect, true);
  r.set(R::UploadAfterCollect, true);
  doc.StartCollection();
  // Label5 reads 结束 once the run has ended, whether it succeeded or not.
  ASSERT_TRUE(WaitFor([&] { return Named<QLabel>(doc, "Label5")->text() == QStringLiteral("结束"); }));
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), QStringLiteral("今天新闻\n美丽家园"));
  // Each file is named after its article title and holds only the text between the body markers:
  // "头" and "尾" are dropped.
  EXPECT_EQ(ReadFile(dir.file("今天新闻.txt")), G("正文1今天很美丽\r\n第二行"));
  EXPECT_EQ(ReadFile(dir.file("美丽家园.txt")), G("正文2今天很美丽\r\n第二行"));
  int uploads = 0;
  for (const auto& q : site.Requests()) uploads += q.path == "/up";
  EXPECT_EQ(uploads, 2);
  EXPECT_TRUE(boxes.Of("standalone").empty());
}

// The list page always answers 500, so every attempt fails until the retry rule gives up and shows
// one box.
TEST_F(WorkersTest, RetryRuleShowsItsBoxOnTheUiThread) {
  LocalServer site;
  site.svr().Get("/list.html", [&](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  site.Start();
  // No real waits between the retries.
  place.collectionRetry.waitHook = [](std::chrono::milliseconds) {};
  DocumentWindow doc(place);
  doc.Rules().set(R::SourceUrl, site.Url("/list.html"));
  std::atomic<bool> onUiThread{false};
  // The box callback records whether it ran on the application's main thread, not on the worker's.
  boxes.onStandalone = [&] { onUiThread = QThread::currentThread() == qApp->thread(); };
  doc.StartCollection();
  ASSERT_TRUE(WaitFor([&] { return Named<QLabel>(doc, "Label5")->text() == QStringLiteral("结束"); }));
  EXPECT_TRUE(onUiThread);
  ASSERT_EQ(boxes.Of("standalone").size(), 1u);
  EXPECT_EQ(boxes.Of("standalone")[0].title, QStringLiteral("提示"));
  // The network box, with the cause on its second line.
  EXPECT_TRUE(boxes.Of("standalone")[0].text.startsWith(QStringLiteral("请查询网络是否畅通\n")))
      << boxes.Of("standalone")[0].text.toStdString();
  EXPECT_TRUE(boxes.Of("standalone")[0].text.contains(QStringLiteral("500")));
  // The run's text must hold "异常1" exactly 11 times.
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText().count(QStringLiteral("异常1")), 11);
}

// Each article request blocks for up to 5 s (500 × 10 ms) until release is set, and every hit is
// counted.
TEST_F(WorkersTest, ClosingTheWindowMidRunTouchesNothing) {
  LocalServer site;
  std::atomic<bool> release{false};
  std::atomic<int> articleHits{0};
  site.svr().Get("/list.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(ListPage(), "text/html");
  });
  site.svr().Get(R"(/a/(\d)\.html)", [&](const httplib::Request&, httplib::Response& res) {
    ++articleHits;
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("x", "text/html");
  });
  site.Start();
  auto* doc = new DocumentWindow(place);
  doc->Rules().set(R::SourceUrl, site.Url("/list.html"));
  doc->Rules().set(R::TitleStart, "<ul");
  doc->Rules().set(R::TitleEnd, "</ul>");
  // One request at a time, so that a second request could only come from a
  // run that went on (with several in flight both pages are asked at once).
  doc->Rules().set(R::ArticleInterval, "0.01");
  doc->StartCollection();
  // Waiting for the first article hit makes sure the run is in the middle of its work when the
  // window is deleted.
  ASSERT_TRUE(WaitFor([&] { return articleHits > 0; }));
  delete doc;
  // Releasing the blocked handler lets the request in flight finish after its window is gone.
  release = true;
  EXPECT_TRUE(WaitFor([] { return Workers::Instance().Running() == 0; }, 20000));
  EXPECT_EQ(articleHits, 1);  // the run stopped instead of going on
}
