#include "shell/ui/MainWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QUrl>

#include "database/ui/CategoryEditor.h"
#include "database/ui/WordTableManager.h"
#include "document/ui/DocumentWindow.h"
#include "shell/ui/Boxes.h"
#include "shell/ui/ClickLabel.h"

namespace moling {

MainWindow::MainWindow() {
  setWindowTitle(kAppTitle);
  mdiArea = new QMdiArea(this);
  mdiArea->setFixedSize(869, 596);
  setCentralWidget(mdiArea);
  move(288, 67);

  settingsMenu = menuBar()->addMenu(QStringLiteral("设置"));
  categoryEditorAction = settingsMenu->addAction(QStringLiteral("新闻分类值及关键词..."));
  wordTableAction = settingsMenu->addAction(QStringLiteral("词库管理..."));
  documentMenu = menuBar()->addMenu(QStringLiteral("文档"));
  newDocumentAction = documentMenu->addAction(QStringLiteral("创建文档"));
  aboutMenu = menuBar()->addMenu(QStringLiteral("关于"));
  contactAction = aboutMenu->addAction(QStringLiteral("联系方式"));
  connect(categoryEditorAction, &QAction::triggered, this, &MainWindow::OpenCategoryEditor);
  connect(wordTableAction, &QAction::triggered, this, &MainWindow::OpenWordTableManager);
  connect(newDocumentAction, &QAction::triggered, this, &MainWindow::NewDocument);
  connect(contactAction, &QAction::triggered, this, &MainWindow::ShowContact);

  // On the frame's background: document windows cover it.
  helpLink = new ClickLabel(
      QStringLiteral("在网络中需要高手们的帮助？   这里高手如林，在线为您提供帮助。 点击查看哦。"),
      mdiArea->viewport());
  helpLink->setGeometry(24, 248, 809, 25);
  helpLink->setFixedSize(809, 25);
  helpLink->setCursor(Qt::PointingHandCursor);
  QFont f = helpLink->font();
  f.setPixelSize(16);
  f.setUnderline(true);
  helpLink->setFont(f);
  helpLink->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
  helpLink->lower();
  connect(helpLink, &ClickLabel::clicked, this, &MainWindow::OpenHelpLink);

  // The layout's names, for tests and tools that look controls up.
  mdiArea->setObjectName("MdiArea");
  settingsMenu->setObjectName("N1");
  categoryEditorAction->setObjectName("N4");
  wordTableAction->setObjectName("N7");
  documentMenu->setObjectName("N5");
  newDocumentAction->setObjectName("N6");
  aboutMenu->setObjectName("N2");
  contactAction->setObjectName("N3");
  helpLink->setObjectName("Label3");

  // Fixed size: the user cannot resize the frame.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  adjustSize();
  setFixedSize(sizeHint());
}

void MainWindow::NewDocument() {
  const QString title = Ui().Input(QStringLiteral("设置标题"), QStringLiteral("请为新建窗口添加标题"), QString());
  if (title.isEmpty()) {
    Ui().Plain(QStringLiteral("创建失败.标题为空,或用户取消了操作"));
    return;
  }
  size_t slot = 0;
  while (slot < documentSlots.size() && documentSlots[slot]) ++slot;
  if (slot == documentSlots.size()) return;

  auto* document = new DocumentWindow;
  document->LoadFromDatabase();
  documentSlots[slot] = true;
  document->setWindowTitle(title);
  QMdiSubWindow* sub = mdiArea->addSubWindow(
      document, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->show();
  mdiArea->setActiveSubWindow(sub);
  last_ = document;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  for (QMdiSubWindow* sub : mdiArea->subWindowList()) {
    auto* document = qobject_cast<DocumentWindow*>(sub->widget());
    if (!document) continue;
    mdiArea->setActiveSubWindow(sub);  // the question is about the window in front
    if (!document->ConfirmDiscard()) {
      event->ignore();
      return;
    }
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::OpenCategoryEditor() {
  // Each use makes a new editor; closed editors stay hidden until the frame dies.
  auto* editor = new CategoryEditor(this);
  editor->LoadKeywords();
  editor->exec();
}

void MainWindow::OpenWordTableManager() {
  if (!wordTableManager_) {
    wordTableManager_ = new WordTableManager(DocumentWindow::DatabasePath(), this);
    wordTableManager_->setAttribute(Qt::WA_DeleteOnClose);
  }
  wordTableManager_->show();
  wordTableManager_->raise();
  wordTableManager_->activateWindow();
}

WordTableManager* MainWindow::wordTableManager() const { return wordTableManager_; }

void MainWindow::ShowContact() {
  Ui().Standalone(QStringLiteral("联系方式"), QString::fromUtf8(kContactText));
}

void MainWindow::OpenHelpLink() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHelpUrl))); }

}  // namespace moling
