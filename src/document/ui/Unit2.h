#pragma once
// The document window: one text buffer with its collection rules, category
// list and keyword list, and the tools that work on them.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

#include "document/CollectionRules.h"

namespace moling {

class DocumentPort;
class HttpClient;

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  // Controls, as named in the layout.
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button5;
  QPushButton* Button6;
  QPushButton* Button7;
  QGroupBox* GroupBox1;
  QComboBox* ComboBox1;
  QLabel* Label4;
  QLineEdit* Edit3;
  QPushButton* Button4;
  QGroupBox* GroupBox2;
  QLabel* Label2;
  QLineEdit* Edit1;
  QLabel* Label3;
  QLineEdit* Edit2;
  QCheckBox* CheckBox1;
  QPushButton* Button8;
  QLabel* Label1;
  QPushButton* Button9;
  QPushButton* Button10;
  QCheckBox* CheckBox2;
  QPlainTextEdit* RichEdit1;
  QLabel* Label5;

  CollectionRules& Rules() { return *rules_; }
  const std::string& Keywords() const { return keywords_; }

  // What the jobs use, in GBK (UI thread only).
  std::string TextGbk() const;             // lines joined by CR LF
  void SetTextGbk(const std::string& text);  // CR LF or LF line breaks
  void AppendLineGbk(const std::string& line);
  std::string SelectedCategoryItem() const;  // empty when none is selected
  std::string InterfaceAddress() const;

  // The window as seen by a worker.
  std::shared_ptr<DocumentPort> Port();

  // The full path last chosen in the open dialog.
  const QString& OpenDialogFileName() const { return openFileName_; }

  // Handlers.
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();
  void Button10Click();

  // Database file of this window and its jobs.
  static QString& DatabasePath();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartSpin();
  void CloseNow();
  void StartCollection();

  std::shared_ptr<CollectionRules> rules_;
  std::string keywords_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> checkBox2_;
  std::shared_ptr<HttpClient> IdHTTP1;
  QString openFileName_;
  bool uploading_ = false;
  bool closeAfterUpload_ = false;
};

}  // namespace moling
