#include "shell/ui/Boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace moling {

namespace {

class RealBoxes : public Boxes {
 public:
  void Plain(const QString& text) override {
    QMessageBox::information(QApplication::activeWindow(), kAppTitle, text, QMessageBox::Ok);
  }
  void Standalone(const QString& title, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
  }
  void Error(const QString& text) override {
    QMessageBox::critical(QApplication::activeWindow(), kAppTitle, text, QMessageBox::Ok);
  }
  SaveAnswer AskSave(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::Question, kAppTitle, text, QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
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
  QString OpenFile(QWidget* parent, const QString& folder, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
  }
  QString SaveFile(QWidget* parent, const QString& proposedName, const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, QString(), proposedName, filter);
  }
};

RealBoxes gReal;
Boxes* gBoxes = &gReal;

}  // namespace

Boxes& Ui() { return *gBoxes; }
void SetUi(Boxes* boxes) { gBoxes = boxes ? boxes : &gReal; }

}  // namespace moling
