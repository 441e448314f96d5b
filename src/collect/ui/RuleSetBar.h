#pragma once
// The settings dialog's rule sets: the "规则" combo, "保存规则" and
// "删除规则", the named sets kept as files in the working folder.
#include <QObject>

#include <filesystem>
#include <string>

#include "collect/RuleSets.h"
#include "collect/ui/RulesOwner.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace moling {

// Its controls sit on the dialog itself, at the dialog's coordinates, in
// the row under "确定".
class RuleSetBar : public QObject {
  Q_OBJECT
 public:
  // The sets are kept in workFolder.
  RuleSetBar(QWidget* dialog, const std::filesystem::path& workFolder);

  // The saved sets into the combo, selecting current.
  void Refresh(const std::string& current);
  // Choosing a set in "规则": emits chosen; a file that cannot be read names
  // its line in a box and changes nothing.
  void Choose(const QString& name);
  // "保存规则" of the fields as typed: asks for a name, and before
  // replacing a set of that name.
  void Save(const RuleSet& typed);
  // "删除规则": the chosen set, after asking.
  void Delete();

  // The set used last, which a new window and the dialog start with.
  std::string LastUsed() const { return store_.LastUsed(); }
  // "确定": the set chosen since opening becomes the one used last.
  void KeepChosenAsLastUsed();

 signals:
  // Read from its file; the fields are to show it.
  void chosen(const moling::RuleSet& set);
  // "保存规则" was clicked.
  void saveClicked();

 private:
  RuleSetStore store_;
  std::string chosenName_;
  QLabel* label_;
  QComboBox* combo_;
  QPushButton* saveButton_;
  QPushButton* deleteButton_;
};

// Loads the rule set used last into a new document window (its rules, 接口
// address and category item); nothing when there is none or it is broken.
void ApplyLastRuleSet(RulesOwner& window);

}  // namespace moling
