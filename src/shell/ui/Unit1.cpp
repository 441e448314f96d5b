/*
 * Builds the fixed-size frame and wires its menus and help label to the slots below. N6Click asks
 * for a title, claims a DocumentWindows slot and adds a document window to the MDI area. N4Click
 * runs the category editor modally. N3Click shows the contact box, and Label3Click opens the help
 * link.
 */
#include "shell/ui/Unit1.h"

#include <QDesktopServices>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QUrl>

#include "database/ui/Unit6.h"
#include "document/ui/Unit2.h"
#include "shell/ui/Boxes.h"
#include "shell/ui/ClickLabel.h"

namespace moling {

TForm1* Form1 = nullptr;

TForm1::TForm1() {
  setWindowTitle(kAppTitle);
  MdiArea = new QMdiArea(this);
  MdiArea->setFixedSize(869, 596);
  setCentralWidget(MdiArea);
  move(288, 67);

  N1 = menuBar()->addMenu(QStringLiteral("设置"));
  N4 = N1->addAction(QStringLiteral("新闻分类值及关键词..."));
  N5 = menuBar()->addMenu(QStringLiteral("文档"));
  N6 = N5->addAction(QStringLiteral("创建文档"));
  N2 = menuBar()->addMenu(QStringLiteral("关于"));
  N3 = N2->addAction(QStringLiteral("联系方式"));
  connect(N4, &QAction::triggered, this, &TForm1::N4Click);
  connect(N6, &QAction::triggered, this, &TForm1::N6Click);
  connect(N3, &QAction::triggered, this, &TForm1::N3Click);

  // On the frame's background: document windows cover it.
  Label3 = new ClickLabel(
      QStringLiteral("在网络中需要高手们的帮助？   这里高手如林，在线为您提供帮助。 点击查看哦。"),
      MdiArea->viewport());
  Label3->setGeometry(24, 248, 809, 25);
  Label3->setFixedSize(809, 25);
  Label3->setCursor(Qt::PointingHandCursor);
  QFont f = Label3->font();
  f.setPixelSize(16);
  f.setUnderline(true);
  Label3->setFont(f);
  Label3->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
  // Kept under the viewport's other children so that document windows drawn over the background
  // hide the link.
  Label3->lower();
  connect(Label3, &ClickLabel::clicked, this, &TForm1::Label3Click);

  // Fixed size: the user cannot resize the frame.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The frame's fixed size comes from the 869x596 MDI area plus the menu bar.
  adjustSize();
  setFixedSize(sizeHint());
}

void TForm1::N6Click() {
  const QString title = Ui().Input(QStringLiteral("设置标题"), QStringLiteral("请为新建窗口添加标题"), QString());
  // A cancelled dialog and an empty entry both give an empty title and end the same way.
  if (title.isEmpty()) {
    Ui().Plain(QStringLiteral("创建失败.标题为空,或用户取消了操作"));
    return;
  }
  size_t slot = 0;
  while (slot < DocumentWindows.size() && DocumentWindows[slot]) ++slot;
  // With all 255 slots taken, the method returns without a window or a message.
  if (slot == DocumentWindows.size()) return;

  auto* form = new TForm2;
  form->FormCreate();
  // The slot is marked only after FormCreate returns, so a throwing FormCreate leaves it free.
  DocumentWindows[slot] = true;
  form->setWindowTitle(title);
  QMdiSubWindow* sub = MdiArea->addSubWindow(
      form, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->show();
  MdiArea->setActiveSubWindow(sub);
  last_ = form;
}

void TForm1::N4Click() {
  // Each use makes a new editor; closed editors stay hidden until the frame dies.
  auto* editor = new TForm6(this);
  editor->FormCreate();
  // Blocks until the editor closes, so only one editor is in use at a time.
  editor->exec();
}

void TForm1::N3Click() {
  Ui().Standalone(QStringLiteral("联系方式"), QString::fromUtf8(kContactText));
}

void TForm1::Label3Click() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHelpUrl))); }

}  // namespace moling
