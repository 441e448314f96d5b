#pragma once
// Widget tests: scripted boxes and dialogs, and a helper to wait on the
// event loop.
#include <QWidget>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "widgets/Boxes.h"

namespace testsupport {

struct BoxCall {
  QString kind;  // "plain", "standalone", "question", "error", "ask", "input", "confirm", "open", "save"
  QString title;
  QString text;
};

// Records every box; answers input boxes and file dialogs from queues
// (an empty queue answers like Cancel).
class FakeBoxes : public moling::Boxes {
 public:
  FakeBoxes() { moling::SetUi(this); }
  ~FakeBoxes() override { moling::SetUi(nullptr); }

  void Plain(const QString& text) override { calls.push_back({"plain", moling::kAppTitle, text}); }
  void Standalone(const QString& title, const QString& text) override {
    calls.push_back({"standalone", title, text});
    if (onStandalone) onStandalone();
  }
  bool Question(const QString& title, const QString& text) override {
    calls.push_back({"question", title, text});
    if (answers.empty()) return true;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void Error(const QString& text) override { calls.push_back({"error", moling::kAppTitle, text}); }
  moling::SaveAnswer AskSave(QWidget*, const QString& text) override {
    calls.push_back({"ask", moling::kAppTitle, text});
    if (saveAnswers.empty()) return moling::SaveAnswer::Discard;
    const moling::SaveAnswer a = saveAnswers.front();
    saveAnswers.pop_front();
    return a;
  }
  QString Input(const QString& title, const QString& prompt, const QString& def) override {
    calls.push_back({"input", title, prompt});
    return Next(inputs, def);
  }
  bool Confirm(const QString& text) override {
    calls.push_back({"confirm", moling::kAppTitle, text});
    if (confirms.empty()) return false;
    const bool yes = confirms.front();
    confirms.pop_front();
    return yes;
  }
  QString OpenFile(QWidget*, const QString& folder, const QString& filter) override {
    calls.push_back({"open", folder, filter});
    return Next(files, QString());
  }
  QString SaveFile(QWidget*, const QString& proposed, const QString& filter) override {
    calls.push_back({"save", proposed, filter});
    return Next(files, QString());
  }

  std::vector<BoxCall> Of(const QString& kind) const {
    std::vector<BoxCall> out;
    for (const auto& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }

  std::vector<BoxCall> calls;
  std::deque<QString> inputs;  // answers of input boxes
  std::deque<QString> files;   // answers of file dialogs
  // Answers of the save question; an empty queue answers 不保存, so windows
  // left changed by a test still close.
  std::deque<moling::SaveAnswer> saveAnswers;
  std::deque<bool> answers;    // answers of questions (empty: yes)
  std::deque<bool> confirms;   // answers of yes/no questions (none left: no)
  std::function<void()> onStandalone;

 private:
  static QString Next(std::deque<QString>& q, const QString& def) {
    if (q.empty()) return def;
    QString s = q.front();
    q.pop_front();
    return s;
  }
};

// The control of a window by its objectName: the layout's name ("Edit3",
// "RichEdit1") or the descriptive name of a control added since. A name that
// is gone fails the test that meant it.
template <class T = QWidget>
T* Named(const QObject& window, const char* name) {
  T* control = window.findChild<T*>(QString::fromLatin1(name));
  if (!control) throw std::runtime_error(std::string("no control named ") + name);
  return control;
}

// Processes events until pred() holds or the time (ms) runs out.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000);

}  // namespace testsupport
