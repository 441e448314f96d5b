// The collection settings dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/NumberFields.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "database/History.h"
#include "document/ui/DocumentWindow.h"
#include "widgets/ClickLabel.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

// Fixture with one document window on a temporary working folder and no database. Open returns the
// newest settings dialog a window has made.
class SettingsDialogTest : public ::testing::Test {
 protected:
  CollectionSettingsDialog* Open() { return Open(doc); }
  // A window can hold several settings dialogs at once, as LastConfirmedDialogWins shows, so the
  // last child found is taken. Returns nullptr when no dialog was made.
  static CollectionSettingsDialog* Open(DocumentWindow& window) {
    window.OpenCollectionSettings();
    auto dialogs = window.findChildren<CollectionSettingsDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.back();
  }
  // What a window on the database at path is given.
  Workplace DatabaseAt(const std::string& path) const {
    // Same working folder, with the database pointed at path whether or not that file exists;
    // ForgetHistory uses this with a missing none.mdb.
    Workplace place(work.path());
    place.databasePath = path;
    return place;
  }
  TempDir work;  // the windows' working folder
  FakeBoxes boxes;
  DocumentWindow doc{Workplace(work.path())};
};

}  // namespace

TEST_F(SettingsDialogTest, NewDocumentShowsItsDefaults) {
  CollectionSettingsDialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle(), QStringLiteral("采集设置"));
  // The default size that NoCaptionIsCutOrCovered also checks captions against.
  EXPECT_EQ(d->size(), QSize(543, 380));
  EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit1")->text(), "");  // not the design-time "http://"
  EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit7")->text(), "5");
  EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit6")->text(), "2");
  EXPECT_TRUE(Named<QRadioButton>(*d, "RadioButton2")->isChecked());
  EXPECT_FALSE(Named<QRadioButton>(*d, "RadioButton1")->isEnabled());
  EXPECT_TRUE(Named<QRadioButton>(*d, "RadioButton3")->isChecked());
  // Hidden until CheckBox1 is checked, as the layout and confirm tests show.
  EXPECT_FALSE(Named<QGroupBox>(*d, "GroupBox1")->isVisible());
  for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6"})
    EXPECT_FALSE(Named<QCheckBox>(*d, box)->isChecked()) << box;
  // The trailing spaces are part of the expected captions; the comparison is exact.
  EXPECT_EQ(Named<QLabel>(*d, "LabeledEdit1Label")->text(), QStringLiteral("采集地址     "));
  EXPECT_EQ(Named<QCheckBox>(*d, "CheckBox2")->text(), QStringLiteral("采集后保存到本地 "));
  EXPECT_EQ(Named<ClickLabel>(*d, "Label1")->text(), QStringLiteral("点击复制分页标签{i}    "));
}

// The layout's controls by their names, each in its place; the controls
// added since sit beside them.
TEST_F(SettingsDialogTest, EveryLayoutControlKeepsItsNameAndPlace) {
  CollectionSettingsDialog* d = Open();
  ASSERT_NE(d, nullptr);
  Named<QCheckBox>(*d, "CheckBox1")->setChecked(true);  // shows GroupBox1
  // Rects are in each control's parent coordinates, so controls under different parents can share
  // one, as RadioButton1 and RadioButton3 do at 16,24.
  const std::pair<const char*, QRect> layout[] = {
      {"LabeledEdit1", {16, 72, 305, 21}},  {"LabeledEdit2", {16, 128, 305, 21}}, {"LabeledEdit3", {16, 176, 305, 21}},
      {"RadioButton1", {16, 24, 113, 17}},  {"RadioButton2", {128, 24, 113, 17}}, {"LabeledEdit4", {16, 224, 305, 21}},
      {"LabeledEdit5", {16, 272, 305, 21}}, {"Button1", {56, 320, 75, 25}},       {"GroupBox1", {336, 96, 185, 153}},
      {"RadioButton3", {16, 24, 113, 17}},  {"RadioButton4", {16, 56, 113, 17}},  {"LabeledEdit6", {16, 96, 121, 21}},
      {"Label1", {16, 128, 153, 13}},       {"CheckBox1", {344, 72, 193, 17}},    {"LabeledEdit7", {296, 22, 97, 21}},
      {"CheckBox4", {328, 288, 105, 17}},   {"CheckBox2", {328, 272, 145, 17}},   {"CheckBox3", {400, 24, 65, 17}},
      {"CheckBox5", {328, 304, 209, 17}},   {"CheckBox6", {328, 256, 209, 17}},
  };
  // Named without a type gives a plain widget; geometry is all that is compared.
  for (const auto& [name, place] : layout) EXPECT_EQ(Named(*d, name)->geometry(), place) << name;
}

