// Steering collection from the windows: rule sets in the settings dialog, a
// new window starting with the set used last, start/stop and the progress
// label, and the retry box modal to its own window only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>

#include <thread>

#include <unistd.h>

#include "LocalServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/RunProgress.h"
#include "collect/RuleSets.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "collect/ui/RunStatusView.h"
#include "widgets/ClickLabel.h"
#include "database/Database.h"
#include "collect/CollectionJob.h"
#include "document/ui/DocumentWindow.h"
#include "runtime/Workers.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

// Fixture for every test here: a fresh temporary folder, fake message boxes that record each call
// and hand out queued inputs and answers, and a Workplace rooted at that folder. The members are
// built in declaration order, so `dir` exists before `place` reads its path.
class SteerTest : public ::testing::Test {
 protected:
  // Points the database at a file in the temporary folder that these tests do not create; tests
  // that need categories make their own database and reassign `databasePath` before building a
  // window.
  void SetUp() override { place.databasePath = dir.file("none.mdb"); }
  // Opening the settings adds a dialog child to the window, and a window can hold several after
  // repeated calls, so the newest one is taken from the back of the list. It returns nullptr when
  // none was made, which is why each caller asserts on the result before using it.
  CollectionSettingsDialog* Open(DocumentWindow& doc) {
    doc.OpenCollectionSettings();
    auto dialogs = doc.findChildren<CollectionSettingsDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.back();
  }
  // The rule sets of the windows' folder.
  RuleSetStore Store() const { return RuleSetStore(dir.path()); }
  // Removed with the fixture, so rule files and saved articles never outlive a test.
  TempDir dir;
  FakeBoxes boxes;
  // Every window in a test is built from this Workplace, so its folder decides where rule sets are
  // listed and where collected articles are written.
  Workplace place{dir.path()};  // what the test's windows are given
};

}  // namespace

TEST_F(SteerTest, RuleSetSavedChosenAndUsedByTheNextWindow) {
  {
    // Scoped so this window and its dialog are destroyed before `next` is built, which plays the
    // part of a restart.
    DocumentWindow doc(place);
    // The interface address is typed into the window itself, not the dialog, yet the saved set
    // carries it, as the check on `interfaceAddress` shows.
    Named<QLineEdit>(doc, "Edit3")->setText("http://example.test/up.php");
    CollectionSettingsDialog* d = Open(doc);
    ASSERT_NE(d, nullptr);
    // The store in a fresh folder is empty, so the combo starts with no entries.
    EXPECT_EQ(Named<QComboBox>(*d, "RuleSetCombo")->count(), 0);
    Named<QLineEdit>(*d, "LabeledEdit1")->setText("http://example.test/list.html");
    Named<QLineEdit>(*d, "LabeledEdit2")->setText(QStringLiteral("<ul class=\"新闻\">"));
    Named<QCheckBox>(*d, "CheckBox1")->setChecked(true);
    Named<QLineEdit>(*d, "IntervalEdit")->setText("2");
    // Queued input that answers the name prompt raised by the next `SaveRuleSet`.
    boxes.inputs.push_back(QStringLiteral("新闻站"));
    d->SaveRuleSet();
    EXPECT_EQ(Named<QComboBox>(*d, "RuleSetCombo")->currentText(), QStringLiteral("新闻站"));
    const RuleSet saved = Store().Load("新闻站");
    // The stored marker equals the typed text passed through `G`, not the QString as typed.
    EXPECT_EQ(saved.texts[R::TitleStart], G("<ul class=\"新闻\">"));
    EXPECT_EQ(saved.texts[R::ArticleInterval], "2");
    EXPECT_TRUE(saved.flags[R::CrawlPages]);
    EXPECT_EQ(saved.interfaceAddress, "http://example.test/up.php");

    // Edits, then the set chosen again: the fields come back.
    Named<QLineEdit>(*d, "LabeledEdit2")->setText("changed");
    // Choosing the set reloads every field from the file, so the edited marker goes back to its
    // saved value.
    d->RuleSets().Choose(QStringLiteral("新闻站"));
    EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit2")->text(), QStringLiteral("<ul class=\"新闻\">"));

    // Saving under the same name asks first; an invalid name is refused.
    boxes.inputs.push_back(QStringLiteral("新闻站"));
    d->SaveRuleSet();
    EXPECT_EQ(boxes.Of("question").back().text, QStringLiteral("规则 \"新闻站\" 已存在, 要替换吗?"));
    EXPECT_EQ(boxes.calls.back().text, QStringLiteral("已保存规则 \"新闻站\""));
    // A name with a slash cannot be a file name, so it is refused and the store still lists only
    // the first set.
    boxes.inputs.push_back(QStringLiteral("a/b"));
    d->SaveRuleSet();
    EXPECT_TRUE(boxes.calls.back().text.startsWith(QStringLiteral("规则名称不能用作文件名")));
    EXPECT_EQ(Store().List(), (std::vector<std::string>{"新闻站"}));
    d->ApplyAndClose();
  }
  // A new window (after a restart) starts with the set used last.
  DocumentWindow next(place);
  // Loading is where a new window takes up the last used set, so its rules and the interface field
  // already hold what the first window saved.
  next.LoadFromDatabase();
  EXPECT_EQ(next.Rules().get(R::TitleStart), G("<ul class=\"新闻\">"));
  EXPECT_TRUE(next.Rules().get(R::CrawlPages));
  EXPECT_EQ(Named<QLineEdit>(next, "Edit3")->text(), "http://example.test/up.php");
}

