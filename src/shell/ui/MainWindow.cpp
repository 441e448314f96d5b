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
  mdiArea_ = new QMdiArea(this);
  mdiArea_->setFixedSize(869, 596);  // the default size; freed below
  setCentralWidget(mdiArea_);
  move(288, 67);

  settingsMenu_ = menuBar()->addMenu(QStringLiteral("设置"));
  categoryEditorAction_ = settingsMenu_->addAction(QStringLiteral("新闻分类值及关键词..."));
  wordTableAction_ = settingsMenu_->addAction(QStringLiteral("词库管理..."));
  documentMenu_ = menuBar()->addMenu(QStringLiteral("文档"));
  newDocumentAction_ = documentMenu_->addAction(QStringLiteral("创建文档"));
  // Added after the layout's items, which keep their places.
  openFolderAction_ = documentMenu_->addAction(QStringLiteral("打开文章文件夹"));
  historyAction_ = documentMenu_->addAction(QStringLiteral("采集记录"));
  switchFolderAction_ = settingsMenu_->addAction(QStringLiteral("切换工作文件夹..."));
  aboutMenu_ = menuBar()->addMenu(QStringLiteral("关于"));
  contactAction_ = aboutMenu_->addAction(QStringLiteral("联系方式"));
  connect(categoryEditorAction_, &QAction::triggered, this, &MainWindow::OpenCategoryEditor);
  connect(wordTableAction_, &QAction::triggered, this, &MainWindow::OpenWordTableManager);
  connect(newDocumentAction_, &QAction::triggered, this, &MainWindow::NewDocument);
  connect(contactAction_, &QAction::triggered, this, &MainWindow::ShowContact);
  connect(openFolderAction_, &QAction::triggered, this, &MainWindow::OpenArticleFolder);
  connect(historyAction_, &QAction::triggered, this, &MainWindow::OpenHistory);
  connect(switchFolderAction_, &QAction::triggered, this, &MainWindow::SwitchWorkFolder);

  // On the frame's background: document windows cover it.
  helpLink_ = new ClickLabel(
      QStringLiteral("在网络中需要高手们的帮助？   这里高手如林，在线为您提供帮助。 点击查看哦。"),
      mdiArea_->viewport());
  helpLink_->setGeometry(24, 248, 809, 25);
  helpLink_->setFixedSize(809, 25);
  helpLink_->setCursor(Qt::PointingHandCursor);
  QFont f = helpLink_->font();
  f.setPixelSize(16);
  f.setUnderline(true);
  helpLink_->setFont(f);
  helpLink_->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
  helpLink_->lower();
  connect(helpLink_, &ClickLabel::clicked, this, &MainWindow::OpenHelpLink);

  // The layout's names, for tests and tools that look controls up.
  mdiArea_->setObjectName("MdiArea");
  settingsMenu_->setObjectName("N1");
  categoryEditorAction_->setObjectName("N4");
  wordTableAction_->setObjectName("WordTableAction");
  documentMenu_->setObjectName("N5");
  newDocumentAction_->setObjectName("N6");
  aboutMenu_->setObjectName("N2");
  contactAction_->setObjectName("N3");
  openFolderAction_->setObjectName("OpenFolderAction");
  historyAction_->setObjectName("HistoryAction");
  switchFolderAction_->setObjectName("SwitchFolderAction");
  helpLink_->setObjectName("Label3");

  // The default size leaves every control where the layout puts it; the
  // user may then resize or maximize the frame, and it comes back as left.
  adjustSize();
  const QSize defaultSize = size();
  mdiArea_->setMinimumSize(320, 240);
  mdiArea_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  layout()->activate();  // the frame's own limits follow at once
  resize(defaultSize);
  if (place_.readOnly) {
    setWindowTitle(kAppTitle + QStringLiteral(" [只读]"));
    for (QAction* a : {categoryEditorAction_, wordTableAction_}) {
      a->setEnabled(false);
      a->setToolTip(QStringLiteral("只读打开: 另一个程序正在使用这个工作文件夹"));
    }
  }
  const QByteArray saved = UiSettings(place_.folder)->value(QStringLiteral("main/geometry")).toByteArray();
  if (!saved.isEmpty()) restoreGeometry(saved);
}

