#pragma once
// "修改分类": edits the category values and the keyword list in db1.mdb.
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace moling {

class CategoryEditor : public QDialog {
  Q_OBJECT
 public:
  // Edits the database at databasePath.
  CategoryEditor(const QString& databasePath, QWidget* owner);

  // Shows the keyword list of the database.
  void LoadKeywords();
  // A category chosen from the list: its stored value into the value field.
  void ShowCategoryValue(int index);
  // The first "修改": the chosen category's value.
  void SaveCategoryValue();
  // The second "修改": the keyword list.
  void SaveKeywords();

 protected:
  // No cancel button: Escape closes nothing, like any other key.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Controls; each keeps its layout name as its objectName.
  QLabel* categoryLabel_;
  QComboBox* categoryCombo_;
  QLineEdit* valueEdit_;
  QLabel* keywordsLabel_;
  QLineEdit* keywordsEdit_;
  QPushButton* saveValueButton_;
  QPushButton* saveKeywordsButton_;
  std::string databasePath_;
};

}  // namespace moling
