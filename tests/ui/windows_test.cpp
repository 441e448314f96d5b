// Main window, document window creation and the category editor.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QCoreApplication>
#include <QTimer>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "database/Database.h"
#include "database/ui/CategoryEditor.h"
#include "document/ui/DocumentWindow.h"
#include "shell/ui/ClickLabel.h"
#include "shell/ui/MainWindow.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> cats(23);
    for (int i = 0; i < 23; ++i) cats[i] = "v" + std::to_string(i);
    cats[1] = "O'Neil 国";
    ConfRow row{cats, "甲 乙", true};
    MakeDb(dir.file("db1.mdb"), {}, {row});
    DocumentWindow::DatabasePath() = QString::fromStdString(dir.file("db1.mdb"));
  }
  void TearDown() override { DocumentWindow::DatabasePath() = "db1.mdb"; }

  DocumentWindow* Create(MainWindow& main, const QString& title) {
    boxes.inputs.push_back(title);
    DocumentWindow* before = main.LastDocument();
    main.NewDocument();
    return main.LastDocument() == before ? nullptr : main.LastDocument();
  }

  TempDir dir;
  FakeBoxes boxes;
};

QStringList Items(DocumentWindow* f) {
  QStringList out;
  for (int i = 0; i < f->categoryCombo->count(); ++i) out << f->categoryCombo->itemText(i);
  return out;
}

}  // namespace

TEST_F(WindowsTest, MainWindowLayout) {
  MainWindow main;
  EXPECT_EQ(main.windowTitle(), QStringLiteral("墨翎SEO自动采集伪原创系统 1.1"));
  EXPECT_EQ(main.mdiArea->size(), QSize(869, 596));
  EXPECT_EQ(main.settingsMenu->title(), QStringLiteral("设置"));
  EXPECT_EQ(main.categoryEditorAction->text(), QStringLiteral("新闻分类值及关键词..."));
  EXPECT_EQ(main.newDocumentAction->text(), QStringLiteral("创建文档"));
  EXPECT_EQ(main.contactAction->text(), QStringLiteral("联系方式"));
  EXPECT_EQ(main.helpLink->geometry(), QRect(24, 248, 809, 25));
  EXPECT_EQ(main.helpLink->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(main.helpLink->font().underline());
  main.ShowContact();
  ASSERT_EQ(boxes.Of("standalone").size(), 1u);
  EXPECT_EQ(boxes.Of("standalone")[0].title, QStringLiteral("联系方式"));
}

TEST_F(WindowsTest, TitleBoxRefusesEmptyAndCancelledButKeepsBlanks) {
  MainWindow main;
  for (const QString& answer : {QString(), QString()}) {
    boxes.inputs.push_back(answer);
    main.NewDocument();
  }
  main.NewDocument();  // queue empty: Cancel
  auto plain = boxes.Of("plain");
  ASSERT_EQ(plain.size(), 3u);
  for (const auto& c : plain) EXPECT_EQ(c.text, QStringLiteral("创建失败.标题为空,或用户取消了操作"));
  EXPECT_EQ(main.mdiArea->subWindowList().size(), 0);
  auto input = boxes.Of("input")[0];
  EXPECT_EQ(input.title, QStringLiteral("设置标题"));
  EXPECT_EQ(input.text, QStringLiteral("请为新建窗口添加标题"));

  DocumentWindow* blank = Create(main, " ");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->windowTitle(), " ");
  EXPECT_EQ(main.mdiArea->subWindowList().size(), 1);
}

TEST_F(WindowsTest, DocumentWindowLoadsCategoriesAndKeywords) {
  MainWindow main;
  DocumentWindow* f = Create(main, QStringLiteral("文档"));
  ASSERT_NE(f, nullptr);
  QStringList items = Items(f);
  ASSERT_EQ(items.size(), 23);
  EXPECT_EQ(items[0], QStringLiteral("要闻--"));  // NULL value
  EXPECT_EQ(items[1], QStringLiteral("国内--O'Neil 国"));
  EXPECT_EQ(items[16], QStringLiteral("IT--v16"));
  EXPECT_EQ(items[22], QStringLiteral("生活--v22"));
  EXPECT_EQ(f->categoryCombo->currentIndex(), -1);
  EXPECT_EQ(f->categoryCombo->currentText(), QStringLiteral("请选择文章分类"));
  EXPECT_EQ(f->SelectedCategoryItem(), "");
  EXPECT_EQ(f->Keywords(), G("甲 乙"));
  EXPECT_EQ(f->size(), QSize(746, 542));
  EXPECT_EQ(f->textEdit->geometry(), QRect(8, 160, 729, 345));
  EXPECT_EQ(f->startCollectionButton->text(), QStringLiteral("开始采集"));
  EXPECT_EQ(f->newlineAfterInsertCheck->text(), QStringLiteral("插入后自动换行(\\n)"));
  EXPECT_FALSE(f->insertKeywordsCheck->isChecked());
  auto& r = f->Rules();
  EXPECT_EQ(r.get(CollectionRules::CollectCount), "5");
  EXPECT_EQ(r.get(CollectionRules::PageStart), "2");
  EXPECT_TRUE(r.get(CollectionRules::ListTraversalMode));
  EXPECT_TRUE(r.get(CollectionRules::PageCountUp));
  EXPECT_FALSE(r.get(CollectionRules::CrawlPages));
  EXPECT_EQ(r.get(CollectionRules::SourceUrl), "");
  f->categoryCombo->setCurrentIndex(1);
  EXPECT_EQ(f->SelectedCategoryItem(), G("国内--O'Neil 国"));
}

