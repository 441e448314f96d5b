// The collection settings dialog.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "database/History.h"
#include "document/ui/DocumentWindow.h"
#include "widgets/ClickLabel.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

class SettingsDialogTest : public ::testing::Test {
 protected:
  CollectionSettingsDialog* Open() {
    doc.OpenCollectionSettings();
    auto dialogs = doc.findChildren<CollectionSettingsDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.back();
  }
  FakeBoxes boxes;
  DocumentWindow doc;
};

}  // namespace

TEST_F(SettingsDialogTest, NewDocumentShowsItsDefaults) {
  CollectionSettingsDialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle(), QStringLiteral("采集设置"));
  EXPECT_EQ(d->size(), QSize(543, 380));
  EXPECT_EQ(d->sourceUrl.edit->text(), "");  // not the design-time "http://"
  EXPECT_EQ(d->collectCount.edit->text(), "5");
  EXPECT_EQ(d->pageStart.edit->text(), "2");
  EXPECT_TRUE(d->listTraversalRadio->isChecked());
  EXPECT_FALSE(d->singlePageRadio->isEnabled());
  EXPECT_TRUE(d->countUpRadio->isChecked());
  EXPECT_FALSE(d->crawlGroup->isVisible());
  for (QCheckBox* c : {d->crawlCheck, d->saveCheck, d->utf8Check, d->uploadCheck, d->spinCheck, d->insertKeywordsCheck})
    EXPECT_FALSE(c->isChecked());
  EXPECT_EQ(d->sourceUrl.label->text(), QStringLiteral("采集地址     "));
  EXPECT_EQ(d->saveCheck->text(), QStringLiteral("采集后保存到本地 "));
  EXPECT_EQ(d->copyPageTagLink->text(), QStringLiteral("点击复制分页标签{i}    "));
}

TEST_F(SettingsDialogTest, AddressRuleOnConfirm) {
  struct Case { const char* typed; const char* stored; };
  const Case cases[] = {
      {"", "http://"},
      {"http://", "http://"},
      {"http://a.cn/{i}.html", "http://a.cn/{i}.html"},
      {"https://a.cn/", "https://a.cn/"},  // https kept as typed
      {"HTTP://a.cn/", "http://HTTP://a.cn/"},
      {" http://a.cn", "http:// http://a.cn"},
      {"ftp://x", "http://ftp://x"},
      {"a.cn/列表", "http://a.cn/列表"},
  };
  for (const auto& c : cases) {
    CollectionSettingsDialog* d = Open();
    d->sourceUrl.edit->setText(QString::fromUtf8(c.typed));
    d->ApplyAndClose();
    EXPECT_EQ(doc.Rules().get(R::SourceUrl), G(c.stored)) << c.typed;
    EXPECT_EQ(d->sourceUrl.edit->text(), QString::fromUtf8(c.typed));  // the edit keeps the typing
    EXPECT_FALSE(d->isVisible());
  }
}

TEST_F(SettingsDialogTest, ConfirmWritesEveryFieldAndCloseWritesNothing) {
  CollectionSettingsDialog* d = Open();
  d->titleStart.edit->setText(QStringLiteral("<ul class=\"list\">"));
  d->titleEnd.edit->setText(QStringLiteral("</ul>"));
  d->bodyStart.edit->setText(QStringLiteral("<div id=正文>"));
  d->bodyEnd.edit->setText(QStringLiteral("</div>"));
  d->collectCount.edit->setText(QStringLiteral(" 7 "));
  d->crawlCheck->setChecked(true);
  EXPECT_TRUE(d->crawlGroup->isVisible());
  d->countUpDownRadio->setChecked(true);
  d->pageStart.edit->setText("3");
  for (QCheckBox* c : {d->saveCheck, d->utf8Check, d->uploadCheck, d->spinCheck, d->insertKeywordsCheck})
    c->setChecked(true);
  d->crawlCheck->setChecked(false);  // hidden group still written
  EXPECT_FALSE(d->crawlGroup->isVisible());
  d->ApplyAndClose();

  R& r = doc.Rules();
  EXPECT_EQ(r.get(R::TitleStart), G("<ul class=\"list\">"));
  EXPECT_EQ(r.get(R::TitleEnd), "</ul>");
  EXPECT_EQ(r.get(R::BodyStart), G("<div id=正文>"));
  EXPECT_EQ(r.get(R::BodyEnd), "</div>");
  EXPECT_EQ(r.get(R::CollectCount), " 7 ");
  EXPECT_EQ(r.get(R::PageStart), "3");
  EXPECT_FALSE(r.get(R::CrawlPages));
  EXPECT_FALSE(r.get(R::PageCountUp));
  EXPECT_TRUE(r.get(R::PageCountUpDown));
  EXPECT_FALSE(r.get(R::SinglePageMode));
  EXPECT_TRUE(r.get(R::ListTraversalMode));
  for (auto f : {R::SaveAfterCollect, R::SourceIsUtf8, R::UploadAfterCollect, R::SpinAfterCollect,
                 R::InsertKeywords})
    EXPECT_TRUE(r.get(f));

  // A new dialog shows the rules; closing it from the title bar asks, and
  // "no" writes nothing.
  r.set(R::CrawlPages, true);
  CollectionSettingsDialog* again = Open();
  ASSERT_NE(again, d);
  EXPECT_TRUE(again->crawlGroup->isVisible());
  EXPECT_TRUE(again->insertKeywordsCheck->isChecked());
  EXPECT_TRUE(again->countUpDownRadio->isChecked());
  again->titleStart.edit->setText("changed");
  boxes.answers.push_back(false);
  again->close();
  EXPECT_EQ(boxes.calls.back().kind, "question");
  EXPECT_FALSE(again->isVisible());
  EXPECT_EQ(r.get(R::TitleStart), G("<ul class=\"list\">"));
}