// Each rule field goes both ways through its control: opening shows the
// rules' value, "确定" writes what the control holds.
TEST_F(SettingsDialogTest, EveryRuleFieldHasItsControl) {
  // Each line edit paired with the text field it shows on opening and writes on confirm.
  const std::pair<const char*, R::Text> texts[] = {
      {"LabeledEdit1", R::SourceUrl}, {"LabeledEdit2", R::TitleStart},       {"LabeledEdit3", R::TitleEnd},
      {"LabeledEdit4", R::BodyStart}, {"LabeledEdit5", R::BodyEnd},          {"LabeledEdit6", R::PageStart},
      {"LabeledEdit7", R::CollectCount}, {"IntervalEdit", R::ArticleInterval}, {"ConnectionsEdit", R::Connections},
      {"UploadConnectionsEdit", R::UploadConnections},
  };
  for (const auto& [name, field] : texts) {
    // The number settings take numbers within their bounds, 起始值 and 采集量
    // numbers the run reads (see below).
    const bool number = NumberSettingOf(field) != nullptr || field == R::PageStart || field == R::CollectCount;
    const std::string shown = number ? "2" : std::string("http://") + name, typed = number ? "3" : shown + "/typed";
    doc.Rules().set(field, shown);
    // A fresh dialog each round, so it reads the value just set in the rules.
    CollectionSettingsDialog* d = Open();
    EXPECT_EQ(Named<QLineEdit>(*d, name)->text(), QString::fromStdString(shown)) << name;
    Named<QLineEdit>(*d, name)->setText(QString::fromStdString(typed));
    d->ApplyAndClose();
    EXPECT_EQ(doc.Rules().get(field), typed) << name;
  }
  const std::pair<const char*, R::Flag> flags[] = {
      {"CheckBox1", R::CrawlPages},        {"CheckBox2", R::SaveAfterCollect}, {"CheckBox3", R::SourceIsUtf8},
      {"CheckBox4", R::UploadAfterCollect}, {"CheckBox5", R::SpinAfterCollect}, {"CheckBox6", R::InsertKeywords},
      {"AutoListCheck", R::AutoList},      {"AutoBodyCheck", R::AutoBody},     {"SkipSeenCheck", R::SkipSeen},
      {"AutoEncodingCheck", R::AutoEncoding},
  };
  for (const auto& [name, field] : flags) {
    // Each flag is flipped from whatever it holds now, so the check does not depend on the
    // defaults.
    const bool before = doc.Rules().get(field);
    CollectionSettingsDialog* d = Open();
    EXPECT_EQ(Named<QCheckBox>(*d, name)->isChecked(), before) << name;
    Named<QCheckBox>(*d, name)->setChecked(!before);
    d->ApplyAndClose();
    EXPECT_EQ(doc.Rules().get(field), !before) << name;
  }
  // The count direction pair: one of the two, shown and written.
  for (const char* name : {"RadioButton4", "RadioButton3"}) {
    CollectionSettingsDialog* d = Open();
    Named<QRadioButton>(*d, name)->setChecked(true);
    d->ApplyAndClose();
    const bool up = std::string(name) == "RadioButton3";
    EXPECT_EQ(doc.Rules().get(R::PageCountUp), up) << name;
    // The two flags are written as opposites, never both on or both off.
    EXPECT_EQ(doc.Rules().get(R::PageCountUpDown), !up) << name;
    // A new dialog opened on the written rules shows the same choice checked.
    EXPECT_TRUE(Named<QRadioButton>(*Open(), name)->isChecked()) << name;
  }
}