TEST_F(WindowsTest, MissingDatabaseShowsErrorAndStillOpens) {
  DocumentWindow::DatabasePath() = QString::fromStdString(dir.file("none.mdb"));
  MainWindow main;
  DocumentWindow* f = Create(main, "x");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(boxes.Of("error").size(), 1u);
  // In Chinese, with the full path of the file.
  EXPECT_EQ(boxes.Of("error")[0].text,
            QString::fromStdString("无法读取数据库文件“" + dir.file("none.mdb") + "”：文件不存在"));
  EXPECT_EQ(f->categoryCombo->count(), 0);
  EXPECT_EQ(f->Keywords(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.mdb")));
}

TEST_F(WindowsTest, The256thDocumentIsRefusedSilently) {
  MainWindow main;
  for (int i = 0; i < 255; ++i) {
    DocumentWindow* f = Create(main, QString::number(i));
    ASSERT_NE(f, nullptr) << i;
    f->parentWidget()->close();  // closing gives no slot back
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Create(main, "one more"), nullptr);
  EXPECT_TRUE(boxes.Of("plain").empty());
  EXPECT_TRUE(boxes.Of("error").empty());
}

TEST_F(WindowsTest, EditorChangesReachOnlyLaterDocuments) {
  MainWindow main;
  DocumentWindow* before = Create(main, "before");
  CategoryEditor editor(&main);
  editor.LoadKeywords();
  EXPECT_EQ(editor.keywordsEdit->text(), QStringLiteral("甲 乙"));
  EXPECT_EQ(editor.categoryCombo->count(), 23);
  EXPECT_EQ(editor.categoryCombo->itemText(16), "IT");

  editor.categoryCombo->setCurrentIndex(16);
  editor.valueEdit->setText(QStringLiteral("it's 值"));
  editor.SaveCategoryValue();
  editor.keywordsEdit->setText(QStringLiteral(" 关键 'x'  "));
  editor.SaveKeywords();
  auto plain = boxes.Of("plain");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].text, QStringLiteral("修改成功"));
  EXPECT_EQ(plain[1].text, QStringLiteral("修改成功"));

  DocumentWindow* after = Create(main, "after");
  EXPECT_EQ(Items(before)[16], QStringLiteral("IT--v16"));
  EXPECT_EQ(before->Keywords(), G("甲 乙"));
  EXPECT_EQ(Items(after)[16], QStringLiteral("IT--it's 值"));
  EXPECT_EQ(after->Keywords(), G(" 关键 'x'  "));

  // An empty value is a value.
  editor.categoryCombo->setCurrentIndex(0);
  editor.valueEdit->clear();
  editor.SaveCategoryValue();
  EXPECT_EQ(Items(Create(main, "later"))[0], QStringLiteral("要闻--"));

  CategoryEditor again(&main);
  again.LoadKeywords();
  EXPECT_EQ(again.keywordsEdit->text(), QStringLiteral(" 关键 'x'  "));
}

TEST_F(WindowsTest, EditorWithoutCategoryOrDatabaseSaysSo) {
  CategoryEditor editor(nullptr);
  editor.valueEdit->setText("x");
  editor.SaveCategoryValue();  // nothing chosen
  ASSERT_EQ(boxes.Of("plain").size(), 1u);
  EXPECT_EQ(boxes.Of("plain")[0].text, QStringLiteral("请选择新闻分类"));
  editor.categoryCombo->setEditText(QStringLiteral("要闻"));  // typed, not chosen
  editor.SaveCategoryValue();
  EXPECT_EQ(boxes.Of("plain").back().text, QStringLiteral("请选择新闻分类"));
  Query q(dir.file("db1.mdb"));
  std::vector<std::string> v;
  q.ReadCategoryValues([&](int, const std::string& s) { v.push_back(s); });
  EXPECT_EQ(v[0], "");

  DocumentWindow::DatabasePath() = QString::fromStdString(dir.file("none.mdb"));
  CategoryEditor broken(nullptr);
  broken.LoadKeywords();
  EXPECT_EQ(boxes.Of("error").size(), 1u);
  EXPECT_TRUE(broken.keywordsEdit->text().isEmpty());
  broken.categoryCombo->setCurrentIndex(2);
  broken.SaveCategoryValue();
  broken.SaveKeywords();
  EXPECT_EQ(boxes.Of("error").size(), 3u);  // the failures are reported, not "修改成功"
  EXPECT_EQ(boxes.Of("plain").size(), 2u);
}

TEST_F(WindowsTest, ExceptionEscapingAHandlerShowsErrorBox) {
  QObject target;
  QObject::connect(&target, &QObject::objectNameChanged, [] { throw std::runtime_error("boom"); });
  QTimer::singleShot(0, &target, [&] { target.setObjectName("x"); });
  WaitFor([&] { return !boxes.Of("error").empty(); }, 2000);
  ASSERT_EQ(boxes.Of("error").size(), 1u);
  EXPECT_EQ(boxes.Of("error")[0].text, "boom");
}

TEST_F(WindowsTest, EditorHasNoCancelKey) {
  CategoryEditor editor(nullptr);
  editor.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&editor, &esc);
  EXPECT_TRUE(editor.isVisible());
}
