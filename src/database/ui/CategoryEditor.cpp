/*
 * A dialog that edits the stored value of each news category and the stored keyword list of the
 * database at the path it was given. Each action opens its own DbConnection on that path, so
 * nothing stays open between clicks. Text is converted between QString and GBK bytes on the way in
 * and out. Picking a category in the combo shows its value, and the two "修改" buttons write the
 * value field or the keyword field back. The constructor does not read the keywords: the keyword
 * field stays empty until LoadKeywords is called.
 */
#include "database/ui/CategoryEditor.h"

#include "database/Database.h"
#include "database/DatabaseProblem.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace moling {

CategoryEditor::CategoryEditor(const QString& databasePath, QWidget* owner)
    : QDialog(owner), databasePath_(databasePath.toStdString()) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("修改分类"));
  setGeometry(247, 108, 272, 315);

  categoryLabel_ = new QLabel(QStringLiteral("修改新闻分类"), this);
  categoryLabel_->setGeometry(16, 8, 129, 21);
  categoryCombo_ = new QComboBox(this);
  // The combo is editable but uses NoInsert, so typed text never becomes an item. currentIndex can
  // therefore still point at an earlier choice while the text shows something else, which
  // SaveCategoryValue guards against.
  categoryCombo_->setEditable(true);
  categoryCombo_->setInsertPolicy(QComboBox::NoInsert);
  categoryCombo_->setGeometry(8, 40, 145, 21);
  for (const char* name : CategoryNames) categoryCombo_->addItem(QString::fromUtf8(name));
  // With no item and no text chosen at the start, a save reports that no category is selected
  // until the user picks one.
  categoryCombo_->setCurrentIndex(-1);
  categoryCombo_->setEditText(QString());
  valueEdit_ = new QLineEdit(this);
  valueEdit_->setGeometry(8, 72, 145, 21);
  keywordsLabel_ = new QLabel(QStringLiteral("修改关键词---空格分隔"), this);
  keywordsLabel_->setGeometry(16, 112, 233, 21);
  keywordsEdit_ = new QLineEdit(this);
  keywordsEdit_->setGeometry(8, 144, 145, 21);
  saveValueButton_ = new QPushButton(QStringLiteral("修改"), this);
  saveValueButton_->setGeometry(168, 40, 75, 25);
  saveKeywordsButton_ = new QPushButton(QStringLiteral("修改"), this);
  saveKeywordsButton_->setGeometry(168, 144, 75, 25);
  // No default button: Enter presses nothing.
  saveValueButton_->setAutoDefault(false);
  saveKeywordsButton_->setAutoDefault(false);

  // The layout's names, for tests and tools that look controls up.
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {categoryLabel_, "Label1"}, {categoryCombo_, "ComboBox1"}, {valueEdit_, "Edit1"}, {keywordsLabel_, "Label2"},
           {keywordsEdit_, "Edit2"}, {saveValueButton_, "Button1"}, {saveKeywordsButton_, "Button2"}})
    w->setObjectName(n);

  setTabOrder(categoryCombo_, valueEdit_);
  setTabOrder(valueEdit_, keywordsEdit_);
  setTabOrder(keywordsEdit_, saveValueButton_);
  setTabOrder(saveValueButton_, saveKeywordsButton_);

  // activated fires only on a user's choice, not when the index is changed in code.
  connect(categoryCombo_, &QComboBox::activated, this, &CategoryEditor::ShowCategoryValue);
  connect(saveValueButton_, &QPushButton::clicked, this, &CategoryEditor::SaveCategoryValue);
  connect(saveKeywordsButton_, &QPushButton::clicked, this, &CategoryEditor::SaveKeywords);
}

void CategoryEditor::keyPressEvent(QKeyEvent* event) {
  // Returning before QDialog::keyPressEvent keeps the dialog's built-in reject-on-Escape from
  // running.
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CategoryEditor::LoadKeywords() {
  try {
    DbConnection query(databasePath_);
    std::string kw;
    // When ReadKeywordList returns false, the field keeps whatever it held before.
    if (query.ReadKeywordList(kw)) keywordsEdit_->setText(FromGbk(kw));
  } catch (...) {
    ShowCurrentException();
  }
}

void CategoryEditor::ShowCategoryValue(int index) {
  if (index < 0) return;
  try {
    DbConnection query(databasePath_);
    std::string value;
    // Every stored value is visited, and the one whose position equals the combo index is kept, so
    // the combo's item order must match the stored order. For example, index 2 takes the third
    // value. If no position matches, value stays empty and the field is cleared.
    query.ReadCategoryValues([&](int i, const std::string& v) {
      if (i == index) value = v;
    });
    valueEdit_->setText(FromGbk(value));
  } catch (const DbError& e) {
    // The database error is reported together with the path it concerns.
    Ui().Error(QString::fromStdString(DatabaseProblemText(databasePath_, e.what())));
  }
}

void CategoryEditor::SaveCategoryValue() {
  // Only an item chosen from the list names a category; typed text does not.
  int index = categoryCombo_->currentIndex();
  // Example: the user picks item 1 and then types other text. currentIndex is still 1, but the
  // text no longer equals itemText(1), so index becomes -1 and nothing is saved.
  if (index >= 0 && categoryCombo_->currentText() != categoryCombo_->itemText(index)) index = -1;
  if (index < 0) {
    Ui().Plain(QStringLiteral("请选择新闻分类"));
    return;
  }
  try {
    DbConnection query(databasePath_);
    // The combo position is the category's key, and the field text is stored as GBK.
    query.SetCategoryValue(index, ToGbk(valueEdit_->text()));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  // The success message is reached only when the write threw nothing.
  Ui().Plain(QStringLiteral("修改成功"));
}

void CategoryEditor::SaveKeywords() {
  try {
    DbConnection query(databasePath_);
    // The whole field is stored as one GBK string, without splitting it on spaces here.
    query.SetKeywordList(ToGbk(keywordsEdit_->text()));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  Ui().Plain(QStringLiteral("修改成功"));
}

}  // namespace moling
