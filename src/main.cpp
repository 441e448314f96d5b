#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>

#include <chrono>
#include <cstdlib>

#include "shell/Workers.h"
#include "shell/ui/Application.h"
#include "shell/ui/Boxes.h"
#include "shell/ui/Invoker.h"
#include "shell/ui/MainWindow.h"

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

}  // namespace

int main(int argc, char** argv) {
  using namespace moling;
  try {
    Application app(argc, argv);
    // The classic style draws group titles on the frame line, as the layout expects.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(style);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(font);
    QApplication::setWindowIcon(AppIcon());
    Invoker::Instance();  // on the UI thread, before any worker

    MainWindow window;
    window.show();
    app.exec();

    // Release workers waiting on a hand-over and give them a moment to stop.
    Workers::Instance().RequestStop();
    Invoker::Instance().Shutdown();
    if (!Workers::Instance().WaitIdle(std::chrono::seconds(3))) std::_Exit(0);
  } catch (...) {
    ShowCurrentException();
  }
  return 0;
}
