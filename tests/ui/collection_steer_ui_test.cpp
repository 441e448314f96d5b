// Steering collection from the windows: rule sets in the settings dialog, a
// new window starting with the set used last, start/stop and the progress
// label, and the retry box modal to its own window only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include "LocalServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/RunProgress.h"
#include "collect/RuleSets.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "document/DocumentPort.h"
#include "document/ui/DocumentWindow.h"
#include "shell/Workers.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

class SteerTest : public ::testing::Test {
 protected:
  void SetUp() override { DocumentWindow::DatabasePath() = QString::fromStdString(dir.file("none.mdb")); }
  void TearDown() override { DocumentWindow::DatabasePath() = "db1.mdb"; }
  CollectionSettingsDialog* Open(DocumentWindow& doc) {
    doc.OpenCollectionSettings();
    auto dialogs = doc.findChildren<CollectionSettingsDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.back();
  }
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FakeBoxes boxes;
};

}  // namespace

TEST_F(SteerTest, RuleSetSavedChosenAndUsedByTheNextWindow) {
  {
    DocumentWindow doc;
    doc.interfaceEdit->setText("http://example.test/up.php");
    CollectionSettingsDialog* d = Open(doc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ruleSetCombo->count(), 0);
    d->sourceUrl.edit->setText("http://example.test/list.html");
    d->titleStart.edit->setText(QStringLiteral("<ul class=\"新闻\">"));
    d->crawlCheck->setChecked(true);
    d->intervalEdit->setText("2");
    boxes.inputs.push_back(QStringLiteral("新闻站"));
    d->SaveRuleSet();
    EXPECT_EQ(d->ruleSetCombo->currentText(), QStringLiteral("新闻站"));
    const RuleSet saved = RuleSetStore().Load("新闻站");
    EXPECT_EQ(saved.texts[R::TitleStart], G("<ul class=\"新闻\">"));
    EXPECT_EQ(saved.texts[R::ArticleInterval], "2");
    EXPECT_TRUE(saved.flags[R::CrawlPages]);
    EXPECT_EQ(saved.interfaceAddress, "http://example.test/up.php");

    // Edits, then the set chosen again: the fields come back.
    d->titleStart.edit->setText("changed");
    d->ChooseRuleSet(QStringLiteral("新闻站"));
    EXPECT_EQ(d->titleStart.edit->text(), QStringLiteral("<ul class=\"新闻\">"));

    // Saving under the same name asks first; an invalid name is refused.
    boxes.inputs.push_back(QStringLiteral("新闻站"));
    d->SaveRuleSet();
    EXPECT_EQ(boxes.calls.back().text, QStringLiteral("规则 \"新闻站\" 已存在, 要替换吗?"));
    boxes.inputs.push_back(QStringLiteral("a/b"));
    d->SaveRuleSet();
    EXPECT_TRUE(boxes.calls.back().text.startsWith(QStringLiteral("规则名称不能用作文件名")));
    EXPECT_EQ(RuleSetStore().List(), (std::vector<std::string>{"新闻站"}));
    d->ApplyAndClose();
  }
  // A new window (after a restart) starts with the set used last.
  DocumentWindow next;
  next.LoadFromDatabase();
  EXPECT_EQ(next.Rules().get(R::TitleStart), G("<ul class=\"新闻\">"));
  EXPECT_TRUE(next.Rules().get(R::CrawlPages));
  EXPECT_EQ(next.interfaceEdit->text(), "http://example.test/up.php");
}

TEST_F(SteerTest, BrokenRuleFileNamesItsLineAndChangesNothing) {
  std::filesystem::create_directories("rules");
  WriteFile("rules/bad.ini", "SourceUrl = http://x/\nTitleStart = a\nnonsense\n");
  DocumentWindow doc;
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  d->titleStart.edit->setText("kept");
  d->ChooseRuleSet("bad");
  EXPECT_EQ(d->titleStart.edit->text(), "kept");
  ASSERT_FALSE(boxes.Of("standalone").empty());
  const QString text = boxes.Of("standalone").back().text;
  EXPECT_TRUE(text.contains(QStringLiteral("第3行"))) << text.toStdString();
  EXPECT_TRUE(text.contains("expected Key = value")) << text.toStdString();
}

