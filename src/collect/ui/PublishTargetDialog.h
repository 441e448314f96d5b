#pragma once
// "发布目标": where a document's uploads go, the form post to the 接口
// address or a WordPress site, with the site's address, user, post status
// and the application password (kept beside the database, never in the
// rules).
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>

#include <string>

namespace moling {

class CollectionRules;

// The target's settings (PublishToWordPress, WordPressUrl, WordPressUser,
// PostStatus) from one set of rules into another.
void CopyPublishTarget(const CollectionRules& from, CollectionRules& to);

class PublishTargetDialog : public QDialog {
  Q_OBJECT

 public:
  PublishTargetDialog(CollectionRules& rules, std::string dbPath, QWidget* parent);

 private:
  void Accept();
  void UpdateEnabled();

  QRadioButton* formRadio_;
  QRadioButton* wordpressRadio_;
  QLineEdit* siteEdit_;
  QLineEdit* userEdit_;
  QLineEdit* passwordEdit_;
  QComboBox* statusCombo_;
  CollectionRules& rules_;
  std::string dbPath_;
};

}  // namespace moling
