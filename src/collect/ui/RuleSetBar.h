#pragma once
// The settings dialog's rule sets: the "规则" combo, "保存规则" and
// "删除规则", the named sets kept as files in the working folder.
#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

#include "collect/RuleSets.h"
#include "collect/ui/KeptRules.h"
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
  // Choosing a set in "规则": once mayLeave (see SetLeaveCheck) agrees,
  // emits chosen; a file that cannot be read names its line in a box and
  // changes nothing.
  void Choose(const QString& name);
  // "保存规则" of the fields as typed: asks for a name, and before
  // replacing a set of that name. True when saved.
  bool Save(const RuleSet& typed);
  // The fields as typed into the set shown, without asking for its name
  // (asked when none is shown). True when saved.
  bool SaveIntoShown(const RuleSet& typed);
  // "删除规则": the chosen set, after asking.
  void Delete();

  // Asked before another set takes the fields; false keeps them.
  void SetLeaveCheck(std::function<bool()> mayLeave) { mayLeave_ = std::move(mayLeave); }

  // The set the fields came from (opening: the document's), as loaded or
  // saved since.
  const KeptRules& Shown() const { return shown_; }
  void Show(const KeptRules& kept);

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
  KeptRules shown_;
  std::function<bool()> mayLeave_;
  QLabel* label_;
  QComboBox* combo_;
  QPushButton* saveButton_;
  QPushButton* deleteButton_;
};

// Loads the rule set used last into a new document window (its rules, 接口
// address and category item); nothing when there is none or it is broken.
void ApplyLastRuleSet(RulesOwner& window);

// Saves set as the rule set name (UTF-8) and makes it the one used last,
// saying "已保存" or why not in a box. True when saved.
bool StoreRuleSet(const RuleSetStore& store, const std::string& name, const RuleSet& set);
// Asks for a name (proposed first), and before replacing a set of that name,
// then stores set under it. The name saved, or empty when none was.
std::string AskAndStoreRuleSet(const RuleSetStore& store, const std::string& proposed, const RuleSet& set);

}  // namespace moling
