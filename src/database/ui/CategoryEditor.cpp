#include "database/ui/CategoryEditor.h"

#include "database/Database.h"
#include "database/DatabaseProblem.h"
#include "document/ui/DocumentWindow.h"
#include "shell/ui/Application.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace moling {

CategoryEditor::CategoryEditor(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("修改分类"));
  setGeometry(247, 108, 272, 315);

  categoryLabel = new QLabel(QStringLiteral("修改新闻分类"), this);
  categoryLabel->setGeometry(16, 8, 129, 21);
  categoryCombo = new QComboBox(this);
  categoryCombo->setEditable(true);
  categoryCombo->setInsertPolicy(QComboBox::NoInsert);
  categoryCombo->setGeometry(8, 40, 145, 21);
  for (const char* name : CategoryNames) categoryCombo->addItem(QString::fromUtf8(name));
  categoryCombo->setCurrentIndex(-1);
  categoryCombo->setEditText(QString());
  valueEdit = new QLineEdit(this);
  valueEdit->setGeometry(8, 72, 145, 21);
  keywordsLabel = new QLabel(QStringLiteral("修改关键词---空格分隔"), this);
  keywordsLabel->setGeometry(16, 112, 233, 21);
  keywordsEdit = new QLineEdit(this);
  keywordsEdit->setGeometry(8, 144, 145, 21);
  saveValueButton = new QPushButton(QStringLiteral("修改"), this);
  saveValueButton->setGeometry(168, 40, 75, 25);
  saveKeywordsButton = new QPushButton(QStringLiteral("修改"), this);
  saveKeywordsButton->setGeometry(168, 144, 75, 25);
  // No default button: Enter presses nothing.
  saveValueButton->setAutoDefault(false);
  saveKeywordsButton->setAutoDefault(false);

  // The layout's names, for tests and tools that look controls up.
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {categoryLabel, "Label1"}, {categoryCombo, "ComboBox1"}, {valueEdit, "Edit1"}, {keywordsLabel, "Label2"},
           {keywordsEdit, "Edit2"}, {saveValueButton, "Button1"}, {saveKeywordsButton, "Button2"}})
    w->setObjectName(n);

  setTabOrder(categoryCombo, valueEdit);
  setTabOrder(valueEdit, keywordsEdit);
  setTabOrder(keywordsEdit, saveValueButton);
  setTabOrder(saveValueButton, saveKeywordsButton);

  connect(categoryCombo, &QComboBox::activated, this, &CategoryEditor::ShowCategoryValue);
  connect(saveValueButton, &QPushButton::clicked, this, &CategoryEditor::SaveCategoryValue);
  connect(saveKeywordsButton, &QPushButton::clicked, this, &CategoryEditor::SaveKeywords);
}

void CategoryEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CategoryEditor::LoadKeywords() {
  try {
    DbConnection query(DocumentWindow::DatabasePath().toStdString());
    std::string kw;
    if (query.ReadKeywordList(kw)) keywordsEdit->setText(FromGbk(kw));
  } catch (...) {
    ShowCurrentException();
  }
}

void CategoryEditor::ShowCategoryValue(int index) {
  if (index < 0) return;
  try {
    DbConnection query(DocumentWindow::DatabasePath().toStdString());
    std::string value;
    query.ReadCategoryValues([&](int i, const std::string& v) {
      if (i == index) value = v;
    });
    valueEdit->setText(FromGbk(value));
  } catch (const DbError& e) {
    Ui().Error(QString::fromStdString(DatabaseProblemText(DocumentWindow::DatabasePath().toStdString(), e.what())));
  }
}

void CategoryEditor::SaveCategoryValue() {
  // Only an item chosen from the list names a category; typed text does not.
  int index = categoryCombo->currentIndex();
  if (index >= 0 && categoryCombo->currentText() != categoryCombo->itemText(index)) index = -1;
  if (index < 0) {
    Ui().Plain(QStringLiteral("请选择新闻分类"));
    return;
  }
  try {
    DbConnection query(DocumentWindow::DatabasePath().toStdString());
    query.SetCategoryValue(index, ToGbk(valueEdit->text()));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  Ui().Plain(QStringLiteral("修改成功"));
}

void CategoryEditor::SaveKeywords() {
  try {
    DbConnection query(DocumentWindow::DatabasePath().toStdString());
    query.SetKeywordList(ToGbk(keywordsEdit->text()));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  Ui().Plain(QStringLiteral("修改成功"));
}

}  // namespace moling
