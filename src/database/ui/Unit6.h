#pragma once
// "修改分类": edits the category values and the keyword list in db1.mdb.
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace moling {

class TForm6 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm6(QWidget* owner);

  QLabel* Label1;
  QComboBox* ComboBox1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QPushButton* Button2;

  void FormCreate();
  void Button1Click();
  void Button2Click();

 protected:
  // No cancel button: Escape closes nothing, like any other key.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace moling