TEST_F(SettingsDialogTest, LastConfirmedDialogWins) {
  CollectionSettingsDialog* a = Open();
  CollectionSettingsDialog* b = Open();
  a->titleStart.edit->setText("a");
  b->titleStart.edit->setText("b");
  b->ApplyAndClose();
  a->ApplyAndClose();
  EXPECT_EQ(doc.Rules().get(R::TitleStart), "a");
}

TEST_F(SettingsDialogTest, TagLabelCopiesThePageTag) {
  CollectionSettingsDialog* d = Open();
  d->CopyPageTag();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "{i}");
  ASSERT_EQ(boxes.Of("plain").size(), 1u);
  EXPECT_EQ(boxes.Of("plain")[0].text, QStringLiteral("复制成功,请将分页标签粘贴到需要位置"));
}

TEST(SettingsDialogLifetime, DialogDiesWithItsDocument) {
  FakeBoxes boxes;
  auto* doc = new DocumentWindow;
  doc->OpenCollectionSettings();
  QPointer<CollectionSettingsDialog> d = doc->findChild<CollectionSettingsDialog*>();
  ASSERT_TRUE(d);
  delete doc;
  EXPECT_FALSE(d);
}

TEST_F(SettingsDialogTest, SkipSeenAndAutoEncodingGoIntoTheRulesAndTheRuleSet) {
  CollectionSettingsDialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->skipSeenCheck->text(), QStringLiteral("跳过已采集的文章"));
  EXPECT_EQ(d->autoEncodingCheck->text(), QStringLiteral("自动识别编码"));
  EXPECT_EQ(d->forgetHistoryButton->text(), QStringLiteral("清除采集记录"));
  EXPECT_EQ(d->findChild<QCheckBox*>("SkipSeenCheck"), d->skipSeenCheck);
  EXPECT_EQ(d->findChild<QCheckBox*>("AutoEncodingCheck"), d->autoEncodingCheck);
  EXPECT_EQ(d->findChild<QPushButton*>("ForgetHistoryButton"), d->forgetHistoryButton);
  // Off by default: the run keeps its old behaviour.
  EXPECT_FALSE(d->skipSeenCheck->isChecked());
  EXPECT_FALSE(d->autoEncodingCheck->isChecked());
  // New controls sit in free space: inside the window, over no other control.
  for (QWidget* w : {static_cast<QWidget*>(d->skipSeenCheck), static_cast<QWidget*>(d->autoEncodingCheck),
                     static_cast<QWidget*>(d->forgetHistoryButton), static_cast<QWidget*>(d->retryUnconfirmedButton)}) {
    EXPECT_TRUE(d->rect().contains(w->geometry())) << w->objectName().toStdString();
    for (QWidget* other : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other != w && other->isWindow() == false && other != d->crawlGroup) {
        EXPECT_FALSE(w->geometry().intersects(other->geometry()))
            << w->objectName().toStdString() << " over " << other->objectName().toStdString();
      }
    }
  }

  d->utf8Check->setChecked(true);
  d->autoEncodingCheck->setChecked(true);
  EXPECT_FALSE(d->utf8Check->isEnabled());
  d->skipSeenCheck->setChecked(true);
  d->ApplyAndClose();
  EXPECT_TRUE(doc.Rules().get(R::SkipSeen));
  EXPECT_TRUE(doc.Rules().get(R::AutoEncoding));
  EXPECT_EQ(EncodingOf(doc.Rules()), PageEncodingMode::kAuto);
  const RuleSet typed = d->FieldsAsTyped();
  EXPECT_TRUE(typed.flags[R::SkipSeen]);
  EXPECT_EQ(EncodingOf(typed), PageEncodingMode::kAuto);

  // A set without them clears both boxes.
  d->ShowRuleSet(RuleSet());
  EXPECT_FALSE(d->skipSeenCheck->isChecked());
  EXPECT_FALSE(d->autoEncodingCheck->isChecked());
  EXPECT_TRUE(d->utf8Check->isEnabled());
}

