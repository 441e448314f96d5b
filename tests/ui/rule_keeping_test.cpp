// A document's rules as the user's work: the set they came from is asked
// about before they are dropped (closing the window, choosing another set),
// "确定" and "目标" offer to save them into it, and a saved set is said so.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/RuleSets.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "collect/ui/PublishTargetDialog.h"
#include "document/ui/DocumentWindow.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

class RuleKeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    place.databasePath = dir.file("none.mdb");
    RuleSet a;
    a.texts[R::SourceUrl] = "http://a.test/list.html";
    a.texts[R::TitleStart] = "<ul>";
    ASSERT_TRUE(Store().Save("A", a));
    RuleSet b;
    b.texts[R::SourceUrl] = "http://b.test/list.html";
    b.texts[R::TitleStart] = "<ol>";
    ASSERT_TRUE(Store().Save("B", b));
    Store().SetLastUsed("A");
  }
  // Windows delete themselves once closed; the others go here.
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<DocumentWindow>& w : windows)
      if (w) delete w.data();
  }
  // A window as the program opens one: with the set used last, "A".
  DocumentWindow* NewWindow() {
    auto* doc = new DocumentWindow(place);
    doc->setWindowTitle(QStringLiteral("文档"));
    doc->LoadFromDatabase();
    windows.emplace_back(doc);
    return doc;
  }
  static CollectionSettingsDialog* Open(DocumentWindow& doc) {
    doc.OpenCollectionSettings();
    auto dialogs = doc.findChildren<CollectionSettingsDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.back();
  }
  // "跳过已采集的文章" on and the target a WordPress site, confirmed without
  // saving: the edits the issue found lost after a restart.
  static void EditAndConfirmWithoutSaving(DocumentWindow& doc, FakeBoxes& boxes) {
    CollectionSettingsDialog* d = Open(doc);
    ASSERT_NE(d, nullptr);
    Named<QCheckBox>(*d, "SkipSeenCheck")->setChecked(true);
    boxes.answers.push_back(false);  // not into "A" yet
    ASSERT_TRUE(d->ApplyAndClose());
    doc.Rules().set(R::PublishToWordPress, true);
    doc.Rules().set(R::WordPressUrl, "http://wp.test");
  }
  static std::vector<BoxCall> Said(const FakeBoxes& boxes, const QString& text) {
    std::vector<BoxCall> out;
    for (const BoxCall& c : boxes.calls)
      if (c.text == text) out.push_back(c);
    return out;
  }
  // The working folder's rule sets, as the windows keep them.
  RuleSetStore Store() const { return RuleSetStore(dir.path()); }
  TempDir dir;
  FakeBoxes boxes;
  Workplace place{dir.path()};
  std::vector<QPointer<DocumentWindow>> windows;
};

}  // namespace

// 保存 puts the rules into their set (a restart then finds them there),
// 不保存 lets the window go with the set as it was, 取消 keeps the window.
TEST_F(RuleKeepingTest, ClosingAfterRuleEditsAsksAboutTheirSet) {
  const struct Case {
    SaveAnswer answer;
    bool closed, saved;
  } cases[] = {
      {SaveAnswer::Save, true, true},
      {SaveAnswer::Discard, true, false},
      {SaveAnswer::Cancel, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    SetUp();  // "A" as written at first
    boxes.calls.clear();
    DocumentWindow* doc = NewWindow();
    ASSERT_EQ(doc->Rules().get(R::TitleStart), "<ul>");
    EditAndConfirmWithoutSaving(*doc, boxes);
    boxes.saveAnswers.push_back(c.answer);
    EXPECT_EQ(doc->close(), c.closed);
    ASSERT_EQ(boxes.Of("ask").size(), 1u);
    EXPECT_EQ(boxes.Of("ask")[0].text, QStringLiteral("“文档”的采集规则已修改, 是否保存到规则“A”?"));
    EXPECT_TRUE(boxes.Of("input").empty());  // the set has its name
    const RuleSet onDisk = Store().Load("A");
    EXPECT_EQ(onDisk.flags[R::SkipSeen], c.saved);
    EXPECT_EQ(onDisk.flags[R::PublishToWordPress], c.saved);
    EXPECT_EQ(Said(boxes, QStringLiteral("已保存规则 \"A\"")).size(), c.saved ? 1u : 0u);
    if (c.saved) {
      // After a restart: the saved set as it was left.
      DocumentWindow* next = NewWindow();
      EXPECT_TRUE(next->Rules().get(R::SkipSeen));
      EXPECT_TRUE(next->Rules().get(R::PublishToWordPress));
      EXPECT_EQ(next->Rules().get(R::WordPressUrl), "http://wp.test");
    }
  }
}

TEST_F(RuleKeepingTest, UnchangedRulesCloseWithoutAskingAndRulesOfNoSetAskForAName) {
  DocumentWindow* same = NewWindow();
  // Opened and confirmed as they are, the address given its scheme.
  ASSERT_TRUE(Open(*same)->ApplyAndClose());
  EXPECT_TRUE(same->close());
  EXPECT_TRUE(boxes.Of("ask").empty());
  EXPECT_TRUE(boxes.Of("question").empty());

  // No set used last: the rules came from none; 保存 asks for its name.
  Store().SetLastUsed("");
  DocumentWindow* fresh = NewWindow();
  EXPECT_TRUE(fresh->Kept().name.empty());
  fresh->Rules().set(R::BodyStart, "<div>");
  boxes.saveAnswers = {SaveAnswer::Save, SaveAnswer::Save};
  boxes.inputs = {QString()};  // the name box cancelled: the window stays
  EXPECT_FALSE(fresh->close());
  EXPECT_EQ(boxes.Of("ask").back().text, QStringLiteral("“文档”的采集规则已修改, 是否保存为规则?"));
  boxes.inputs = {QStringLiteral("新站")};
  EXPECT_TRUE(fresh->close());
  EXPECT_EQ(Store().Load("新站").texts[R::BodyStart], "<div>");
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("已保存规则 \"新站\""));
}

