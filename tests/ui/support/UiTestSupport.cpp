#include "UiTestSupport.h"

#include <chrono>

#include "runtime/Workers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "shell/ui/Application.h"
#include "widgets/UiSettings.h"

#include <QTemporaryDir>

namespace testsupport {

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace testsupport

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  moling::Application app(argc, argv);
  // Window sizes saved by one test never reach the next, nor the user's own.
  QTemporaryDir settings;
  moling::UiSettingsPathOverride() = settings.filePath(QStringLiteral("moling-ui.ini"));
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // As the program does before it ends: jobs still unwinding finish, and are
  // let go on this thread while the application lives.
  moling::Workers::Instance().WaitIdle(std::chrono::seconds(30));
  QCoreApplication::sendPostedEvents();
  return result;
}
