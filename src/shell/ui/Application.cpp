#include "shell/ui/Application.h"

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

}  // namespace moling