// A window keeps to the folder of its Workplace, whatever the process's
// current folder: the rule sets it lists, the set a new window starts with,
// and the articles its runs save.
TEST_F(SteerTest, AWindowKeepsToTheFolderOfItsWorkplace) {
  // Saved and marked last used in this fixture's folder only; the window in `otherDir` must not
  // see it.
  RuleSet set;
  set.texts[R::TitleStart] = "<ol>";
  ASSERT_TRUE(Store().Save("本站", set));
  Store().SetLastUsed("本站");
  TempDir otherDir;
  Workplace other(otherDir.path());
  other.databasePath = otherDir.file("none.mdb");
  {
    // Scoped so the window in the other folder is gone before `doc` is made in this one.
    DocumentWindow elsewhere(other);
    elsewhere.LoadFromDatabase();  // as the frame opens a new window
    // Its own folder has no last used set, so the title marker differs from the one saved here.
    EXPECT_NE(elsewhere.Rules().get(R::TitleStart), "<ol>");
    CollectionSettingsDialog* d = Open(elsewhere);
    ASSERT_NE(d, nullptr);
    // The combo lists only the rule sets of the window's own folder, and that folder has none.
    EXPECT_EQ(Named<QComboBox>(*d, "RuleSetCombo")->count(), 0);
  }
  DocumentWindow doc(place);
  doc.LoadFromDatabase();
  EXPECT_EQ(doc.Rules().get(R::TitleStart), "<ol>");

  // The article title becomes the file name, so the process id keeps it apart from files other
  // processes may write to the same places checked below.
  const std::string title = "window-folder-" + std::to_string(getpid());  // a name no other test writes
  LocalServer server;
  // The list page holds one link whose text is the unique title; the article page's body between
  // the markers is "body".
  server.svr().Get("/list.html", [title](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul><a href=\"/a.html\">" + title + "</a></ul>", "text/html");
  });
  server.svr().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<p>body</p>", "text/html");
  });
  server.Start();
  // Rules set straight on the document, with no dialog, so the run reads exactly these values.
  doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
  doc.Rules().set(R::TitleStart, "<ul>");
  doc.Rules().set(R::TitleEnd, "</ul>");
  doc.Rules().set(R::BodyStart, "<p>");
  doc.Rules().set(R::BodyEnd, "</p>");
  // One article, saved after collection, so exactly one file named after the title is expected.
  doc.Rules().set(R::CollectCount, "1");
  doc.Rules().set(R::SaveAfterCollect, true);
  doc.StartCollection();
  // The start button is disabled while a run goes on, so its return to enabled marks the end of
  // the run; the wait allows up to 30000 ms.
  ASSERT_TRUE(WaitFor([&] { return Named<QPushButton>(doc, "Button10")->isEnabled(); }, 30000));
  // Waits for the worker threads before the server and window are destroyed at the end of the
  // test.
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
  // The file lands in the Workplace folder, not the process's current folder or the other
  // Workplace's folder.
  EXPECT_EQ(ReadFile(dir.file(title + ".txt")), "body");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / (title + ".txt")));
  EXPECT_FALSE(std::filesystem::exists(otherDir.path() / (title + ".txt")));
}

TEST_F(SteerTest, BrokenRuleFileNamesItsLineAndChangesNothing) {
  std::filesystem::create_directories(dir.path() / "rules");
  WriteFile(dir.file("rules/bad.ini"), "SourceUrl = http://x/\nTitleStart = a\nnonsense\n");
  DocumentWindow doc(place);
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // The field is changed first, so the check below shows that a failed load leaves it as it was.
  Named<QLineEdit>(*d, "LabeledEdit2")->setText("kept");
  d->RuleSets().Choose("bad");
  EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit2")->text(), "kept");
  // The parse error is shown in a box of the "standalone" kind, not a question.
  ASSERT_FALSE(boxes.Of("standalone").empty());
  const QString text = boxes.Of("standalone").back().text;
  EXPECT_TRUE(text.contains(QStringLiteral("第3行"))) << text.toStdString();
  EXPECT_TRUE(text.contains("expected Key = value")) << text.toStdString();
}

TEST_F(SteerTest, DeleteAsksAndClosingAfterEditsAsksWhetherToKeepThem) {
  // One set in the store, so the combo holds a single entry, at index 0.
  Store().Save("one", RuleSet());
  DocumentWindow doc(place);
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(Named<QComboBox>(*d, "RuleSetCombo")->count(), 1);
  Named<QComboBox>(*d, "RuleSetCombo")->setCurrentIndex(0);
  // The delete question is asked before the file is removed, and the store is empty afterwards.
  d->RuleSets().Delete();  // the fake boxes answer yes
  ASSERT_FALSE(boxes.calls.empty());
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("要删除规则 \"one\" 吗?"));
  EXPECT_TRUE(Store().List().empty());

  // LabeledEdit3 is the title end marker, as the check on `TitleEnd` below shows.
  Named<QLineEdit>(*d, "LabeledEdit3")->setText("</ol>");
  const size_t before = boxes.calls.size();
  // Closing with unapplied edits raises exactly one question; the fake's yes keeps the edits in
  // the document's rules.
  d->close();
  ASSERT_EQ(boxes.calls.size(), before + 1);
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("规则已修改, 要保留这些修改吗?"));
  EXPECT_EQ(doc.Rules().get(R::TitleEnd), "</ol>");  // kept
}