// "确定" and "保存规则" refuse the number settings a rule file refuses, and
// 起始值 and 采集量 the run cannot read (it would stop there without a word),
// naming the field and what it takes; nothing is written and the dialog
// stays open.
TEST_F(SettingsDialogTest, NumberSettingsOutOfBoundsAreRefused) {
  // Each case gives the edit, the text typed into it, and the single box text expected.
  const struct Case {
    const char* edit;
    const char* typed;
    const char* said;
  } cases[] = {
      {"ConnectionsEdit", "0", "并发连接数须为 1 到 16 的整数"},
      {"ConnectionsEdit", "99", "并发连接数须为 1 到 16 的整数"},
      {"ConnectionsEdit", "abc", "并发连接数须为 1 到 16 的整数"},
      {"UploadConnectionsEdit", "4x", "上传连接数须为 1 到 16 的整数"},
      {"UploadConnectionsEdit", "17", "上传连接数须为 1 到 16 的整数"},
      {"IntervalEdit", "99999999999", "采集间隔须为 0 到 3600 之间的秒数"},
      {"IntervalEdit", "-1", "采集间隔须为 0 到 3600 之间的秒数"},
      {"LabeledEdit7", "abc", "采集量须为数字, 如 20"},
      {"LabeledEdit7", " 7 ", "采集量须为数字, 如 20"},
      {"LabeledEdit6", "x", "起始值须为整数, 如 2 (不能留空)"},
      {"LabeledEdit6", "2.5", "起始值须为整数, 如 2 (不能留空)"},
      {"LabeledEdit6", "", "起始值须为整数, 如 2 (不能留空)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " = " + c.typed);
    // Snapshot of the rules, used for the comparison and restored at the end of each round.
    const RuleSet before = RuleSet::From(doc.Rules());
    CollectionSettingsDialog* d = Open();
    Named<QLineEdit>(*d, c.edit)->setText(QString::fromUtf8(c.typed));
    // A valid edit alongside the bad one, to show that a refusal drops every edit and not just the
    // bad field.
    Named<QLineEdit>(*d, "LabeledEdit2")->setText("<ul>");  // an edit that is fine
    // Cleared so the counts below see only this round's boxes.
    boxes.calls.clear();
    EXPECT_FALSE(d->ApplyAndClose());
    EXPECT_TRUE(d->isVisible());
    const RuleSet after = RuleSet::From(doc.Rules());
    EXPECT_EQ(after.texts, before.texts);
    EXPECT_EQ(after.flags, before.flags);
    ASSERT_EQ(boxes.Of("standalone").size(), 1u);
    EXPECT_EQ(boxes.Of("standalone")[0].text, QString::fromUtf8(c.said));
    EXPECT_EQ(boxes.Of("standalone")[0].title, QStringLiteral("采集设置"));
    // Nor saved as a rule set: no name is asked for.
    d->SaveRuleSet();
    EXPECT_TRUE(boxes.Of("input").empty());
    // Mended, it goes through.
    Named<QLineEdit>(*d, c.edit)->setText(QStringLiteral("1"));
    EXPECT_TRUE(d->ApplyAndClose());
    EXPECT_FALSE(d->isVisible());
    // The dialog is already hidden; closing it keeps it from lingering into the next round.
    d->close();
    // Puts back the rules the mended confirm just wrote, so the next case starts from the same
    // values.
    before.ApplyTo(doc.Rules());
  }
}

// "取消" drops every kind of edit: texts, boxes, the publishing target; the
// next opening shows the rules as they were.
TEST_F(SettingsDialogTest, CancelDiscardsTheEdits) {
  const RuleSet before = RuleSet::From(doc.Rules());
  CollectionSettingsDialog* d = Open();
  EXPECT_EQ(Named<QPushButton>(*d, "CancelButton")->text(), QStringLiteral("取消"));
  Named<QLineEdit>(*d, "LabeledEdit2")->setText("<ul>");
  Named<QLineEdit>(*d, "ConnectionsEdit")->setText("8");
  Named<QCheckBox>(*d, "SkipSeenCheck")->setChecked(true);
  Named<QRadioButton>(*d, "RadioButton4")->setChecked(true);
  RuleSet chosen;
  // A set carrying a 接口 address, so the test can check that this too is dropped by 取消.
  chosen.interfaceAddress = "http://x.test/up";
  d->ShowRuleSet(chosen);  // a chosen set's 接口 address waits for "确定"
  Named<QLineEdit>(*d, "LabeledEdit3")->setText("</ul>");
  Named<QPushButton>(*d, "CancelButton")->click();
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(boxes.calls.empty());  // dropped without a question
  // The window's 接口 field is still empty, so the chosen set's address never reached it.
  EXPECT_EQ(Named<QLineEdit>(doc, "Edit3")->text(), "");
  const RuleSet after = RuleSet::From(doc.Rules());
  EXPECT_EQ(after.texts, before.texts);
  EXPECT_EQ(after.flags, before.flags);
  CollectionSettingsDialog* again = Open();
  EXPECT_EQ(Named<QLineEdit>(*again, "LabeledEdit2")->text(), "");
  // The reopened dialog shows the connections value as it was before, not the "8" typed.
  EXPECT_EQ(Named<QLineEdit>(*again, "ConnectionsEdit")->text(), "4");
  EXPECT_FALSE(Named<QCheckBox>(*again, "SkipSeenCheck")->isChecked());
}

// What each control says shows whole at the default size: a caption is as
// wide as its control allows, and no other control covers it.
TEST_F(SettingsDialogTest, NoCaptionIsCutOrCovered) {
  CollectionSettingsDialog* d = Open();
  ASSERT_NE(d, nullptr);
  // Where a caption's text is drawn: from its left, as wide as it asks,
  // its font's height in the middle; any other control by its geometry.
  auto isCaption = [](QWidget* w) {
    // Labels, check boxes and radio buttons count as captions; any other control is judged by its
    // full rect.
    return qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  };
  auto drawn = [&](QWidget* w) {
    if (!isCaption(w)) return w->geometry();
    // The drawn height is the font's height capped at the widget's, centred vertically; the drawn
    // width is the size hint capped at the widget's width. Example: a 17-pixel-high box with a
    // 13-pixel font is drawn 13 high, starting 2 pixels down.
    const int h = std::min(w->fontMetrics().height(), w->height());
    return QRect(w->x(), w->y() + (w->height() - h) / 2, std::min(w->sizeHint().width(), w->width()), h);
  };
  auto check = [&](QWidget* parent) {
    // Only direct children are taken, since geometries are in parent coordinates; the group's
    // contents are checked by a separate call with the group as parent.
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : children) {
      // Hidden controls and child windows, such as other dialogs, are skipped.
      if (!w->isVisibleTo(parent) || w->isWindow() || !isCaption(w)) continue;
      const std::string name = w->objectName().toStdString();
      // A caption whose hint is wider than its control would be cut.
      EXPECT_LE(w->sizeHint().width(), w->width()) << name;
      for (QWidget* other : children)
        if (other != w && other->isVisibleTo(parent) && !other->isWindow())
          EXPECT_FALSE(drawn(w).intersects(drawn(other))) << name << " under " << other->objectName().toStdString();
    }
  };
  {
    SCOPED_TRACE("without the crawl group");
    check(d);
  }
  // Checking CheckBox1 shows GroupBox1, so the second pass covers the layout with the group
  // visible.
  Named<QCheckBox>(*d, "CheckBox1")->setChecked(true);
  {
    SCOPED_TRACE("with the crawl group");
    check(d);
    check(Named(*d, "GroupBox1"));
  }
  // Buttons: their text within their frame.
  for (QPushButton* b : d->findChildren<QPushButton*>())
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width()) << b->objectName().toStdString();
}

