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

class DocumentWindow;
class ClickLabel;

// A one-line edit with its caption label beside it.
struct LabeledEdit {
  QLabel* label;
  QLineEdit* edit;
};

class CollectionSettingsDialog : public QWidget {
  Q_OBJECT
 public:
  // Owned by the document window; dies with it.
  explicit CollectionSettingsDialog(DocumentWindow* owner);

  // Copies the owner's rules into the controls and shows the dialog.
  void OpenFor(DocumentWindow* owner);

  QPointer<DocumentWindow> ownerDocument;

  // Controls; each keeps its layout name as its objectName.
  LabeledEdit sourceUrl, titleStart, titleEnd, bodyStart, bodyEnd, pageStart, collectCount;
  QRadioButton* singlePageRadio;
  QRadioButton* listTraversalRadio;
  QRadioButton* countUpRadio;
  QRadioButton* countUpDownRadio;
  QPushButton* okButton;
  QGroupBox* crawlGroup;
  ClickLabel* copyPageTagLink;
  QCheckBox* crawlCheck;
  QCheckBox* saveCheck;
  QCheckBox* utf8Check;
  QCheckBox* uploadCheck;
  QCheckBox* spinCheck;
  QCheckBox* insertKeywordsCheck;

  // The crawl group shows while "爬行(上一页.下一页)" is checked.
  void UpdateCrawlGroup();
  // "点击复制分页标签{i}": puts "{i}" on the clipboard.
  void CopyPageTag();
  // "确定": writes the controls into the owner's rules and hides the dialog.
  void ApplyAndClose();
};

}  // namespace moling
