/*
 * Catches exceptions from any event handler in notify and shows them in the error box;
 * ShowCurrentException must run inside a catch.
 */
#include "shell/ui/Application.h"

#include <exception>

#include "widgets/Boxes.h"

namespace moling {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(kAppTitle);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

void ShowCurrentException() {
  try {
    // Rethrowing the active exception recovers its type and message.
    throw;
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
  } catch (...) {
    Ui().Error(QString());
  }
}

}  // namespace moling