// The connection fields show a two-digit number whole.
TEST_F(SettingsDialogTest, ConnectionFieldsHoldSixteen) {
  CollectionSettingsDialog* d = Open();
  for (const char* name : {"ConnectionsEdit", "UploadConnectionsEdit"}) {
    QLineEdit* e = Named<QLineEdit>(*d, name);
    // The frame options are built as the line edit's own painting uses them, so the style reports
    // the contents rect the edit actually draws in.
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    // The text area is the style's contents rect minus any text margins set on the edit.
    const QRect text = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    // QLineEdit keeps two pixels free on each side, and one for the cursor.
    EXPECT_GE(text.width() - 2 * 2 - 1, e->fontMetrics().horizontalAdvance(QStringLiteral("16"))) << name;
  }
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
    Named<QLineEdit>(*d, "LabeledEdit1")->setText(QString::fromUtf8(c.typed));
    d->ApplyAndClose();
    EXPECT_EQ(doc.Rules().get(R::SourceUrl), G(c.stored)) << c.typed;
    EXPECT_EQ(Named<QLineEdit>(*d, "LabeledEdit1")->text(), QString::fromUtf8(c.typed));  // the edit keeps the typing
    EXPECT_FALSE(d->isVisible());
  }
}

TEST_F(SettingsDialogTest, ConfirmWritesEveryFieldAndCloseWritesNothing) {
  CollectionSettingsDialog* d = Open();
  Named<QLineEdit>(*d, "LabeledEdit2")->setText(QStringLiteral("<ul class=\"list\">"));
  Named<QLineEdit>(*d, "LabeledEdit3")->setText(QStringLiteral("</ul>"));
  Named<QLineEdit>(*d, "LabeledEdit4")->setText(QStringLiteral("<div id=正文>"));
  Named<QLineEdit>(*d, "LabeledEdit5")->setText(QStringLiteral("</div>"));
  Named<QLineEdit>(*d, "LabeledEdit7")->setText(QStringLiteral("7"));
  Named<QCheckBox>(*d, "CheckBox1")->setChecked(true);
  EXPECT_TRUE(Named<QGroupBox>(*d, "GroupBox1")->isVisible());
  Named<QRadioButton>(*d, "RadioButton4")->setChecked(true);
  Named<QLineEdit>(*d, "LabeledEdit6")->setText("3");
  // Every remaining box is turned on, so each flag can be checked as written.
  for (const char* box : {"CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6"})
    Named<QCheckBox>(*d, box)->setChecked(true);
  Named<QCheckBox>(*d, "CheckBox1")->setChecked(false);  // hidden group still written
  EXPECT_FALSE(Named<QGroupBox>(*d, "GroupBox1")->isVisible());
  d->ApplyAndClose();

  R& r = doc.Rules();
  EXPECT_EQ(r.get(R::TitleStart), G("<ul class=\"list\">"));
  EXPECT_EQ(r.get(R::TitleEnd), "</ul>");
  EXPECT_EQ(r.get(R::BodyStart), G("<div id=正文>"));
  EXPECT_EQ(r.get(R::BodyEnd), "</div>");
  EXPECT_EQ(r.get(R::CollectCount), "7");
  EXPECT_EQ(r.get(R::PageStart), "3");
  // Off because CheckBox1 was unchecked last; the hidden group's radio choice and 起始值 are still
  // written.
  EXPECT_FALSE(r.get(R::CrawlPages));
  EXPECT_FALSE(r.get(R::PageCountUp));
  EXPECT_TRUE(r.get(R::PageCountUpDown));
  // SinglePageMode and ListTraversalMode are written too, though no control above is named for
  // them.
  EXPECT_FALSE(r.get(R::SinglePageMode));
  EXPECT_TRUE(r.get(R::ListTraversalMode));
  for (auto f : {R::SaveAfterCollect, R::SourceIsUtf8, R::UploadAfterCollect, R::SpinAfterCollect,
                 R::InsertKeywords})
    EXPECT_TRUE(r.get(f));

  // A new dialog shows the rules; closing it from the title bar asks, and
  // "no" writes nothing.
  r.set(R::CrawlPages, true);
  CollectionSettingsDialog* again = Open();
  // Each opening makes a new dialog rather than reusing the one that was closed.
  ASSERT_NE(again, d);
  EXPECT_TRUE(Named<QGroupBox>(*again, "GroupBox1")->isVisible());
  EXPECT_TRUE(Named<QCheckBox>(*again, "CheckBox6")->isChecked());
  EXPECT_TRUE(Named<QRadioButton>(*again, "RadioButton4")->isChecked());
  Named<QLineEdit>(*again, "LabeledEdit2")->setText("changed");
  // Answers "no" to the question the title-bar close asks.
  boxes.answers.push_back(false);
  again->close();
  EXPECT_EQ(boxes.calls.back().kind, "question");
  EXPECT_FALSE(again->isVisible());
  // TitleStart keeps the confirmed value; "changed" is not written.
  EXPECT_EQ(r.get(R::TitleStart), G("<ul class=\"list\">"));
}