TEST_F(SteerTest, DeleteAsksAndClosingAfterEditsAsksWhetherToKeepThem) {
  RuleSetStore().Save("one", RuleSet());
  DocumentWindow doc;
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->ruleSetCombo->count(), 1);
  d->ruleSetCombo->setCurrentIndex(0);
  d->DeleteRuleSet();  // the fake boxes answer yes
  ASSERT_FALSE(boxes.calls.empty());
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("要删除规则 \"one\" 吗?"));
  EXPECT_TRUE(RuleSetStore().List().empty());

  d->titleEnd.edit->setText("</ol>");
  const size_t before = boxes.calls.size();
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
  DocumentWindow doc;
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  d->sourceUrl.edit->setText(QString::fromStdString(server.Url("/list.html")));
  d->titleStart.edit->setText("<ul>");
  d->titleEnd.edit->setText("</ul>");
  d->bodyStart.edit->setText("<p>");
  d->bodyEnd.edit->setText("</span>");
  d->TestRules();
  EXPECT_TRUE(d->Testing());
  EXPECT_EQ(d->testRulesButton->text(), QStringLiteral("取消测试"));
  ASSERT_TRUE(WaitFor([&] { return !d->Testing(); }));
  const QString report = d->testReport->toPlainText();
  EXPECT_TRUE(report.contains(QStringLiteral("1. t1 -> "))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("正文结束标志: 未找到"))) << report.toStdString();
  EXPECT_EQ(d->testRulesButton->text(), QStringLiteral("测试规则"));
  // Nothing written: the document's rules are still the old ones.
  EXPECT_EQ(doc.Rules().get(R::TitleStart), "");
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, OneRunPerWindowStopAndCounts) {
  std::atomic<bool> released{false};
  LocalServer server;
  server.svr().Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul><a href=\"/a.html\">t1</a><a href=\"/b.html\">t2</a></ul>", "text/html");
  });
  server.svr().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<p>body</p>", "text/html");
  });
  server.svr().Get("/b.html", [&released](const httplib::Request&, httplib::Response& r) {
    for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content("<p>body</p>", "text/html");
  });
  server.Start();
  DocumentWindow doc;
  doc.Rules().set(R::SourceUrl, server.Url("/list.html"));
  doc.Rules().set(R::TitleStart, "<ul>");
  doc.Rules().set(R::TitleEnd, "</ul>");
  doc.Rules().set(R::BodyStart, "<p>");
  doc.Rules().set(R::BodyEnd, "</p>");
  EXPECT_FALSE(doc.stopCollectionButton->isEnabled());
  doc.StartCollection();
  EXPECT_FALSE(doc.startCollectionButton->isEnabled());
  EXPECT_TRUE(doc.stopCollectionButton->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return doc.progressLabel->text() == QStringLiteral("第1页 已采集1 跳过0 失败0"); }))
      << doc.progressLabel->text().toStdString();
  doc.StopCollection();  // while /b.html is held back
  ASSERT_TRUE(WaitFor([&] { return doc.statusLabel->text() == QStringLiteral("已停止"); }));
  ASSERT_TRUE(WaitFor([&] { return doc.startCollectionButton->isEnabled(); }));
  released = true;
  EXPECT_FALSE(doc.stopCollectionButton->isEnabled());
  EXPECT_EQ(doc.progressLabel->text(),
            QStringLiteral("共1页 采集1篇 上传0篇 失败0次 到: ") + QString::fromStdString(server.Url("/list.html")));

  // With 采集后上传 and no address nothing starts.
  doc.Rules().set(R::UploadAfterCollect, true);
  doc.StartCollection();
  EXPECT_TRUE(boxes.calls.back().text.contains(QStringLiteral("接口地址")));
  EXPECT_TRUE(doc.startCollectionButton->isEnabled());
  ASSERT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(30)));
}

