/*
 * Implements the real dialogs behind Boxes with Qt's static message, input and file dialogs; Ui
 * hands out whatever gBoxes points at, which is the real set unless SetUi installed another.
 */
#include "shell/ui/Boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace moling {

namespace {

class RealBoxes : public Boxes {
 public:
  void Plain(const QString& text) override {
    // The box is owned by whichever window is active now.
    QMessageBox::information(QApplication::activeWindow(), kAppTitle, text, QMessageBox::Ok);
  }
  void Standalone(const QString& title, const QString& text) override {
    // A local box with no parent, so it has no owner window and shows on its own.
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
  }
  void Error(const QString& text) override {
    QMessageBox::critical(QApplication::activeWindow(), kAppTitle, text, QMessageBox::Ok);
  }
  QString Input(const QString& title, const QString& prompt, const QString& defaultText) override {
    bool ok = false;
    QString s = QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal,
                                      defaultText, &ok);
    // Cancel leaves ok false, and the default text comes back in place of what was typed.
    return ok ? s : defaultText;
  }
  bool Confirm(const QString& text) override {
    // No is the default button, so Enter alone declines.
    return QMessageBox::question(QApplication::activeWindow(), kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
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
