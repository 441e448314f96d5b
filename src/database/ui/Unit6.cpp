/*
 * A dialog that edits the news category values and the keyword list in the database named by
 * TForm2::DatabasePath(). Its controls are public members. Each handler opens a fresh Query on
 * that path, so a change of database path takes effect on the next click. FormCreate fills the
 * keyword field from the database, and the two buttons write the chosen category's value or the
 * keyword list, converting between QString and GBK.
 */
#include "database/ui/Unit6.h"

#include "database/Database.h"
#include "document/ui/Unit2.h"
#include "shell/ui/Application.h"
#include "shell/ui/Boxes.h"
#include "text/Gbk.h"

namespace moling {

TForm6::TForm6(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("修改分类"));
  setGeometry(247, 108, 272, 315);

  Label1 = new QLabel(QStringLiteral("修改新闻分类"), this);
  Label1->setGeometry(16, 8, 129, 21);
  ComboBox1 = new QComboBox(this);
  // Editable with NoInsert: typed text never becomes an item, so the index can lag behind the
  // shown text, as Button1Click checks.
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setGeometry(8, 40, 145, 21);
  for (const char* name : CategoryNames) ComboBox1->addItem(QString::fromUtf8(name));
  // Nothing is selected at first, so Button1Click refuses until a category is picked.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QString());
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(8, 72, 145, 21);
  Label2 = new QLabel(QStringLiteral("修改关键词---空格分隔"), this);
  Label2->setGeometry(16, 112, 233, 21);
  Edit2 = new QLineEdit(this);
  Edit2->setGeometry(8, 144, 145, 21);
  Button1 = new QPushButton(QStringLiteral("修改"), this);
  Button1->setGeometry(168, 40, 75, 25);
  Button2 = new QPushButton(QStringLiteral("修改"), this);
  Button2->setGeometry(168, 144, 75, 25);
  // No default button: Enter presses nothing.
  Button1->setAutoDefault(false);
  Button2->setAutoDefault(false);

  setTabOrder(ComboBox1, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Button1);
  setTabOrder(Button1, Button2);

  connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
}

void TForm6::keyPressEvent(QKeyEvent* event) {
  // Returning before QDialog::keyPressEvent keeps Escape from rejecting the dialog.
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm6::FormCreate() {
  try {
    // The path is asked for again on every call rather than stored.
    Query ADOQuery1(TForm2::DatabasePath().toStdString());
    std::string kw;
    // The field is left unchanged when no keyword list is read.
    if (ADOQuery1.ReadKeywordList(kw)) Edit2->setText(FromGbk(kw));
  } catch (...) {
    // Any exception type, not only std::exception, ends up in the shared error report.
    ShowCurrentException();
  }
}

void TForm6::Button1Click() {
  // Only an item chosen from the list names a category; typed text does not.
  int index = ComboBox1->currentIndex();
  // Example: item 1 is picked and then other text is typed. The index stays 1 but the text differs
  // from itemText(1), so it counts as no choice.
  if (index >= 0 && ComboBox1->currentText() != ComboBox1->itemText(index)) index = -1;
  if (index < 0) {
    Ui().Plain(QStringLiteral("请选择新闻分类"));
    return;
  }
  try {
    Query ADOQuery1(TForm2::DatabasePath().toStdString());
    // The combo position serves as the category key, and the value is stored as GBK.
    ADOQuery1.SetCategoryValue(index, ToGbk(Edit1->text()));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  Ui().Plain(QStringLiteral("修改成功"));
}

void TForm6::Button2Click() {
  try {
    Query ADOQuery1(TForm2::DatabasePath().toStdString());
    // The whole field is written as one GBK string.
    ADOQuery1.SetKeywordList(ToGbk(Edit2->text()));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  Ui().Plain(QStringLiteral("修改成功"));
}

}  // namespace moling