TEST_F(SteerTest, TheRetryBoxIsModalToItsOwnWindowOnly) {
  SetUi(nullptr);  // the real boxes
  DocumentWindow doc, other;
  doc.show();
  other.show();
  auto port = doc.Port();
  std::atomic<bool> shown{false};
  Workers::Instance().Start([port, &shown] {
    port->ShowMessage(G("提示"), G("请查询网络是否畅通"));
    shown = true;
  });
  // The box runs its own loop: look at the windows from inside it.
  bool seen = false, docEnabled = true, otherEnabled = false, appModal = true;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || seen) continue;
      seen = true;
      appModal = QApplication::activeModalWidget() != nullptr;
      docEnabled = doc.isEnabled();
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
  EXPECT_TRUE(doc.isEnabled());
  SetUi(&boxes);
}

// The detection choices, and the markers a rule test proposes taken into the
// marker fields with one click.
TEST_F(SteerTest, DetectionChoicesAndProposedMarkersInTheDialog) {
  const std::string root = std::string(MOLING_SOURCE_DIR) + "/tests/fixtures/extract/";
  // A list whose items hold only their title links, so list markers can be
  // proposed (a run cut by markers takes every link of the region).
  const std::string list = ReadFile(root + "lists/01_ul_gbk.html");
  const std::string article = ReadFile(root + "articles/01_portal_gbk.html");
  LocalServer server;
  server.svr().Get("/bbs/forum.html", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(list, "text/html");
  });
  server.svr().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(article, "text/html");
  });
  server.Start();

  DocumentWindow doc;
  CollectionSettingsDialog* d = Open(doc);
  ASSERT_NE(d, nullptr);
  // A new window: no markers, both choices on.
  EXPECT_TRUE(d->autoListCheck->isChecked());
  EXPECT_TRUE(d->autoBodyCheck->isChecked());
  EXPECT_EQ(d->autoListCheck->text(), QStringLiteral("自动识别列表"));
  EXPECT_EQ(d->autoBodyCheck->text(), QStringLiteral("自动识别正文"));
  EXPECT_FALSE(d->useProposedButton->isEnabled());

  d->sourceUrl.edit->setText(QString::fromStdString(server.Url("/bbs/forum.html")));
  d->TestRules();
  ASSERT_TRUE(WaitFor([&] { return !d->Testing(); }));
  const QString report = d->testReport->toPlainText();
  EXPECT_TRUE(report.contains(QStringLiteral("建议标题起始标志"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("建议正文起始标志"))) << report.toStdString();
  ASSERT_TRUE(d->useProposedButton->isEnabled());
  d->useProposedButton->click();
  EXPECT_FALSE(d->titleStart.edit->text().isEmpty());
  EXPECT_FALSE(d->titleEnd.edit->text().isEmpty());
  EXPECT_FALSE(d->bodyStart.edit->text().isEmpty());
  EXPECT_FALSE(d->bodyEnd.edit->text().isEmpty());
  // The proposed marker occurs in the page as written there.
  EXPECT_NE(list.find(ToGbk(d->titleStart.edit->text())), std::string::npos);

  d->autoBodyCheck->setChecked(false);
  d->ApplyAndClose();
  EXPECT_TRUE(doc.Rules().get(R::AutoList));
  EXPECT_FALSE(doc.Rules().get(R::AutoBody));
  EXPECT_EQ(doc.Rules().get(R::TitleStart), ToGbk(d->titleStart.edit->text()));
  // Saved sets keep the choices.
  boxes.inputs.push_back(QStringLiteral("论坛"));
  d->SaveRuleSet();
  EXPECT_FALSE(RuleSetStore().Load("论坛").flags[R::AutoBody]);
}
