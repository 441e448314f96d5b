/*
 * Places the rule-set row (label, combo, 保存规则 and 删除规则) on a dialog and keeps shown_, the name and
 * values the dialog's fields last came from, in step with the files in a RuleSetStore. Choosing a
 * set asks the leave check, loads the file, updates shown_ and emits chosen. Every path ends in
 * Refresh, which rebuilds the combo from the store and empties shown_.name when that name is not
 * listed. The save button only emits saveClicked, and its owner picks Save or SaveIntoShown. Both
 * store through StoreRuleSet, which also records the set as last used; ApplyLastRuleSet loads that
 * set into a new window.
 */
#include "collect/ui/RuleSetBar.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "collect/RulePlan.h"
#include "widgets/Boxes.h"

namespace moling {

namespace {

// Names are held as UTF-8 std::string; this builds the QString from the byte length rather than
// from a terminating null.
QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The dialog is the QObject parent, so the bar goes with it, and all four widgets are children of
// the dialog at its coordinates.
RuleSetBar::RuleSetBar(QWidget* dialog, const std::filesystem::path& workFolder)
    : QObject(dialog), store_(workFolder) {
  label_ = new QLabel(QStringLiteral("规则"), dialog);
  label_->setGeometry(16, 354, 29, 13);
  combo_ = new QComboBox(dialog);
  combo_->setGeometry(48, 350, 121, 21);
  saveButton_ = new QPushButton(QStringLiteral("保存规则"), dialog);
  saveButton_->setGeometry(176, 348, 69, 25);
  deleteButton_ = new QPushButton(QStringLiteral("删除规则"), dialog);
  deleteButton_->setGeometry(248, 348, 69, 25);
  // Without auto-default, a focused button does not become the dialog's default, so Enter keeps
  // pressing the dialog's own default button.
  for (auto* b : {saveButton_, deleteButton_}) b->setAutoDefault(false);
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {label_, "RuleSetLabel"}, {combo_, "RuleSetCombo"}, {saveButton_, "SaveRuleSetButton"},
           {deleteButton_, "DeleteRuleSetButton"}})
    w->setObjectName(n);
  combo_->setToolTip(QString::fromUtf8("选择保存过的规则: 字段, 接口地址和分类一起换成它的."));
  saveButton_->setToolTip(
      QString::fromUtf8("把这些设置连同接口地址和分类 (按分类名) 存为工作文件夹里的 rules/名称.ini."));
  deleteButton_->setToolTip(QString::fromUtf8("删除所选的规则文件."));
  // textActivated fires only on a user's choice, not on setCurrentIndex, so Refresh never
  // re-enters Choose.
  connect(combo_, &QComboBox::textActivated, this, &RuleSetBar::Choose);
  connect(saveButton_, &QPushButton::clicked, this, &RuleSetBar::saveClicked);
  connect(deleteButton_, &QPushButton::clicked, this, &RuleSetBar::Delete);
}

void RuleSetBar::Refresh(const std::string& current) {
  combo_->clear();
  for (const auto& name : store_.List()) combo_->addItem(Utf8(name));
  combo_->setCurrentIndex(combo_->findText(Utf8(current), Qt::MatchExactly));
  shown_.name = combo_->currentIndex() < 0 ? std::string() : current;
  deleteButton_->setEnabled(combo_->count() > 0);
}

void RuleSetBar::Show(const KeptRules& kept) {
  shown_ = kept;
  Refresh(kept.name);
}

// The combo already shows the new choice here, so a refusal must put it back.
void RuleSetBar::Choose(const QString& name) {
  // The fields' edits are the user's work: kept, dropped or the choice undone.
  if (mayLeave_ && !mayLeave_()) {
    Refresh(shown_.name);
    return;
  }
  const std::string n = name.toStdString();
  try {
    // Load may throw RuleSetError; shown_ and chosen change only after it succeeds, so a broken
    // file leaves the fields and shown_ as they were.
    const RuleSet set = store_.Load(n);
    shown_ = {n, set};
    emit chosen(set);
  } catch (const RuleSetError& e) {
    // A line of 0 or less means the error has no line, and only the path is shown.
    const QString where = QString::fromStdString(store_.PathOf(n).string()) +
                          (e.line > 0 ? QStringLiteral(" 第%1行").arg(e.line) : QString());
    Ui().Standalone(QStringLiteral("规则"), QStringLiteral("规则文件无法读取, 未作任何改动:\n") + where +
                                                    QStringLiteral(": ") + QString::fromStdString(e.what()));
  }
  // Runs after success and failure alike; on failure it reselects the set that was shown.
  Refresh(shown_.name);
}