TEST_F(SettingsDialogTest, LastConfirmedDialogWins) {
  // Two dialogs on one window. Each writes all its fields when confirmed, so a, confirmed last,
  // overwrites b's "b".
  CollectionSettingsDialog* a = Open();
  CollectionSettingsDialog* b = Open();
  Named<QLineEdit>(*a, "LabeledEdit2")->setText("a");
  Named<QLineEdit>(*b, "LabeledEdit2")->setText("b");
  b->ApplyAndClose();
  a->ApplyAndClose();
  EXPECT_EQ(doc.Rules().get(R::TitleStart), "a");
}

TEST_F(SettingsDialogTest, TagLabelCopiesThePageTag) {
  CollectionSettingsDialog* d = Open();
  // The page tag label's action: it puts "{i}" on the clipboard and shows one plain box.
  d->CopyPageTag();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "{i}");
  ASSERT_EQ(boxes.Of("plain").size(), 1u);
  EXPECT_EQ(boxes.Of("plain")[0].text, QStringLiteral("复制成功,请将分页标签粘贴到需要位置"));
}

// The window is deleted by hand, without a fixture, to see whether the dialog, a Qt child of the
// window, goes with it.
TEST(SettingsDialogLifetime, DialogDiesWithItsDocument) {
  FakeBoxes boxes;
  TempDir work;
  auto* doc = new DocumentWindow(Workplace(work.path()));
  doc->OpenCollectionSettings();
  // The dialog is found as a child of the window, which is what ties its lifetime to the window.
  QPointer<CollectionSettingsDialog> d = doc->findChild<CollectionSettingsDialog*>();
  ASSERT_TRUE(d);
  delete doc;
  // The QPointer was cleared, so the dialog was destroyed along with the window.
  EXPECT_FALSE(d);
}

