#include "widgets/Boxes.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <memory>
#include <utility>

namespace moling {

namespace {

// A box is only as wide as its text, and the window manager cuts a longer
// title ("文…"): widen the box to the title in a frame's bold font, with room
// for the frame's icon and buttons. Every box and question goes through here.
}  // namespace

void FitTitle(QMessageBox& box) {
  QFont titleFont = box.font();
  titleFont.setPixelSize(15);
  titleFont.setBold(true);
  const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 140;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0), grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {

void ShowBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  FitTitle(box);
  box.exec();
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButton preset) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(preset);
  FitTitle(box);
  return box.exec() == QMessageBox::Yes;
}

class RealBoxes : public Boxes {
 public:
  void Plain(const QString& text) override {
    ShowBox(QMessageBox::Information, QApplication::activeWindow(), kAppTitle, text);
  }
  void Standalone(const QString& title, const QString& text) override {
    ShowBox(QMessageBox::NoIcon, nullptr, title, text);
  }
  void OwnedBy(QWidget* owner, const QString& title, const QString& text, std::function<void()> closed) override {
    // Not open(): a window-modal box would take the whole frame's input.
    // The owner alone is disabled; the box answers through its signal.
    QPointer<QWidget> o(owner);
    auto answered = std::make_shared<bool>(false);
    auto settle = [answered, closed = std::move(closed)] {
      if (!std::exchange(*answered, true) && closed) closed();
    };
    // Parented to the window around the owner (never the owner: disabling a
    // widget disables the windows it parents), so that a click on the frame
    // never buries it behind a disabled document. It still answers if that
    // window takes it down unanswered.
    QWidget* above = o ? o->window() : nullptr;
    if (above == owner) above = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, above);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    FitTitle(*box);
    QObject::connect(box, &QMessageBox::finished, box, [o, settle] {
      if (o) o->setEnabled(true);
      settle();
    });
    QObject::connect(box, &QObject::destroyed, settle);
    if (o) {
      o->setEnabled(false);
      QObject::connect(o, &QObject::destroyed, box, &QMessageBox::reject);
    }
    box->show();
  }
  bool Question(const QString& title, const QString& text) override {
    return AskYesNo(QApplication::activeWindow(), title, text, QMessageBox::Yes);
  }
  void Error(const QString& text) override {
    ShowBox(QMessageBox::Critical, QApplication::activeWindow(), kAppTitle, text);
  }
  SaveAnswer AskSave(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::Question, kAppTitle, text, QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    FitTitle(box);
    box.exec();
    if (box.clickedButton() == save) return SaveAnswer::Save;
    if (box.clickedButton() == discard) return SaveAnswer::Discard;
    return SaveAnswer::Cancel;
  }
  QString Input(const QString& title, const QString& prompt, const QString& defaultText) override {
    bool ok = false;
    QString s = QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal,
                                      defaultText, &ok);
    return ok ? s : defaultText;
  }
  bool Confirm(const QString& text) override {
    return AskYesNo(QApplication::activeWindow(), kAppTitle, text, QMessageBox::No);
  }
  QString OpenFile(QWidget* parent, const QString& folder, const QString& filter) override {
    return RunFileDialog(parent, QFileDialog::AcceptOpen, folder, filter);
  }
  QString SaveFile(QWidget* parent, const QString& proposedName, const QString& filter) override {
    return RunFileDialog(parent, QFileDialog::AcceptSave, proposedName, filter);
  }
};

RealBoxes gReal;
Boxes* gBoxes = &gReal;

}  // namespace

QString ChineseFileTypes::type(const QFileInfo& info) const {
  if (info.isRoot()) return QStringLiteral("磁盘");
  if (info.isDir()) return QStringLiteral("文件夹");
  if (info.isSymLink()) return QStringLiteral("快捷方式");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("文件") : suffix.toUpper() + QStringLiteral(" 文件");
}

void MakeChinese(QFileDialog& dialog) {
  // Qt's own dialog (not the desktop's, which speaks the desktop's language)
  // with Qt's Chinese texts; the file types too.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  static ChineseFileTypes types;
  dialog.setIconProvider(&types);
}

QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& start, const QString& filter) {
  QFileDialog dialog(parent, QString(), start, filter);
  MakeChinese(dialog);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString DialogStart(const std::filesystem::path& folder, const QString& name) {
  const QString dir = QDir::cleanPath(QString::fromStdString(folder.string()));
  return name.isEmpty() ? dir : QDir(dir).filePath(name);
}

Boxes& Ui() { return *gBoxes; }
void SetUi(Boxes* boxes) { gBoxes = boxes ? boxes : &gReal; }

void ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
  } catch (...) {
    Ui().Error(QString());
  }
}

}  // namespace moling