// Choosing another set over edited fields: 保存 writes them into the set
// shown first, 不保存 drops them, 取消 keeps them and the set shown.
TEST_F(RuleKeepingTest, ChoosingAnotherSetOverEditsAsksAboutTheShownOne) {
  const struct Case {
    SaveAnswer answer;
    const char* fieldAfter;  // 标题起始标志 after the choice
    const char* comboAfter;
    const char* aOnDisk;     // "A"'s 标题起始标志 after the choice
  } cases[] = {
      {SaveAnswer::Save, "<ol>", "B", "<table>"},
      {SaveAnswer::Discard, "<ol>", "B", "<ul>"},
      {SaveAnswer::Cancel, "<table>", "A", "<ul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    SetUp();
    boxes.calls.clear();
    DocumentWindow* doc = NewWindow();
    CollectionSettingsDialog* d = Open(*doc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Named<QComboBox>(*d, "RuleSetCombo")->currentText(), "A");
    Named<QLineEdit>(*d, "LabeledEdit2")->setText("<table>");
    boxes.saveAnswers.push_back(c.answer);
    d->RuleSets().Choose("B");
    ASSERT_EQ(boxes.Of("ask").size(), 1u);
    EXPECT_EQ(boxes.Of("ask")[0].text, QStringLiteral("是否保存对规则“A”的修改?"));
    EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit2")->text(), c.fieldAfter);
    EXPECT_EQ(Named<QComboBox>(*d, "RuleSetCombo")->currentText(), c.comboAfter);
    EXPECT_EQ(Store().Load("A").texts[R::TitleStart], c.aOnDisk);
    // Nothing reaches the window before "确定".
    EXPECT_EQ(doc->Rules().get(R::TitleStart), "<ul>");
  }
  // Unedited fields take another set without a question.
  boxes.calls.clear();
  DocumentWindow* doc = NewWindow();
  CollectionSettingsDialog* d = Open(*doc);
  d->RuleSets().Choose("B");
  EXPECT_TRUE(boxes.Of("ask").empty());
  EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit2")->text(), "<ol>");
  // Confirmed, the window's rules are "B"'s and unchanged against it.
  ASSERT_TRUE(d->ApplyAndClose());
  EXPECT_EQ(doc->Kept().name, "B");
  EXPECT_TRUE(doc->close());
  EXPECT_TRUE(boxes.Of("ask").empty());
}

// "确定" on rules of a saved set offers to save them into it; "保存规则"
// and the offer both say "已保存".
TEST_F(RuleKeepingTest, ConfirmOffersToSaveIntoTheSetTheRulesCameFrom) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    SetUp();
    boxes.calls.clear();
    DocumentWindow* doc = NewWindow();
    CollectionSettingsDialog* d = Open(*doc);
    Named<QLineEdit>(*d, "IntervalEdit")->setText("3");
    boxes.answers.push_back(yes);
    ASSERT_TRUE(d->ApplyAndClose());
    ASSERT_EQ(boxes.Of("question").size(), 1u);
    EXPECT_EQ(boxes.Of("question")[0].text, QStringLiteral("规则已修改, 要保存到规则 \"A\" 吗?"));
    EXPECT_EQ(Store().Load("A").texts[R::ArticleInterval], yes ? "3" : "0");
    EXPECT_EQ(Said(boxes, QStringLiteral("已保存规则 \"A\"")).size(), yes ? 1u : 0u);
    EXPECT_EQ(doc->Rules().get(R::ArticleInterval), "3");
    // Saved, closing asks nothing; declined, it asks.
    boxes.saveAnswers.push_back(SaveAnswer::Discard);
    EXPECT_TRUE(doc->close());
    EXPECT_EQ(boxes.Of("ask").size(), yes ? 0u : 1u);
  }
  // Nothing changed: no offer.
  boxes.calls.clear();
  DocumentWindow* doc = NewWindow();
  ASSERT_TRUE(Open(*doc)->ApplyAndClose());
  EXPECT_TRUE(boxes.Of("question").empty());
}

