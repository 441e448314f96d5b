// Qt's own texts in Chinese and message boxes wide enough for their titles.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "widgets/Boxes.h"
#include "shell/ui/Translations.h"

namespace {

// Collects the text of every QLabel and QPushButton anywhere beneath w, labels first.
QStringList Texts(const QWidget& w) {
  QStringList texts;
  for (const QLabel* l : w.findChildren<QLabel*>()) texts << l->text();
  for (const QPushButton* b : w.findChildren<QPushButton*>()) texts << b->text();
  return texts;
}

}  // namespace

TEST(Translations, StandardButtonsAndTheFileDialogAreChinese) {
  // Everything after this depends on the Chinese translations being installed in qApp.
  ASSERT_TRUE(moling::InstallQtTranslations(*qApp));

  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

  // The dialog of 保存 when the desktop offers none of its own.
  QFileDialog save(nullptr, QString(), QString(), QStringLiteral("*.txt"));
  // Forces Qt's own widget dialog, so its labels and buttons exist as child widgets whose texts
  // can be read.
  save.setOption(QFileDialog::DontUseNativeDialog);
  save.setAcceptMode(QFileDialog::AcceptSave);
  const QStringList texts = Texts(save);
  EXPECT_TRUE(texts.contains(QStringLiteral("查找范围："))) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("保存(&S)"))) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join('|').toStdString();
  for (const char* english : {"Look in:", "&Save", "Cancel", "File &name:"})
    EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
}

// Each case opens a box through Ui(), and these calls return only once the box is answered. The
// zero-delay timer, queued before the call, runs inside the box's own event loop. It measures the
// box and accepts it, which lets c.show() return.
TEST(Translations, MessageBoxesAreWiderThanTheirTitles) {
  struct Case {
    QString title;
    std::function<void()> show;
  } cases[] = {
      {moling::kAppTitle, [] { moling::Ui().Plain(QStringLiteral("修改成功")); }},
      {moling::kAppTitle, [] { moling::Ui().Error(QStringLiteral("错误")); }},
      {QStringLiteral("文件保存时出错"), [] { moling::Ui().Standalone(QStringLiteral("文件保存时出错"), QStringLiteral("错误")); }},
      // Questions too: short texts under long titles.
      {QStringLiteral("规则已修改的采集设置"), [] { moling::Ui().Question(QStringLiteral("规则已修改的采集设置"), QStringLiteral("是?")); }},
      {moling::kAppTitle, [] { moling::Ui().Confirm(QStringLiteral("是?")); }},
      {moling::kAppTitle, [] { moling::Ui().AskSave(nullptr, QStringLiteral("保存?")); }},
  };
  for (const Case& c : cases) {
    int width = 0, titleWidth = 0;
    QString title;
    // title, width and titleWidth are captured by reference and filled in before c.show() returns.
    // A failed ASSERT_NE leaves only the lambda.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      width = box->width();
      titleWidth = box->fontMetrics().horizontalAdvance(title);
      box->accept();
    });
    c.show();
    EXPECT_EQ(title, c.title);
    // Room beside the title for the frame's icon and buttons.
    EXPECT_GE(width, titleWidth + 100) << title.toStdString();
  }
}

// A box modal to its owner only is no modal widget: found among the windows.
TEST(Translations, OwnedBoxesAreWiderThanTheirTitles) {
  // OwnedBy does not wait for an answer, and a box modal to its owner only is not
  // activeModalWidget. So the box is found among the visible top-level QMessageBoxes, and the last
  // one listed wins.
  QWidget owner;
  owner.show();
  moling::Ui().OwnedBy(&owner, moling::kAppTitle, QStringLiteral("完成"));
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(moling::kAppTitle) + 100);
  box->accept();
  // Once the box is accepted, its owner must be usable again.
  EXPECT_TRUE(owner.isEnabled());
}
