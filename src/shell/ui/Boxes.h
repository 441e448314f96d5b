#pragma once
// Every message box, input box and file dialog of the program goes through
// this interface, so widget tests can script the answers and check the texts
// without a blocking dialog.
#include <QString>

class QWidget;

namespace moling {

class Boxes {
 public:
  virtual ~Boxes() = default;
  // The plain message box, titled with the application's title.
  virtual void Plain(const QString& text) = 0;
  // The stand-alone box with an explicit title, without owner window.
  virtual void Standalone(const QString& title, const QString& text) = 0;
  // The standard error box.
  virtual void Error(const QString& text) = 0;
  // Input box; Cancel yields the default text.
  virtual QString Input(const QString& title, const QString& prompt, const QString& defaultText) = 0;
  // A yes/no question; true for yes.
  virtual bool Confirm(const QString& text) = 0;
  // File dialogs; an empty result means cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& folder, const QString& filter) = 0;
  virtual QString SaveFile(QWidget* parent, const QString& proposedName, const QString& filter) = 0;
};

// The boxes in use: real dialogs unless a test has installed others.
Boxes& Ui();
// Installs other boxes (tests); nullptr brings back the real ones.
void SetUi(Boxes* boxes);

inline const QString kAppTitle = QStringLiteral("墨翎SEO自动采集伪原创系统 1.1");

}  // namespace moling