void MainWindow::SaveGeometry() const { UiSettings(place_.folder)->setValue(QStringLiteral("main/geometry"), saveGeometry()); }

void MainWindow::NewDocument() {
  const QString title = Ui().Input(QStringLiteral("设置标题"), QStringLiteral("请为新建窗口添加标题"), QString());
  if (title.isEmpty()) {
    Ui().Plain(QStringLiteral("创建失败.标题为空,或用户取消了操作"));
    return;
  }
  size_t slot = 0;
  while (slot < documentSlots_.size() && documentSlots_[slot]) ++slot;
  if (slot == documentSlots_.size()) return;

  auto* document = new DocumentWindow(place_);
  document->LoadFromDatabase();
  documentSlots_[slot] = true;
  document->setWindowTitle(title);
  QMdiSubWindow* sub = mdiArea_->addSubWindow(
      document, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // The document's own size, as far as the frame has room for it.
  QSize size = sub->sizeHint();
  if (mdiArea_->isVisible()) size = size.boundedTo(mdiArea_->viewport()->size()).expandedTo(sub->minimumSizeHint());
  sub->resize(size);
  sub->move(CascadePlace(sub->size()));
  sub->show();
  mdiArea_->setActiveSubWindow(sub);
  last_ = document;
}

QPoint MainWindow::CascadePlace(QSize window) const {
  // Each further open window one title bar lower and to the right, starting
  // over at the top left when the next step would leave the frame.
  const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
  const QSize room = mdiArea_->viewport()->size() - window;
  const int steps = std::max(0, std::min(room.width(), room.height()) / step);
  const int open = static_cast<int>(mdiArea_->subWindowList().size()) - 1;  // the new one is listed
  const int k = std::max(0, open) % (steps + 1);
  return {k * step, k * step};
}

void MainWindow::closeEvent(QCloseEvent* event) {
  for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
    auto* document = qobject_cast<DocumentWindow*>(sub->widget());
    if (!document) continue;
    mdiArea_->setActiveSubWindow(sub);  // the question is about the window in front
    if (!document->ConfirmClose()) {
      event->ignore();
      return;
    }
  }
  SaveGeometry();
  QMainWindow::closeEvent(event);
}

void MainWindow::OpenCategoryEditor() {
  // Each use makes a new editor; closed editors stay hidden until the frame dies.
  auto* editor = new CategoryEditor(QString::fromStdString(place_.databasePath), this);
  editor->LoadKeywords();
  // Modal to the whole program, as ever, without a loop of its own.
  editor->setWindowModality(Qt::ApplicationModal);
  editor->show();
}

void MainWindow::OpenWordTableManager() {
  if (!wordTableManager_) {
    wordTableManager_ = new WordTableManager(place_, this);
    wordTableManager_->setAttribute(Qt::WA_DeleteOnClose);
  }
  wordTableManager_->show();
  wordTableManager_->raise();
  wordTableManager_->activateWindow();
}

WordTableManager* MainWindow::wordTableManager() const { return wordTableManager_; }

void MainWindow::OpenArticleFolder() {
  // Collected articles are saved in the working folder.
  const QString folder = DialogStart(place_.folder);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
    Ui().Standalone(QStringLiteral("打开文章文件夹"), QStringLiteral("无法打开文件管理器. 文章文件夹是:\n") +
                                                          QDir::toNativeSeparators(folder));
}

void MainWindow::OpenHistory() {
  if (!historyWindow_) {
    historyWindow_ = new HistoryWindow(place_, this);
    historyWindow_->setAttribute(Qt::WA_DeleteOnClose);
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
  QFileDialog dialog(this, QStringLiteral("切换工作文件夹"), DialogStart(place_.folder));
  MakeChinese(dialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString folder = dialog.selectedFiles().front();
  if (QDir(folder) == QDir(DialogStart(place_.folder))) return;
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
