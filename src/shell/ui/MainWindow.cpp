#include "shell/ui/MainWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QMdiSubWindow>
#include <QLayout>
#include <QMenuBar>
#include <QStyle>

#include <algorithm>
#include <QUrl>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QProcess>

#include "collect/ui/HistoryWindow.h"
#include "database/ui/CategoryEditor.h"
#include "database/ui/WordTableManager.h"
#include "document/ui/DocumentWindow.h"
#include "io/WorkFolder.h"
#include "widgets/Boxes.h"
#include "widgets/ClickLabel.h"
#include "widgets/UiSettings.h"

namespace moling {

MainWindow::MainWindow(Workplace place) : place_(std::move(place)) {
  setWindowTitle(kAppTitle);
  mdiArea = new QMdiArea(this);
  mdiArea->setFixedSize(869, 596);  // the default size; freed below
  setCentralWidget(mdiArea);
  move(288, 67);

  settingsMenu = menuBar()->addMenu(QStringLiteral("设置"));
  categoryEditorAction = settingsMenu->addAction(QStringLiteral("新闻分类值及关键词..."));
  wordTableAction = settingsMenu->addAction(QStringLiteral("词库管理..."));
  documentMenu = menuBar()->addMenu(QStringLiteral("文档"));
  newDocumentAction = documentMenu->addAction(QStringLiteral("创建文档"));
  // Added after the layout's items, which keep their places.
  openFolderAction = documentMenu->addAction(QStringLiteral("打开文章文件夹"));
  historyAction = documentMenu->addAction(QStringLiteral("采集记录"));
  switchFolderAction = settingsMenu->addAction(QStringLiteral("切换工作文件夹..."));
  aboutMenu = menuBar()->addMenu(QStringLiteral("关于"));
  contactAction = aboutMenu->addAction(QStringLiteral("联系方式"));
  connect(categoryEditorAction, &QAction::triggered, this, &MainWindow::OpenCategoryEditor);
  connect(wordTableAction, &QAction::triggered, this, &MainWindow::OpenWordTableManager);
  connect(newDocumentAction, &QAction::triggered, this, &MainWindow::NewDocument);
  connect(contactAction, &QAction::triggered, this, &MainWindow::ShowContact);
  connect(openFolderAction, &QAction::triggered, this, &MainWindow::OpenArticleFolder);
  connect(historyAction, &QAction::triggered, this, &MainWindow::OpenHistory);
  connect(switchFolderAction, &QAction::triggered, this, &MainWindow::SwitchWorkFolder);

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
  wordTableAction->setObjectName("WordTableAction");
  documentMenu->setObjectName("N5");
  newDocumentAction->setObjectName("N6");
  aboutMenu->setObjectName("N2");
  contactAction->setObjectName("N3");
  openFolderAction->setObjectName("OpenFolderAction");
  historyAction->setObjectName("HistoryAction");
  switchFolderAction->setObjectName("SwitchFolderAction");
  helpLink->setObjectName("Label3");

  // The default size leaves every control where the layout puts it; the
  // user may then resize or maximize the frame, and it comes back as left.
  adjustSize();
  const QSize defaultSize = size();
  mdiArea->setMinimumSize(320, 240);
  mdiArea->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  layout()->activate();  // the frame's own limits follow at once
  resize(defaultSize);
  if (WorkFolderReadOnly()) {
    setWindowTitle(kAppTitle + QStringLiteral(" [只读]"));
    for (QAction* a : {categoryEditorAction, wordTableAction}) {
      a->setEnabled(false);
      a->setToolTip(QStringLiteral("只读打开: 另一个程序正在使用这个工作文件夹"));
    }
  }
  const QByteArray saved = UiSettings()->value(QStringLiteral("main/geometry")).toByteArray();
  if (!saved.isEmpty()) restoreGeometry(saved);
}

void MainWindow::SaveGeometry() const { UiSettings()->setValue(QStringLiteral("main/geometry"), saveGeometry()); }

void MainWindow::NewDocument() {
  const QString title = Ui().Input(QStringLiteral("设置标题"), QStringLiteral("请为新建窗口添加标题"), QString());
  if (title.isEmpty()) {
    Ui().Plain(QStringLiteral("创建失败.标题为空,或用户取消了操作"));
    return;
  }
  size_t slot = 0;
  while (slot < documentSlots.size() && documentSlots[slot]) ++slot;
  if (slot == documentSlots.size()) return;

  auto* document = new DocumentWindow(place_);
  document->LoadFromDatabase();
  documentSlots[slot] = true;
  document->setWindowTitle(title);
  QMdiSubWindow* sub = mdiArea->addSubWindow(
      document, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // The document's own size, as far as the frame has room for it.
  QSize size = sub->sizeHint();
  if (mdiArea->isVisible()) size = size.boundedTo(mdiArea->viewport()->size()).expandedTo(sub->minimumSizeHint());
  sub->resize(size);
  sub->move(CascadePlace(sub->size()));
  sub->show();
  mdiArea->setActiveSubWindow(sub);
  last_ = document;
}

QPoint MainWindow::CascadePlace(QSize window) const {
  // Each further open window one title bar lower and to the right, starting
  // over at the top left when the next step would leave the frame.
  const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
  const QSize room = mdiArea->viewport()->size() - window;
  const int steps = std::max(0, std::min(room.width(), room.height()) / step);
  const int open = static_cast<int>(mdiArea->subWindowList().size()) - 1;  // the new one is listed
  const int k = std::max(0, open) % (steps + 1);
  return {k * step, k * step};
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
  SaveGeometry();
  QMainWindow::closeEvent(event);
}

void MainWindow::OpenCategoryEditor() {
  // Each use makes a new editor; closed editors stay hidden until the frame dies.
  auto* editor = new CategoryEditor(place_.databasePath, this);
  editor->LoadKeywords();
  editor->exec();
}

void MainWindow::OpenWordTableManager() {
  if (!wordTableManager_) {
    wordTableManager_ = new WordTableManager(place_.databasePath, this);
    wordTableManager_->setAttribute(Qt::WA_DeleteOnClose);
  }
  wordTableManager_->show();
  wordTableManager_->raise();
  wordTableManager_->activateWindow();
}

WordTableManager* MainWindow::wordTableManager() const { return wordTableManager_; }

void MainWindow::OpenArticleFolder() {
  // Collected articles are saved in the working folder.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(place_.folder)))
    Ui().Standalone(QStringLiteral("打开文章文件夹"), QStringLiteral("无法打开文件管理器. 文章文件夹是:\n") +
                                                          QDir::toNativeSeparators(place_.folder));
}

void MainWindow::OpenHistory() {
  if (!historyWindow_) {
    historyWindow_ = new HistoryWindow(place_.databasePath, this);
    historyWindow_->setAttribute(Qt::WA_DeleteOnClose);
    historyWindow_->forgetButton->setEnabled(!WorkFolderReadOnly());
  } else {
    historyWindow_->Reload();
  }
  historyWindow_->show();
  historyWindow_->raise();
  historyWindow_->activateWindow();
}

HistoryWindow* MainWindow::historyWindow() const { return historyWindow_; }

void MainWindow::SwitchWorkFolder() {
  // The database, the rule sets and the articles all belong to a folder: the
  // program starts again there, after the documents have been asked about.
  QFileDialog dialog(this, QStringLiteral("切换工作文件夹"), place_.folder);
  MakeChinese(dialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString folder = dialog.selectedFiles().front();
  if (QDir(folder) == QDir(place_.folder)) return;
  if (!close()) return;
  QStringList args = QCoreApplication::arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--workdir")) {
      args.remove(i, std::min<qsizetype>(2, args.size() - i));
      --i;
    } else if (args[i].startsWith(QStringLiteral("--workdir="))) {
      args.remove(i--);
    }
  }
  args << QStringLiteral("--workdir") << folder;
  QProcess::startDetached(QCoreApplication::applicationFilePath(), args);
}

void MainWindow::ShowContact() {
  Ui().Standalone(QStringLiteral("联系方式"), QString::fromUtf8(kContactText));
}

void MainWindow::OpenHelpLink() {
  // The guide shipped with the program first; the web's help without it.
  if (const auto page = ShippedHelpPage(ProgramFolder()))
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page->string())));
  else
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHelpUrl)));
}

}  // namespace moling