TEST_F(SteerTest, RuleTestRunsOnAWorkerWithTheFieldsAsTyped) {
  LocalServer server;
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul><a href=\"/a.html\">t1</a></ul>", "text/html");
  });
  server.svr().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<p>body</p>", "text/html");
  });
  server.Start();
  DocumentWindow doc(place);
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // Typed into the dialog only, not applied, so the test runs with the fields as they stand.
  Named<QLineEdit>(*d, "LabeledEdit1")->setText(QString::fromStdString(server.Url("/list.html")));
  Named<QLineEdit>(*d, "LabeledEdit2")->setText("<ul>");
  Named<QLineEdit>(*d, "LabeledEdit3")->setText("</ul>");
  Named<QLineEdit>(*d, "LabeledEdit4")->setText("<p>");
  // The body end marker does not occur on the article page, so the report must say the body end
  // was not found.
  Named<QLineEdit>(*d, "LabeledEdit5")->setText("</span>");
  // Starts the test on a worker; it is still running right after the call, and the button shows
  // its cancel text meanwhile.
  d->RuleTest().StartOrCancel();
  EXPECT_TRUE(d->RuleTest().Testing());
  EXPECT_EQ(Named<QPushButton>(*d, "TestRulesButton")->text(), QStringLiteral("取消测试"));
  // The test ends on its own, and the button goes back to its start text.
  ASSERT_TRUE(WaitFor([&] { return !d->RuleTest().Testing(); }));
  const QString report = Named<QPlainTextEdit>(*d, "TestReport")->toPlainText();
  EXPECT_TRUE(report.contains(QStringLiteral("1. t1 -> "))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("正文结束标志: 未找到"))) << report.toStdString();
  EXPECT_EQ(Named<QPushButton>(*d, "TestRulesButton")->text(), QStringLiteral("测试规则"));
  // Nothing written: the document's rules are still the old ones.
  EXPECT_EQ(doc.Rules().get(R::TitleStart), "");
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, OneRunPerWindowStopAndCounts) {
  // Read by the /b.html handler, so the test controls when the second article answers.
  std::atomic<bool> released{false};
  LocalServer server;
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul><a href=\"/a.html\">t1</a><a href=\"/b.html\">t2</a></ul>", "text/html");
  });
  server.svr().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<p>body</p>", "text/html");
  });
  server.svr().Get("/b.html", [&released](const httplib::Request&, httplib::Response& r) {
    // Holds the second article for up to 3000 × 10 ms = 30 s unless released, so the run is still
    // busy when it is stopped.
    for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content("<p>body</p>", "text/html");
  });
  server.Start();
  DocumentWindow doc(place);
  doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
  doc.Rules().set(R::TitleStart, "<ul>");
  doc.Rules().set(R::TitleEnd, "</ul>");
  doc.Rules().set(R::BodyStart, "<p>");
  doc.Rules().set(R::BodyEnd, "</p>");
  // Before any run, only start is possible.
  EXPECT_FALSE(Named<QPushButton>(doc, "StopCollectionButton")->isEnabled());
  doc.StartCollection();
  // During a run, start is disabled and stop enabled: one run per window.
  EXPECT_FALSE(Named<QPushButton>(doc, "Button10")->isEnabled());
  EXPECT_TRUE(Named<QPushButton>(doc, "StopCollectionButton")->isEnabled());
  // The counts, then (after a second) time and rate.
  ASSERT_TRUE(WaitFor([&] { return Named<ClickLabel>(doc, "ProgressLabel")->text().startsWith(QStringLiteral("第1页 已采集1 跳过0 失败0")); }))
      << Named<ClickLabel>(doc, "ProgressLabel")->text().toStdString();
  // Stopping while the worker waits on /b.html; the status label and the start button change even
  // though that request is still open.
  doc.StopCollection();  // while /b.html is held back
  ASSERT_TRUE(WaitFor([&] { return Named<QLabel>(doc, "Label5")->text() == QStringLiteral("已停止"); }));
  ASSERT_TRUE(WaitFor([&] { return Named<QPushButton>(doc, "Button10")->isEnabled(); }));
  // Lets the held handler return so the server can shut down.
  released = true;
  EXPECT_FALSE(Named<QPushButton>(doc, "StopCollectionButton")->isEnabled());
  // The final summary counts one page, one article collected, none uploaded, no failures, and ends
  // with the source address.
  EXPECT_EQ(Named<ClickLabel>(doc, "ProgressLabel")->text(),
            QStringLiteral("共1页 采集1篇 上传0篇 失败0次 到: ") + QString::fromStdString(server.Url("/list.html")));

  // With 采集后上传 and no address nothing starts.
  doc.Rules().set(R::UploadAfterCollect, true);
  doc.StartCollection();
  EXPECT_TRUE(boxes.calls.back().text.contains(QStringLiteral("接口地址")));
  EXPECT_TRUE(Named<QPushButton>(doc, "Button10")->isEnabled());
  // Waits for the workers before the server goes away, since the held request may still be
  // finishing.
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, TheRetryBoxIsModalToItsOwnWindowOnly) {
  // Real message boxes, so the modality of an actual QMessageBox can be observed.
  SetUi(nullptr);  // the real boxes
  DocumentWindow doc(place), other(place);
  doc.show();
  other.show();
  // The events handle is copied into the worker's lambda, so the worker can raise a box on this
  // window from off the UI thread.
  auto events = doc.RunEvents();
  std::atomic<bool> shown{false};
  // `Box` blocks the worker until the box is answered, so `shown` only becomes true after the Ok
  // click.
  Workers::Instance().Start([events, &shown] {
    events->Box(RunBox::kNetwork, G("提示"), G("请查询网络是否畅通"));
    shown = true;
  });
  // The run waits for the box off the UI thread; the test's loop goes on.
  bool seen = false, docEnabled = true, otherEnabled = false, appModal = true;
  QTimer probe;
  // Every 20 ms, looks for a visible message box; the first one found is inspected once, then
  // answered with Ok, which releases the worker.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || seen) continue;
      seen = true;
      // A null active modal widget means the box is not application modal.
      appModal = QApplication::activeModalWidget() != nullptr;
      docEnabled = doc.isEnabled();
      // The other window stays usable while only the box's own window is disabled.
      otherEnabled = other.isEnabled();
      box->button(QMessageBox::Ok)->click();
    }
  });
  probe.start(20);
  ASSERT_TRUE(WaitFor([&] { return shown.load(); }));
  probe.stop();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(appModal);
  EXPECT_FALSE(docEnabled);
  EXPECT_TRUE(otherEnabled);
  // Answering the box enables its window again.
  EXPECT_TRUE(doc.isEnabled());
  // Puts the fake boxes back for the rest of the test run.
  SetUi(&boxes);
}

