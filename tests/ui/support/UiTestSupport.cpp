#include "UiTestSupport.h"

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
  return RUN_ALL_TESTS();
}
