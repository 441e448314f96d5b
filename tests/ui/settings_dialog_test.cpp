// The collection settings dialog.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/ui/Unit4.h"
#include "document/ui/Unit2.h"
#include "shell/ui/ClickLabel.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using R = CollectionRules;

namespace {

class SettingsDialogTest : public ::testing::Test {
 protected:
  TForm4* Open() {
    doc.Button7Click();
    auto dialogs = doc.findChildren<TForm4*>();
    return dialogs.isEmpty() ? nullptr : dialogs.back();
  }
  FakeBoxes boxes;
  TForm2 doc;
};

}  // namespace

TEST_F(SettingsDialogTest, NewDocumentShowsItsDefaults) {
  TForm4* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle(), QStringLiteral("采集设置"));
  EXPECT_EQ(d->size(), QSize(543, 380));
  EXPECT_EQ(d->LabeledEdit1.Edit->text(), "");  // not the design-time "http://"
  EXPECT_EQ(d->LabeledEdit7.Edit->text(), "5");
  EXPECT_EQ(d->LabeledEdit6.Edit->text(), "2");
  EXPECT_TRUE(d->RadioButton2->isChecked());
  EXPECT_FALSE(d->RadioButton1->isEnabled());
  EXPECT_TRUE(d->RadioButton3->isChecked());
  EXPECT_FALSE(d->GroupBox1->isVisible());
  for (QCheckBox* c : {d->CheckBox1, d->CheckBox2, d->CheckBox3, d->CheckBox4, d->CheckBox5, d->CheckBox6})
    EXPECT_FALSE(c->isChecked());
  EXPECT_EQ(d->LabeledEdit1.EditLabel->text(), QStringLiteral("采集地址     "));
  EXPECT_EQ(d->CheckBox2->text(), QStringLiteral("采集后保存到本地 "));
  EXPECT_EQ(d->Label1->text(), QStringLiteral("点击复制分页标签{i}    "));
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
    TForm4* d = Open();
    d->LabeledEdit1.Edit->setText(QString::fromUtf8(c.typed));
    d->Button1Click();
    EXPECT_EQ(doc.Rules().get(R::SourceUrl), G(c.stored)) << c.typed;
    EXPECT_EQ(d->LabeledEdit1.Edit->text(), QString::fromUtf8(c.typed));  // the edit keeps the typing
    EXPECT_FALSE(d->isVisible());
  }
}

TEST_F(SettingsDialogTest, ConfirmWritesEveryFieldAndCloseWritesNothing) {
  TForm4* d = Open();
  d->LabeledEdit2.Edit->setText(QStringLiteral("<ul class=\"list\">"));
  d->LabeledEdit3.Edit->setText(QStringLiteral("</ul>"));
  d->LabeledEdit4.Edit->setText(QStringLiteral("<div id=正文>"));
  d->LabeledEdit5.Edit->setText(QStringLiteral("</div>"));
  d->LabeledEdit7.Edit->setText(QStringLiteral(" 7 "));
  d->CheckBox1->setChecked(true);
  EXPECT_TRUE(d->GroupBox1->isVisible());
  d->RadioButton4->setChecked(true);
  d->LabeledEdit6.Edit->setText("3");
  for (QCheckBox* c : {d->CheckBox2, d->CheckBox3, d->CheckBox4, d->CheckBox5, d->CheckBox6})
    c->setChecked(true);
  d->CheckBox1->setChecked(false);  // hidden group still written
  EXPECT_FALSE(d->GroupBox1->isVisible());
  d->Button1Click();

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

  // A new dialog shows the rules; closing it from the title bar writes nothing.
  r.set(R::CrawlPages, true);
  TForm4* again = Open();
  ASSERT_NE(again, d);
  EXPECT_TRUE(again->GroupBox1->isVisible());
  EXPECT_TRUE(again->CheckBox6->isChecked());
  EXPECT_TRUE(again->RadioButton4->isChecked());
  again->LabeledEdit2.Edit->setText("changed");
  again->close();
  EXPECT_FALSE(again->isVisible());
  EXPECT_EQ(r.get(R::TitleStart), G("<ul class=\"list\">"));
}

TEST_F(SettingsDialogTest, LastConfirmedDialogWins) {
  TForm4* a = Open();
  TForm4* b = Open();
  a->LabeledEdit2.Edit->setText("a");
  b->LabeledEdit2.Edit->setText("b");
  b->Button1Click();
  a->Button1Click();
  EXPECT_EQ(doc.Rules().get(R::TitleStart), "a");
}

TEST_F(SettingsDialogTest, TagLabelCopiesThePageTag) {
  TForm4* d = Open();
  d->Label1Click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "{i}");
  ASSERT_EQ(boxes.Of("plain").size(), 1u);
  EXPECT_EQ(boxes.Of("plain")[0].text, QStringLiteral("复制成功,请将分页标签粘贴到需要位置"));
}

TEST(SettingsDialogLifetime, DialogDiesWithItsDocument) {
  FakeBoxes boxes;
  auto* doc = new TForm2;
  doc->Button7Click();
  QPointer<TForm4> d = doc->findChild<TForm4*>();
  ASSERT_TRUE(d);
  delete doc;
  EXPECT_FALSE(d);
}
