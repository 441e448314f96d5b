#pragma once
#include <QApplication>

namespace moling {

// An exception escaping an event handler is shown in the standard error box
// and the program goes on.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace moling
