#pragma once
// Every message box, input box and file dialog of the program goes through
// this interface, so widget tests can script the answers and check the texts
// without a blocking dialog.
#include <QFileDialog>
#include <QFileIconProvider>
#include <QString>

#include <filesystem>
#include <functional>

class QMessageBox;
class QWidget;

namespace moling {

// Answer of the save question: 保存 / 不保存 / 取消.
enum class SaveAnswer { Save, Discard, Cancel };

class Boxes {
 public:
  virtual ~Boxes() = default;
  // The plain message box, titled with the application's title.
  virtual void Plain(const QString& text) = 0;
  // The stand-alone box with an explicit title, without owner window.
  virtual void Standalone(const QString& title, const QString& text) = 0;
  // A box modal to its owner window only: the owner takes no input until it
  // is closed, every other window stays usable. Returns at once; closed runs
  // (on the UI thread) once the box is closed, or its owner is gone.
  virtual void OwnedBy(QWidget* owner, const QString& title, const QString& text,
                       std::function<void()> closed = {}) {
    (void)owner, Standalone(title, text);
    if (closed) closed();
  }
  // A yes/no question; true for yes.
  virtual bool Question(const QString& title, const QString& text) { return Standalone(title, text), true; }
  // The standard error box.
  virtual void Error(const QString& text) = 0;
  // The question before changed text is dropped, with 保存 / 不保存 / 取消.
  virtual SaveAnswer AskSave(QWidget* parent, const QString& text) = 0;
  // Input box; Cancel yields the default text.
  virtual QString Input(const QString& title, const QString& prompt, const QString& defaultText) = 0;
  // A yes/no question; true for yes.
  virtual bool Confirm(const QString& text) = 0;
  // File dialogs; an empty result means cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& folder, const QString& filter) = 0;
  virtual QString SaveFile(QWidget* parent, const QString& proposedName, const QString& filter) = 0;
};

// File types in the file dialog's list, in Chinese ("文件夹", "TXT 文件").
class ChineseFileTypes : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override;
};
// Qt's own file dialog with Chinese texts, whatever the desktop's language.
void MakeChinese(QFileDialog& dialog);
// A file dialog made so; the chosen path, or empty when cancelled.
QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& start, const QString& filter);
// Where a file dialog starts in folder (the working folder): the folder
// itself for an empty name, else name proposed in it.
QString DialogStart(const std::filesystem::path& folder, const QString& name = {});

// Widens a box so that the window manager shows its whole title.
void FitTitle(QMessageBox& box);

// The boxes in use: real dialogs unless a test has installed others.
Boxes& Ui();
// Installs other boxes (tests); nullptr brings back the real ones.
void SetUi(Boxes* boxes);

// Shows the message of the exception in flight in the standard error box.
void ShowCurrentException();

inline const QString kAppTitle = QStringLiteral("墨翎SEO自动采集伪原创系统 1.1");

}  // namespace moling
