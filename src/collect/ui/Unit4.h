#pragma once
// "采集设置": edits one document's collection rules.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

namespace moling {

class TForm2;
class ClickLabel;

// A one-line edit with its caption label beside it.
struct LabeledEdit {
  QLabel* EditLabel;
  QLineEdit* Edit;
};

class TForm4 : public QWidget {
  Q_OBJECT
 public:
  // Owned by the document window; dies with it.
  explicit TForm4(TForm2* owner);

  // Copies the owner's rules into the controls and shows the dialog.
  void OpenFor(TForm2* owner);

  QPointer<TForm2> OwnerDocument;

  LabeledEdit LabeledEdit1, LabeledEdit2, LabeledEdit3, LabeledEdit4, LabeledEdit5, LabeledEdit6,
      LabeledEdit7;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QRadioButton* RadioButton3;
  QRadioButton* RadioButton4;
  QPushButton* Button1;
  QGroupBox* GroupBox1;
  ClickLabel* Label1;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QCheckBox* CheckBox4;
  QCheckBox* CheckBox5;
  QCheckBox* CheckBox6;

  void CheckBox1Click();
  void Label1Click();
  void Button1Click();
};

}  // namespace moling