TEST_F(SettingsDialogTest, SkipSeenAndAutoEncodingGoIntoTheRulesAndTheRuleSet) {
  CollectionSettingsDialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Named<QCheckBox>(*d, "SkipSeenCheck")->text(), QStringLiteral("跳过已采集的文章"));
  EXPECT_EQ(Named<QCheckBox>(*d, "AutoEncodingCheck")->text(), QStringLiteral("自动识别编码"));
  EXPECT_EQ(Named<QPushButton>(*d, "ForgetHistoryButton")->text(), QStringLiteral("清除采集记录"));
  // Off by default: the run keeps its old behaviour.
  EXPECT_FALSE(Named<QCheckBox>(*d, "SkipSeenCheck")->isChecked());
  EXPECT_FALSE(Named<QCheckBox>(*d, "AutoEncodingCheck")->isChecked());
  // New controls sit in free space: inside the window, over no other control.
  for (const char* name : {"SkipSeenCheck", "AutoEncodingCheck", "ForgetHistoryButton", "RetryUnconfirmedButton",
                           "ConnectionsEdit", "ConnectionsLabel", "UploadConnectionsEdit", "UploadConnectionsLabel",
                           "CancelButton"}) {
    QWidget* w = Named(*d, name);
    // Each new control lies wholly inside the dialog; GroupBox1 is left out of the overlap check
    // below.
    EXPECT_TRUE(d->rect().contains(w->geometry())) << w->objectName().toStdString();
    for (QWidget* other : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other != w && other->isWindow() == false && other != Named<QGroupBox>(*d, "GroupBox1")) {
        EXPECT_FALSE(w->geometry().intersects(other->geometry()))
            << w->objectName().toStdString() << " over " << other->objectName().toStdString();
      }
    }
  }

  Named<QCheckBox>(*d, "CheckBox3")->setChecked(true);
  Named<QCheckBox>(*d, "AutoEncodingCheck")->setChecked(true);
  // With AutoEncoding on, CheckBox3 is disabled, and EncodingOf reports kAuto even though
  // CheckBox3 stays checked.
  EXPECT_FALSE(Named<QCheckBox>(*d, "CheckBox3")->isEnabled());
  Named<QCheckBox>(*d, "SkipSeenCheck")->setChecked(true);
  d->ApplyAndClose();
  EXPECT_TRUE(doc.Rules().get(R::SkipSeen));
  EXPECT_TRUE(doc.Rules().get(R::AutoEncoding));
  EXPECT_EQ(EncodingOf(doc.Rules()), PageEncodingMode::kAuto);
  // FieldsAsTyped reads the controls themselves, not the window's rules, and it agrees with them
  // after the confirm.
  const RuleSet typed = d->FieldsAsTyped();
  EXPECT_TRUE(typed.flags[R::SkipSeen]);
  EXPECT_EQ(EncodingOf(typed), PageEncodingMode::kAuto);

  // A set without them clears both boxes.
  d->ShowRuleSet(RuleSet());
  EXPECT_FALSE(Named<QCheckBox>(*d, "SkipSeenCheck")->isChecked());
  EXPECT_FALSE(Named<QCheckBox>(*d, "AutoEncodingCheck")->isChecked());
  // CheckBox3 is enabled again once AutoEncoding is cleared.
  EXPECT_TRUE(Named<QCheckBox>(*d, "CheckBox3")->isEnabled());
}

