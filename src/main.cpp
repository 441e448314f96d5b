#include <QDir>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/FolderLock.h"
#include "io/WorkFolder.h"
#include "runtime/Workers.h"
#include "runtime/Workplace.h"
#include "shell/ui/Application.h"
#include "widgets/Boxes.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translations.h"

namespace {

// The program's icon: the first character of its name, drawn at start.
QIcon AppIcon() {
  QPixmap pm(32, 32);
  pm.fill(QColor(160, 20, 20));
  QPainter p(&pm);
  QFont f = p.font();
  f.setPixelSize(24);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("墨"));
  return QIcon(pm);
}

// The working folder (--workdir, $MOLING_WORKDIR or ~/moling-work), given
// the shipped db1.mdb when it has none; a relative --workdir is taken from
// the current folder, read here once. The folder is named by its real path
// (links resolved), as the system names the folder a program works in.
// Nothing when it cannot be used.
std::optional<std::filesystem::path> PrepareFolder(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const std::filesystem::path folder = moling::WorkFolder(moling::TakeWorkdirOption(args));
    if (moling::PrepareWorkFolder(folder, moling::ShippedDatabase(moling::ProgramFolder())))
      std::fprintf(stderr, "moling: created %s\n", (folder / "db1.mdb").c_str());
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    return ec ? folder : real;
  } catch (const std::exception& e) {
    moling::Ui().Error(QStringLiteral("无法使用工作文件夹:\n") + QString::fromLocal8Bit(e.what()));
    return std::nullopt;
  }
}

// A second program in the same working folder would share its database and
// its article files: it says so and opens read-only (place.readOnly) or
// quits. False: quit.
bool ClaimWorkFolder(moling::FolderLock& lock, moling::Workplace& place) {
  using moling::FolderLock;
  if (lock.TryLock() != FolderLock::Result::kBusy) return true;  // an unusable lock file does not stop the program
  const long pid = lock.HolderPid();
  QMessageBox box(QMessageBox::Warning, moling::kAppTitle,
                  QStringLiteral("另一个墨翎程序%1正在使用这个工作文件夹:\n%2\n\n"
                                 "两个程序会共用同一个数据库和文章文件夹. 可以只读打开 (不能采集, 不能修改分类, "
                                 "关键词和词库), 或者退出.")
                      .arg(pid > 0 ? QStringLiteral(" (进程 %1) ").arg(pid) : QStringLiteral(" "),
                           QDir::toNativeSeparators(moling::DialogStart(place.folder))));
  QPushButton* readOnly = box.addButton(QStringLiteral("只读打开"), QMessageBox::AcceptRole);
  QPushButton* quit = box.addButton(QStringLiteral("退出"), QMessageBox::RejectRole);
  box.setDefaultButton(quit);
  box.exec();
  if (box.clickedButton() != readOnly) return false;
  place.readOnly = true;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace moling;
  try {
    PreferChineseSystemLocale();
    Application app(argc, argv);
    RestoreLocaleEnvironment();
    InstallQtTranslations(app);
    // The classic style draws group titles on the frame line, as the layout expects.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(style);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(font);
    QApplication::setWindowIcon(AppIcon());
    const std::optional<std::filesystem::path> folder = PrepareFolder(argc, argv);
    if (!folder) return 1;
    Workplace place(*folder);  // the folder and its db1.mdb
    FolderLock programLock(folder->string(), kProgramLockFileName);
    if (!ClaimWorkFolder(programLock, place)) return 0;

    MainWindow window(std::move(place));
    window.show();
    app.exec();

    // Stop every job (a run waiting for a box's answer too) and give them a
    // moment to end.
    Workers::Instance().RequestStop();
    if (!Workers::Instance().WaitIdle(std::chrono::seconds(3))) std::_Exit(0);
  } catch (...) {
    ShowCurrentException();
  }
  return 0;
}