TEST_F(SettingsDialogTest, ForgetHistoryClearsTheTypedSiteOnlyAfterAsking) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {});
  {
    History h(db);
    h.RecordCollected("http://a.cn/1.html", "1", "");
    h.RecordCollected("http://a.cn/2.html", "2", "");
    h.RecordCollected("http://b.cn/1.html", "3", "");
  }
  CollectionSettingsDialog* d = Open();
  d->historyDbPath = db;
  d->sourceUrl.edit->setText(QStringLiteral("a.cn/list_{i}.html"));
  boxes.answers = {false};
  d->ForgetHistory();
  EXPECT_EQ(History(db).Count(), 3);
  ASSERT_FALSE(boxes.calls.empty());
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("要清除 http://a.cn/ 的 2 条采集记录吗?\n清除后这些文章会被重新采集."));

  boxes.answers = {true};
  d->ForgetHistory();
  EXPECT_EQ(History(db).Count(), 1);
  EXPECT_EQ(History(db).Count("http://b.cn/"), 1);
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("已清除 2 条采集记录"));

  d->ForgetHistory();
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("没有 http://a.cn/ 的采集记录"));
  // No host: nothing asked, nothing gone.
  d->sourceUrl.edit->setText(QStringLiteral("http://"));
  d->ForgetHistory();
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("请先填写采集地址"));
  EXPECT_EQ(History(db).Count(), 1);
  // A missing database is a box, not a new file.
  d->historyDbPath = dir.file("none.mdb");
  d->sourceUrl.edit->setText(QStringLiteral("http://a.cn/"));
  d->ForgetHistory();
  EXPECT_EQ(boxes.calls.back().kind, QStringLiteral("standalone"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.mdb")));
}

TEST_F(SettingsDialogTest, RetryUnconfirmedMarksTheSitesPostsInDoubtAfterAsking) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {});
  {
    History h(db);
    for (const char* u : {"http://a.cn/1.html", "http://a.cn/2.html", "http://b.cn/1.html"}) {
      h.RecordCollected(u, "t", "");
      h.RecordPosting(u);
    }
    h.RecordUploaded("http://a.cn/2.html");
  }
  CollectionSettingsDialog* d = Open();
  EXPECT_EQ(d->findChild<QPushButton*>("RetryUnconfirmedButton"), d->retryUnconfirmedButton);
  EXPECT_EQ(d->retryUnconfirmedButton->text(), QStringLiteral("重发未确认"));
  d->historyDbPath = db;
  d->sourceUrl.edit->setText(QStringLiteral("http://a.cn/list.html"));
  boxes.answers = {false};
  d->RetryUnconfirmed();
  EXPECT_EQ(History(db).CountUnconfirmed(), 2);
  ASSERT_FALSE(boxes.calls.empty());
  EXPECT_TRUE(boxes.calls.back().text.startsWith(QStringLiteral("http://a.cn/ 有 1 篇文章已发出上传但未得到确认")));

  boxes.answers = {true};
  d->RetryUnconfirmed();
  EXPECT_EQ(History(db).State("http://a.cn/1.html"), HistoryState::kCollected);
  EXPECT_EQ(History(db).State("http://b.cn/1.html"), HistoryState::kPosting);
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("1 篇文章将在下次采集时重新上传"));
  d->RetryUnconfirmed();
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("http://a.cn/ 没有未确认的上传"));
}