bool RuleSetBar::Save(const RuleSet& typed) {
  const std::string name = AskAndStoreRuleSet(store_, shown_.name, typed);
  // An empty name means the input was cancelled or blank, the name was refused, or the file was
  // not written; shown_ is then left as it was.
  if (name.empty()) return false;
  shown_ = {name, typed};
  Refresh(name);
  return true;
}

bool RuleSetBar::SaveIntoShown(const RuleSet& typed) {
  // With no set shown, this falls back to asking for a name. Otherwise the file is replaced
  // without asking.
  if (shown_.name.empty()) return Save(typed);
  if (!StoreRuleSet(store_, shown_.name, typed)) return false;
  shown_.values = typed;
  Refresh(shown_.name);
  return true;
}

void RuleSetBar::Delete() {
  const QString name = combo_->currentText();
  // An empty current text means there are no saved sets to delete.
  if (name.isEmpty()) return;
  if (!Ui().Question(QStringLiteral("删除规则"), QStringLiteral("要删除规则 \"%1\" 吗?").arg(name))) return;
  store_.Remove(name.toStdString());
  // The fields keep what they show; saving them asks for a name again.
  Refresh(std::string());
}

void RuleSetBar::KeepChosenAsLastUsed() {
  // Only a set actually shown is recorded; an empty name leaves the last-used set unchanged.
  if (!shown_.name.empty()) store_.SetLastUsed(shown_.name);
}

// A new document window starts with the rule set used last.
void ApplyLastRuleSet(RulesOwner& window) {
  const RuleSetStore store(window.WorkingFolder());
  const std::string name = store.LastUsed();
  if (name.empty()) return;
  try {
    const RuleSet set = store.Load(name);
    set.ApplyTo(window.Rules());
    // Kept is taken from the window's rules after ApplyTo, so it holds what the window has, not
    // the file as read.
    window.Kept() = {name, RuleSet::From(window.Rules())};
    window.ShowRuleSetFields(set.interfaceAddress, CategoryNameOf(set));
  } catch (const RuleSetError&) {
    // A broken file shows its line when chosen in the dialog; a new window
    // just starts with the usual rules.
  }
}

bool StoreRuleSet(const RuleSetStore& store, const std::string& name, const RuleSet& set) {
  if (!store.Save(name, set)) {
    Ui().Standalone(QStringLiteral("文件保存时出错"), QString::fromStdString(store.PathOf(name).string()));
    return false;
  }
  // Only a successful save becomes the last used set.
  store.SetLastUsed(name);
  Ui().Standalone(QStringLiteral("保存规则"), QStringLiteral("已保存规则 \"%1\"").arg(Utf8(name)));
  return true;
}

std::string AskAndStoreRuleSet(const RuleSetStore& store, const std::string& proposed, const RuleSet& set) {
  // Surrounding spaces are trimmed first, so an input of only spaces counts as cancelled.
  const QString entered = Ui().Input(QStringLiteral("保存规则"), QStringLiteral("规则名称"), Utf8(proposed)).trimmed();
  if (entered.isEmpty()) return {};
  const std::string name = entered.toStdString();
  // The name is checked before Exists or Save, so no path is built from a name the store refuses.
  if (!RuleSetStore::ValidName(name)) {
    Ui().Standalone(QStringLiteral("保存规则"),
                    QStringLiteral("规则名称不能用作文件名: ") + entered +
                        QStringLiteral("\n(不能含 / \\ : * ? \" < > |, 不能以 . 开头或以 . 或空格结尾)"));
    return {};
  }
  if (store.Exists(name) &&
      !Ui().Question(QStringLiteral("保存规则"), QStringLiteral("规则 \"%1\" 已存在, 要替换吗?").arg(entered)))
    return {};
  return StoreRuleSet(store, name, set) ? name : std::string();
}

}  // namespace moling