TEST_F(SteerTest, ClosingTheWindowAnswersItsRetryBox) {
  SetUi(nullptr);  // the real boxes
  // Heap allocated and watched by a QPointer, which becomes null once the window is deleted.
  QPointer<DocumentWindow> doc = new DocumentWindow(place);
  doc->show();
  auto events = doc->RunEvents();
  std::atomic<bool> answered{false};
  Workers::Instance().Start([events, &answered] {
    events->Box(RunBox::kNetwork, G("提示"), G("请查询网络是否畅通"));
    answered = true;
  });
  // Finds the first visible message box among the top-level widgets, or nullptr when none is
  // showing.
  const auto shownBox = []() -> QMessageBox* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
  };
  ASSERT_TRUE(WaitFor([&] { return shownBox() != nullptr; }));
  // While the box is up, the worker is still blocked and the window disabled.
  EXPECT_FALSE(answered.load());
  EXPECT_FALSE(doc->isEnabled());
  doc->close();
  // Closing must answer the box, delete the window and remove the box, all within the wait.
  EXPECT_TRUE(WaitFor([&] { return answered.load() && !doc && !shownBox(); }));
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
  SetUi(&boxes);
}

// The detection choices, and the markers a rule test proposes taken into the
// marker fields with one click.
TEST_F(SteerTest, DetectionChoicesAndProposedMarkersInTheDialog) {
  // Fixture pages are read from the source tree, located by the build's MOLING_SOURCE_DIR.
  const std::string root = std::string(MOLING_SOURCE_DIR) + "/tests/fixtures/extract/";
  // A list whose items hold only their title links, so list markers can be
  // proposed (a run cut by markers takes every link of the region).
  const std::string list = ReadFile(root + "lists/01_ul_gbk.html");
  const std::string article = ReadFile(root + "articles/01_portal_gbk.html");
  LocalServer server;
  // Registered before the catch-all pattern; cpp-httplib tries handlers in registration order, so
  // the list page is served here and every other path gets the article.
  server.svr().Get("/bbs/forum.html", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(list, "text/html");
  });
  server.svr().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(article, "text/html");
  });
  server.Start();

  DocumentWindow doc(place);
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // A new window: no markers, both choices on.
  EXPECT_TRUE(Named<QCheckBox>(*d, "AutoListCheck")->isChecked());
  EXPECT_TRUE(Named<QCheckBox>(*d, "AutoBodyCheck")->isChecked());
  EXPECT_EQ(Named<QCheckBox>(*d, "AutoListCheck")->text(), QStringLiteral("自动识别列表"));
  EXPECT_EQ(Named<QCheckBox>(*d, "AutoBodyCheck")->text(), QStringLiteral("自动识别正文"));
  // Nothing has been proposed yet, so the button that takes proposals in is disabled.
  EXPECT_FALSE(Named<QPushButton>(*d, "UseProposedButton")->isEnabled());

  // Only the address is typed; with empty markers the rule test proposes both list and body
  // markers.
  Named<QLineEdit>(*d, "LabeledEdit1")->setText(QString::fromStdString(server.Url("/bbs/forum.html")));
  d->RuleTest().StartOrCancel();
  ASSERT_TRUE(WaitFor([&] { return !d->RuleTest().Testing(); }));
  const QString report = Named<QPlainTextEdit>(*d, "TestReport")->toPlainText();
  EXPECT_TRUE(report.contains(QStringLiteral("建议标题起始标志"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("建议正文起始标志"))) << report.toStdString();
  ASSERT_TRUE(Named<QPushButton>(*d, "UseProposedButton")->isEnabled());
  // One click fills all four marker fields.
  Named<QPushButton>(*d, "UseProposedButton")->click();
  EXPECT_FALSE(Named<QLineEdit>(*d, "LabeledEdit2")->text().isEmpty());
  EXPECT_FALSE(Named<QLineEdit>(*d, "LabeledEdit3")->text().isEmpty());
  EXPECT_FALSE(Named<QLineEdit>(*d, "LabeledEdit4")->text().isEmpty());
  EXPECT_FALSE(Named<QLineEdit>(*d, "LabeledEdit5")->text().isEmpty());
  // The proposed marker occurs in the page as written there.
  EXPECT_NE(list.find(ToGbk(Named<QLineEdit>(*d, "LabeledEdit2")->text())), std::string::npos);

  // Turning body detection off before applying shows that the two choices are stored separately.
  Named<QCheckBox>(*d, "AutoBodyCheck")->setChecked(false);
  d->ApplyAndClose();
  EXPECT_TRUE(doc.Rules().get(R::AutoList));
  EXPECT_FALSE(doc.Rules().get(R::AutoBody));
  // The applied title marker is the GBK form of the proposed field text.
  EXPECT_EQ(doc.Rules().get(R::TitleStart), ToGbk(Named<QLineEdit>(*d, "LabeledEdit2")->text()));
  // Saved sets keep the choices.
  boxes.inputs.push_back(QStringLiteral("论坛"));
  // The dialog is still usable after `ApplyAndClose`, and the saved set keeps body detection off.
  d->SaveRuleSet();
  EXPECT_FALSE(Store().Load("论坛").flags[R::AutoBody]);
}