// "目标" of the document window changes the rules too: its "确定" offers
// the same, and the saved set keeps the WordPress target.
TEST_F(RuleKeepingTest, PublishTargetConfirmOffersToSaveIntoTheSet) {
  DocumentWindow* doc = NewWindow();
  doc->ChoosePublishTarget();
  auto* target = doc->findChild<PublishTargetDialog*>();
  ASSERT_NE(target, nullptr);
  Named<QRadioButton>(*target, "WordPressTargetRadio")->setChecked(true);
  Named<QLineEdit>(*target, "WordPressUrlEdit")->setText("http://wp.test");
  Named<QLineEdit>(*target, "WordPressUserEdit")->setText("editor");
  boxes.answers.push_back(true);
  target->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_EQ(boxes.Of("question").size(), 1u);
  EXPECT_EQ(boxes.Of("question")[0].title, QStringLiteral("发布目标"));
  const RuleSet onDisk = Store().Load("A");
  EXPECT_TRUE(onDisk.flags[R::PublishToWordPress]);
  EXPECT_EQ(onDisk.texts[R::WordPressUrl], "http://wp.test");
  EXPECT_FALSE(doc->Kept().Differs(doc->RulesAsSet()));
  // The 接口 field shows where 上传 goes now.
  EXPECT_FALSE(Named<QLineEdit>(*doc, "Edit3")->isVisibleTo(doc));
  QLineEdit* shown = Named<QLineEdit>(*doc, "WordPressTargetEdit");
  EXPECT_TRUE(shown->isVisibleTo(doc));
  EXPECT_EQ(shown->geometry(), Named<QLineEdit>(*doc, "Edit3")->geometry());
  EXPECT_EQ(shown->text(), QStringLiteral("WP wp.test"));
  EXPECT_TRUE(shown->isReadOnly());
  // Back to the form post: the 接口 field again, as it was.
  doc->Rules().set(R::PublishToWordPress, false);
  doc->ShowPublishTarget();
  EXPECT_TRUE(Named<QLineEdit>(*doc, "Edit3")->isVisibleTo(doc));
  EXPECT_FALSE(shown->isVisibleTo(doc));
  // A new window with the saved set shows its target from the start.
  DocumentWindow* next = NewWindow();
  EXPECT_TRUE(Named<QLineEdit>(*next, "WordPressTargetEdit")->isVisibleTo(next));
}

// Deleting the set shown: the fields stay, and saving them asks for a name.
TEST_F(RuleKeepingTest, DeletingTheShownSetLeavesRulesOfNoSet) {
  DocumentWindow* doc = NewWindow();
  CollectionSettingsDialog* d = Open(*doc);
  Named<QComboBox>(*d, "RuleSetCombo")->setCurrentText("A");
  d->RuleSets().Delete();
  EXPECT_TRUE(d->RuleSets().Shown().name.empty());
  Named<QLineEdit>(*d, "LabeledEdit3")->setText("</ul>");
  ASSERT_TRUE(d->ApplyAndClose());
  EXPECT_EQ(boxes.Of("question").size(), 1u);  // the delete only
  EXPECT_TRUE(doc->Kept().name.empty());
  boxes.saveAnswers.push_back(SaveAnswer::Cancel);
  EXPECT_FALSE(doc->close());
  EXPECT_EQ(boxes.Of("ask").back().text, QStringLiteral("“文档”的采集规则已修改, 是否保存为规则?"));
}