TEST_F(SettingsDialogTest, ForgetHistoryClearsTheTypedSiteOnlyAfterAsking) {
  TempDir dir;
  // A database of its own, so the counts are known: two entries under a.cn and one under b.cn.
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {});
  {
    History h(db);
    h.RecordCollected("http://a.cn/1.html", "1", "");
    h.RecordCollected("http://a.cn/2.html", "2", "");
    h.RecordCollected("http://b.cn/1.html", "3", "");
  }
  DocumentWindow window(DatabaseAt(db));
  CollectionSettingsDialog* d = Open(window);
  Named<QLineEdit>(*d, "LabeledEdit1")->setText(QStringLiteral("a.cn/list_{i}.html"));
  // "No" to the question, so nothing is deleted and the count stays at 3.
  boxes.answers = {false};
  d->SiteHistory().Forget();
  EXPECT_EQ(History(db).Count(), 3);
  ASSERT_FALSE(boxes.calls.empty());
  // The question names the site root and its 2 entries; b.cn's entry is not counted.
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("要清除 http://a.cn/ 的 2 条采集记录吗?\n清除后这些文章会被重新采集."));

  boxes.answers = {true};
  // Only a.cn's entries go; b.cn's single entry remains.
  d->SiteHistory().Forget();
  EXPECT_EQ(History(db).Count(), 1);
  EXPECT_EQ(History(db).Count("http://b.cn/"), 1);
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("已清除 2 条采集记录"));

  // Nothing is left for a.cn, so a plain notice is shown instead of a question.
  d->SiteHistory().Forget();
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("没有 http://a.cn/ 的采集记录"));
  // No host: nothing asked, nothing gone.
  Named<QLineEdit>(*d, "LabeledEdit1")->setText(QStringLiteral("http://"));
  d->SiteHistory().Forget();
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("请先填写采集地址"));
  EXPECT_EQ(History(db).Count(), 1);
  // A missing database is a box, not a new file.
  DocumentWindow without(DatabaseAt(dir.file("none.mdb")));
  d = Open(without);
  Named<QLineEdit>(*d, "LabeledEdit1")->setText(QStringLiteral("http://a.cn/"));
  d->SiteHistory().Forget();
  EXPECT_EQ(boxes.calls.back().kind, QStringLiteral("standalone"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.mdb")));
}

TEST_F(SettingsDialogTest, RetryUnconfirmedMarksTheSitesPostsInDoubtAfterAsking) {
  TempDir dir;
  const std::string db = dir.file("db1.mdb");
  MakeDb(db, {});
  {
    History h(db);
    // All three URLs are recorded as collected and then posting; a.cn/2 is then uploaded, which
    // leaves a.cn/1 and b.cn/1 unconfirmed.
    for (const char* u : {"http://a.cn/1.html", "http://a.cn/2.html", "http://b.cn/1.html"}) {
      h.RecordCollected(u, "t", "");
      h.RecordPosting(u);
    }
    h.RecordUploaded("http://a.cn/2.html");
  }
  DocumentWindow window(DatabaseAt(db));
  CollectionSettingsDialog* d = Open(window);
  EXPECT_EQ(Named<QPushButton>(*d, "RetryUnconfirmedButton")->text(), QStringLiteral("重发未确认"));
  Named<QLineEdit>(*d, "LabeledEdit1")->setText(QStringLiteral("http://a.cn/list.html"));
  // "No" to the question: both posts stay unconfirmed, as the count of 2 shows.
  boxes.answers = {false};
  d->SiteHistory().RetryUnconfirmed();
  EXPECT_EQ(History(db).CountUnconfirmed(), 2);
  ASSERT_FALSE(boxes.calls.empty());
  // Only one of a.cn's posts is counted, since 2.html was confirmed.
  EXPECT_TRUE(boxes.calls.back().text.startsWith(QStringLiteral("http://a.cn/ 有 1 篇文章已发出上传但未得到确认")));

  boxes.answers = {true};
  d->SiteHistory().RetryUnconfirmed();
  // a.cn/1 goes back to collected, so the next run uploads it again; b.cn's post is untouched.
  EXPECT_EQ(History(db).State("http://a.cn/1.html"), HistoryState::kCollected);
  EXPECT_EQ(History(db).State("http://b.cn/1.html"), HistoryState::kPosting);
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("1 篇文章将在下次采集时重新上传"));
  // Run again, it finds nothing left for a.cn and says so.
  d->SiteHistory().RetryUnconfirmed();
  EXPECT_EQ(boxes.calls.back().text, QStringLiteral("http://a.cn/ 没有未确认的上传"));
}