TEST_F(SteerTest, AFailingAddressShowsItsCauseOnHoverAndInTheRunLog) {
  LocalServer server;
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    // /gone.html has no handler, so the server answers it with 404.
    r.set_content("<ul><a href=\"/gone.html\">t1</a></ul>", "text/html");
  });
  server.Start();
  // Retry waits return at once, so any retries would not slow the test.
  place.collectionRetry.waitHook = [](std::chrono::milliseconds) {};
  DocumentWindow doc(place);
  doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
  doc.Rules().set(R::TitleStart, "<ul>");
  doc.Rules().set(R::TitleEnd, "</ul>");
  doc.StartCollection();
  ASSERT_TRUE(WaitFor([&] { return Named<QPushButton>(doc, "Button10")->isEnabled(); }, 30000));
  // Refreshes the run controls so the tooltip reflects the finished run before it is read.
  doc.UpdateRunControls();
  const QString tip = Named<ClickLabel>(doc, "ProgressLabel")->toolTip();
  // A page the site says is not there fails its article once, not 11 times.
  EXPECT_TRUE(tip.contains(QStringLiteral("失败1次"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("最近一次失败: 原因: 服务器回答 HTTP 404"))) << tip.toStdString();
  // The tooltip also names the address that failed.
  EXPECT_TRUE(tip.contains(QString::fromStdString(server.Url("/gone.html")))) << tip.toStdString();

  // A click opens the run's log: the list page, each failure, the end.
  emit Named<ClickLabel>(doc, "ProgressLabel")->clicked();
  QPlainTextEdit* log = doc.RunStatus().LogWindow();
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->isVisible());
  const QString lines = log->toPlainText();
  EXPECT_TRUE(lines.contains(QStringLiteral("列表页 ") + QString::fromStdString(server.Url("/list.html"))))
      << lines.toStdString();
  // Exactly one line carries the 404 cause, matching the single failure in the tooltip.
  EXPECT_EQ(lines.count(QStringLiteral("原因: 服务器回答 HTTP 404")), 1) << lines.toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("结束: 共1页"))) << lines.toStdString();
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, CategoryIsKeptByNameAndReadWhenTheRunStarts) {
  const std::string db = dir.file("db1.mdb");
  // One conf row of 23 category values, each "v" except index 1, whose value is "12".
  std::vector<std::string> cats(23, "v");
  cats[1] = "12";
  MakeDb(db, {}, {ConfRow{cats, ""}});
  place.databasePath = db;
  {
    DocumentWindow doc(place);
    doc.LoadFromDatabase();
    // Index 1 selects the category whose value was set to "12", shown below as its name with that
    // value.
    Named<QComboBox>(doc, "ComboBox1")->setCurrentIndex(1);
    CollectionSettingsDialog* d = Open(doc);
    ASSERT_NE(d, nullptr);
    boxes.inputs.push_back(QStringLiteral("站"));
    d->SaveRuleSet();
    d->ApplyAndClose();
  }
  // The set stores the category by name only; no CategoryItem entry, which would tie it to a
  // value, is written.
  const std::string saved = ReadFile(dir.file("rules/站.ini"));
  EXPECT_NE(saved.find("Category = 国内\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("CategoryItem"), std::string::npos) << saved;

  // The value changes in the editor: a new window selects the category with
  // its new value, and an open one posts the new value once a run starts.
  DocumentWindow open(place);
  open.LoadFromDatabase();
  EXPECT_EQ(open.SelectedCategoryItem(), G("国内--12"));
  // The value at index 1 changes in the database; the name stays.
  DbConnection(db).SetCategoryValue(1, "34");
  DocumentWindow next(place);
  next.LoadFromDatabase();
  EXPECT_EQ(next.SelectedCategoryItem(), G("国内--34"));
  // An open window shows the new value after `RefreshCategoryValues`.
  open.RefreshCategoryValues();
  EXPECT_EQ(open.SelectedCategoryItem(), G("国内--34"));

  // A set naming a category the database no longer offers says so in the
  // rule test and when an uploading run starts.
  const std::string empty = dir.file("empty.mdb");
  // A database with no conf rows offers no categories at all.
  MakeDb(empty, {}, {});  // conf without rows: no categories
  place.databasePath = empty;
  WriteFile(dir.file("rules/站.ini"), "SourceUrl = http://127.0.0.1:1/list.html\nUploadAfterCollect = 1\n"
                           "InterfaceAddress = http://127.0.0.1:1/up\nCategory = 国内\n");
  DocumentWindow gone(place);
  gone.LoadFromDatabase();
  // Loading the set reports the category name it could not find.
  EXPECT_EQ(gone.MissingCategoryName(), G("国内"));
  // Declining the question leaves the run unstarted.
  boxes.answers.push_back(false);
  gone.StartCollection();
  ASSERT_FALSE(boxes.Of("question").empty());
  EXPECT_EQ(boxes.Of("question").back().text,
            QStringLiteral("规则里的文章分类\"国内\"在数据库里已不存在: 上传时分类为空, 请重新选择分类\n仍然开始采集吗?"));
  EXPECT_FALSE(gone.CollectionProgress().Running());
  CollectionSettingsDialog* d = Open(gone);
  ASSERT_NE(d, nullptr);
  // The rule test reports the missing category as well.
  d->RuleTest().StartOrCancel();
  ASSERT_TRUE(WaitFor([&] { return !d->RuleTest().Testing(); }, 30000));
  EXPECT_TRUE(Named<QPlainTextEdit>(*d, "TestReport")->toPlainText().contains(QStringLiteral("文章分类\"国内\"在数据库里已不存在")))
      << Named<QPlainTextEdit>(*d, "TestReport")->toPlainText().toStdString();
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

// An address no request can reach ("1" became "http://1") is said, naming
// the field, at the start of a run and by the rule test, and fetched never.
TEST_F(SteerTest, AnAddressNoRequestCanReachIsSaid) {
  const QString said = QStringLiteral("采集地址不对: 主机\"1\"不是域名, localhost 或 IP 地址");
  DocumentWindow doc(place);
  // Set directly on the document, so the start of the run is checked before any dialog is
  // involved.
  doc.Rules().set(R::SourceUrl, "http://1/list.html");
  doc.StartCollection();
  ASSERT_FALSE(boxes.Of("standalone").empty());
  EXPECT_EQ(boxes.Of("standalone").back().text, said);
  // The bad address is refused with a standalone box and the run never starts.
  EXPECT_FALSE(doc.CollectionProgress().Running());
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // Typing just "1" in the dialog yields the same message from the rule test.
  Named<QLineEdit>(*d, "LabeledEdit1")->setText("1");
  d->RuleTest().StartOrCancel();
  ASSERT_TRUE(WaitFor([&] { return !d->RuleTest().Testing(); }, 30000));
  // The report is only that message and a newline: the test stops before any fetch.
  EXPECT_EQ(Named<QPlainTextEdit>(*d, "TestReport")->toPlainText(), said + "\n");
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

// The counts keep up with the document's lines: each retry of one request
// is a failure shown at once, not at the run's next stage.
TEST_F(SteerTest, CountsKeepUpWithRetries) {
  // Shared between the test and the retry hook, which runs on the worker.
  struct Held {
    std::atomic<int> waits{0};
    std::atomic<bool> released{false};
  };
  auto held = std::make_shared<Held>();
  // Its destructor releases the hook on every exit from the test, a failed ASSERT included, so the
  // worker never stays held.
  struct Release {
    std::shared_ptr<Held> h;
    ~Release() { h->released = true; }
  } release{held};
  LocalServer server;
  // The list page always answers 503, so each attempt fails and is retried.
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  server.Start();
  // The third wait holds the run between its third and fourth attempt.
  place.collectionRetry.waitHook = [held](std::chrono::milliseconds) {
    if (++held->waits == 3)
      while (!held->released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  DocumentWindow doc(place);
  doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
  doc.StartCollection();
  ASSERT_TRUE(WaitFor([&] {
    // Three failures show while the run is still held, so each retry counts as it happens.
    return Named<ClickLabel>(doc, "ProgressLabel")->text().startsWith(QStringLiteral("第1页 已采集0 跳过0 失败3"));
  })) << Named<ClickLabel>(doc, "ProgressLabel")->text().toStdString();
  EXPECT_EQ(Named<QLabel>(doc, "Label5")->text(), QStringLiteral("正在工作中,请等待....2"));
  // Stopping first, then releasing, lets the run end on the stop instead of a fourth attempt.
  doc.StopCollection();
  held->released = true;
  ASSERT_TRUE(WaitFor([&] { return Named<QPushButton>(doc, "Button10")->isEnabled(); }));
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

// The default database has every category value empty: a form post would
// file the article nowhere. Asked before a run or an upload starts.
TEST_F(SteerTest, AnEmptyCategoryValueIsAskedAboutBeforePosting) {
  const std::string db = dir.file("db1.mdb");
  std::vector<std::string> cats(23, "v");
  // Index 1 has an empty value, the case the question warns about.
  cats[1] = "";
  MakeDb(db, {}, {ConfRow{cats, ""}});
  place.databasePath = db;
  DocumentWindow doc(place);
  doc.LoadFromDatabase();
  Named<QComboBox>(doc, "ComboBox1")->setCurrentIndex(1);
  // The interface address is filled, so only the empty category value stands in the way.
  Named<QLineEdit>(doc, "Edit3")->setText("http://127.0.0.1:1/up");
  doc.Rules().set(R::SourceUrl, "http://127.0.0.1:1/list.html");
  doc.Rules().set(R::UploadAfterCollect, true);
  const QString said = QStringLiteral("分类\"国内\"的分类值为空: 请在 设置→新闻分类值及关键词 里填写");

  // Declined, so the run does not start.
  boxes.answers.push_back(false);
  doc.StartCollection();
  // Exactly one question, with the start wording appended to the shared message.
  ASSERT_EQ(boxes.Of("question").size(), 1u);
  EXPECT_EQ(boxes.Of("question")[0].text, said + QStringLiteral("\n仍然开始采集吗?"));
  EXPECT_FALSE(doc.CollectionProgress().Running());

  // Declined again for the upload, which asks with its own wording.
  boxes.answers.push_back(false);
  doc.UploadText();
  ASSERT_EQ(boxes.Of("question").size(), 2u);
  EXPECT_EQ(boxes.Of("question")[1].text, said + QStringLiteral("\n仍然上传吗?"));
  // Declining stops the upload before the title prompt, so no input box is raised.
  EXPECT_TRUE(boxes.Of("input").empty());  // no title asked: nothing goes out

  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, RuleTestSaysWhatARunFetchesAndOpensBesideItsDialog) {
  LocalServer server;
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    // Three links, but only /a.html is served; the report depends on the link count, not on
    // fetching them all.
    r.set_content("<ul><a href=\"/a.html\">t1</a><a href=\"/b.html\">t2</a><a href=\"/c.html\">t3</a></ul>",
                  "text/html");
  });
  server.svr().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<p>body</p>", "text/html");
  });
  server.Start();
  DocumentWindow doc(place);
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // Title markers around the list, so the rule test counts the three links.
  Named<QLineEdit>(*d, "LabeledEdit2")->setText("<ul>");
  Named<QLineEdit>(*d, "LabeledEdit3")->setText("</ul>");
  struct Case {
    std::string url;
    QString amount;
    bool crawl;
    QString says;
  } cases[] = {
      {server.Url("/list.html"), "2", false, QStringLiteral("一次采集取 1 个列表页, 最多 2 篇文章 (这一页有 3 个链接")},
      {server.Url("/list.html"), "20", false, QStringLiteral("一次采集取 1 个列表页, 最多 3 篇文章 (这一页只有 3 个链接")},
      {server.Url("/list.html?p={i}"), "20", true, QStringLiteral("爬行会一页一页往下取, 每页约 3 篇")},
      {server.Url("/list.html?p={i}"), "5", false, QStringLiteral("注意: 采集地址里有 {i}, 但没有勾选")},
  };
  for (const Case& c : cases) {
    Named<QLineEdit>(*d, "LabeledEdit1")->setText(QString::fromStdString(c.url));
    Named<QLineEdit>(*d, "LabeledEdit7")->setText(c.amount);
    Named<QCheckBox>(*d, "CheckBox1")->setChecked(c.crawl);
    // A start value of 1; the report says it takes page 0, but only when crawling.
    Named<QLineEdit>(*d, "LabeledEdit6")->setText("1");
    // `isVisibleTo` is checked because the dialog itself is never shown; the page zero note
    // follows the crawl box.
    EXPECT_EQ(Named<QLabel>(*d, "PageZeroNote")->isVisibleTo(d), c.crawl);
    d->RuleTest().StartOrCancel();
    ASSERT_TRUE(WaitFor([&] { return !d->RuleTest().Testing(); }, 30000));
    const QString report = Named<QPlainTextEdit>(*d, "TestReport")->toPlainText();
    EXPECT_TRUE(report.contains(c.says)) << report.toStdString();
    EXPECT_EQ(report.contains(QStringLiteral("起始值 1 取的是第 0 页")), c.crawl) << report.toStdString();
  }
  // "确定" with "{i}" and no crawl says so, and still applies.
  d->ApplyAndClose();
  ASSERT_FALSE(boxes.Of("standalone").empty());
  EXPECT_TRUE(boxes.Of("standalone").back().text.contains(QStringLiteral("没有勾选\"爬行(上一页.下一页)\"")));
  EXPECT_EQ(doc.Rules().get(R::SourceUrl), server.Url("/list.html?p={i}"));

  // The report lies inside the screen, beside the dialog, not over it.
  d->move(282, 154);
  QPlainTextEdit* reportWindow = Named<QPlainTextEdit>(*d, "TestReport");
  reportWindow->hide();
  d->RuleTest().PlaceReport();
  const QRect screen = d->screen()->availableGeometry();
  const QRect report(reportWindow->pos(), reportWindow->size());
  // The report window lies wholly within the dialog's available screen area.
  EXPECT_TRUE(screen.contains(report)) << report.x() << "," << report.y() << " " << report.width();
  // (The test screen may be too narrow for room beside the dialog.)
  if (screen.width() - d->frameGeometry().width() >= 360) {
    EXPECT_FALSE(report.intersects(d->frameGeometry()));
  }
  // Resized by the user, it comes back at that size.
  reportWindow->show();
  // A size set while shown; a dialog opened next on the same document gives its report the same
  // size.
  reportWindow->resize(500, 400);
  reportWindow->hide();
  // `Open` returns the newest dialog, not the one resized above.
  CollectionSettingsDialog* next = Open(doc);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Named<QPlainTextEdit>(*next, "TestReport")->size(), QSize(500, 400));
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, EveryRuleFieldSaysWhatItDoes) {
  DocumentWindow doc(place);
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // Each listed control must carry a non-empty tooltip; `Named` without a type is enough to read
  // it.
  for (const char* name :
       {"LabeledEdit1", "LabeledEdit2", "LabeledEdit3", "LabeledEdit4", "LabeledEdit5", "LabeledEdit7", "LabeledEdit6",
        "CheckBox1", "RadioButton3", "RadioButton4", "Label1", "CheckBox3", "CheckBox2", "CheckBox4", "CheckBox5",
        "CheckBox6", "Button1", "LabeledEdit7Label", "LabeledEdit6Label", "AutoListCheck", "AutoBodyCheck",
        "AutoEncodingCheck", "SkipSeenCheck", "ForgetHistoryButton", "IntervalEdit", "RuleSetCombo",
        "SaveRuleSetButton", "DeleteRuleSetButton", "TestRulesButton"})
    EXPECT_FALSE(Named(*d, name)->toolTip().isEmpty()) << name;
  // Spot checks that the tooltips of the amount, address, start value and marker fields explain
  // those fields.
  EXPECT_TRUE(Named<QLineEdit>(*d, "LabeledEdit7")->toolTip().contains(QStringLiteral("一个列表页上取多少篇文章")));
  EXPECT_TRUE(Named<QLineEdit>(*d, "LabeledEdit1")->toolTip().contains(QStringLiteral("不勾选爬行时 {i} 不会被替换")));
  EXPECT_TRUE(Named<QLineEdit>(*d, "LabeledEdit6")->toolTip().contains(QStringLiteral("1 会被换成 0")));
  EXPECT_TRUE(Named<QLineEdit>(*d, "LabeledEdit2")->toolTip().contains(QStringLiteral("文章链接区域")));
  EXPECT_TRUE(Named<QLineEdit>(*d, "LabeledEdit4")->toolTip().contains(QStringLiteral("正文")));
}

// 起始值 or 采集量 the run cannot read (a set written by hand): the run stops
// where it is, and the status says why instead of "working".
TEST_F(SteerTest, ARunStoppedForWantOfANumberSaysWhich) {
  LocalServer server;
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul><a href=\"/a.html\">t1</a><a href=\"/b.html\">t2</a></ul>", "text/html");
  });
  server.svr().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<p>body</p>", "text/html");
  });
  server.Start();
  const struct Case {
    R::Text field;
    const char* value;
    const char* status;
  } cases[] = {
      {R::CollectCount, "abc", "采集量不是数字, 采集已停止"},
      {R::PageStart, "two", "起始值不是整数, 采集已停止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new window each time through the loop, destroyed at the end of the case.
    DocumentWindow doc(place);
    doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
    doc.Rules().set(R::TitleStart, "<ul>");
    doc.Rules().set(R::TitleEnd, "</ul>");
    doc.Rules().set(c.field, c.value);
    doc.StartCollection();
    // The button comes back as the run's progress ends; its last events
    // may still be on their way, so the status is waited for.
    ASSERT_TRUE(WaitFor([&] { return Named<QPushButton>(doc, "Button10")->isEnabled(); }, 30000));
    EXPECT_TRUE(WaitFor([&] { return Named<QLabel>(doc, "Label5")->text() == QString::fromUtf8(c.status); }, 30000))
        << Named<QLabel>(doc, "Label5")->text().toStdString();
    // The log also records the reason the run stopped.
    emit Named<ClickLabel>(doc, "ProgressLabel")->clicked();
    EXPECT_TRUE(doc.RunStatus().LogWindow()->toPlainText().contains(QString::fromUtf8(c.status)));
    ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
  }
  // Other ends keep their status.
  DocumentWindow doc(place);
  doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
  doc.Rules().set(R::TitleStart, "<ul>");
  doc.Rules().set(R::TitleEnd, "</ul>");
  doc.Rules().set(R::CollectCount, "1");
  doc.StartCollection();
  ASSERT_TRUE(WaitFor([&] { return Named<QPushButton>(doc, "Button10")->isEnabled(); }, 30000));
  EXPECT_TRUE(WaitFor([&] { return Named<QLabel>(doc, "Label5")->text() == QStringLiteral("结束"); }, 30000))
      << Named<QLabel>(doc, "Label5")->text().toStdString();
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

// The run log opens whole on the document's screen, wherever the document
// stands and wherever the log was before.
TEST_F(SteerTest, TheRunLogOpensWholeOnTheDocumentsScreen) {
  DocumentWindow doc(place);
  // The same available area is used for every position, so each check measures against the
  // document's own screen.
  const QRect screen = doc.screen()->availableGeometry();
  // Positions near the bottom right, left of the screen, and just inside its top left corner.
  for (const QPoint at : {QPoint(screen.right() - 100, screen.bottom() - 100), QPoint(screen.left() - 300, 0),
                          screen.topLeft() + QPoint(20, 20)}) {
    SCOPED_TRACE(at.x());
    doc.move(at);
    doc.show();
    // Opening the log through the label's click signal, as a user would.
    emit Named<ClickLabel>(doc, "ProgressLabel")->clicked();
    QPlainTextEdit* log = doc.RunStatus().LogWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(screen.contains(log->frameGeometry())) << log->frameGeometry().x() << "," << log->frameGeometry().y();
    // Left where a screen used to be.
    log->move(screen.right() + 2000, screen.bottom() + 2000);
    log->close();
  }
}
