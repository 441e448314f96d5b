#pragma once
// "采集设置": edits one document's collection rules.
#include <QWidget>

#include <string>
#include <vector>

#include "collect/RuleSets.h"
#include "collect/RuleTestJob.h"
#include "collect/ui/HistoryControls.h"
#include "collect/ui/RuleSetBar.h"
#include "collect/ui/RuleTestPanel.h"
#include "collect/ui/RulesOwner.h"

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace moling {

class ClickLabel;

// A one-line edit with its caption label beside it.
struct LabeledEdit {
  QLabel* label;
  QLineEdit* edit;
};

// Every control keeps its layout name as its objectName ("LabeledEdit1",
// "CheckBox2", "Button1"); the controls added since have descriptive ones
// ("RuleSetCombo", "TestReport"). The rule sets, the rule test and the
// history are parts of their own whose controls sit on the dialog too.
class CollectionSettingsDialog : public QWidget {
  Q_OBJECT
 public:
  // Owned by the window whose rules it edits (owner); dies with it.
  CollectionSettingsDialog(QWidget* parent, RulesOwner* owner);

  // Copies the owner's rules into the controls and shows the dialog.
  void OpenFor(RulesOwner* owner);

  // "发布目标": the form post or a WordPress site, beside "采集后上传".
  void ChoosePublishTarget();
  // The crawl group shows while "爬行(上一页.下一页)" is checked.
  void UpdateCrawlGroup();
  // "点击复制分页标签{i}": puts "{i}" on the clipboard.
  void CopyPageTag();
  // "确定": writes the controls into the owner's rules and hides the dialog;
  // false (nothing written, the dialog stays) when a number setting is out
  // of its bounds, said in a box as a rule file is refused for it. Edits of
  // rules that came from a saved set are offered to be saved into it.
  bool ApplyAndClose();
  // "取消": the edits are dropped, the owner's rules stay as they were.
  void Cancel();
  // False after saying so in a box when a number setting is out of bounds
  // or a number the run reads is none.
  bool NumbersInBounds(const RuleSet& typed);

  // The fields as typed (not yet confirmed), with the owner's 接口 address
  // and category item, or those of the set chosen since.
  RuleSet FieldsAsTyped() const;
  // Fills the fields from a set.
  void ShowRuleSet(const RuleSet& set);
  // "保存规则": the fields as typed, unless a number is out of bounds.
  void SaveRuleSet();
  // Before another set takes the fields: edits since the set shown was
  // loaded or saved ask 保存/不保存/取消. False keeps the fields.
  bool MayLeaveShownSet();
  // "采用建议标志": the proposed markers go into the marker fields (a pair
  // only when the test proposed both of its markers).
  void UseProposedMarkers(const RuleTestResult& proposed);
  // The UTF8 box is disabled while the pages say their own charset.
  void UpdateEncodingChoice();

  RuleSetBar& RuleSets() { return *ruleSets_; }
  RuleTestPanel& RuleTest() { return *ruleTest_; }
  HistoryControls& SiteHistory() { return *history_; }

 protected:
  // "×" after edits asks whether to keep them.
  void closeEvent(QCloseEvent* event) override;

 private:
  // 采集间隔, the connections and the detection boxes, in free space.
  void AddRunFields();
  void AddFieldHelp();
  // The rule fields of set into their controls.
  void ShowFields(const RuleSet& set);
  // The 接口 address and category item of a chosen set go to the owner.
  void ApplyOwnerFields();

  RulesOwner* ownerDocument_;

  LabeledEdit sourceUrl_, titleStart_, titleEnd_, bodyStart_, bodyEnd_, pageStart_, collectCount_;
  QRadioButton* singlePageRadio_;
  QRadioButton* listTraversalRadio_;
  QRadioButton* countUpRadio_;
  QRadioButton* countUpDownRadio_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;  // "取消", left of "确定"
  QGroupBox* crawlGroup_;
  ClickLabel* copyPageTagLink_;
  QCheckBox* crawlCheck_;
  QCheckBox* saveCheck_;
  QCheckBox* utf8Check_;
  QCheckBox* uploadCheck_;
  QCheckBox* spinCheck_;
  QCheckBox* insertKeywordsCheck_;
  QPushButton* publishTargetButton_;
  RuleSetBar* ruleSets_;    // "规则", "保存规则", "删除规则"
  RuleTestPanel* ruleTest_;  // "测试规则", its report, "采用建议标志"
  QLabel* intervalLabel_;
  QLineEdit* intervalEdit_;           // "采集间隔" in seconds
  QLabel* connectionsLabel_;
  QLineEdit* connectionsEdit_;        // "并发连接数", 1 to 16
  QLabel* uploadConnectionsLabel_;
  QLineEdit* uploadConnectionsEdit_;  // "上传连接数", 1 to 16
  // Detection in place of empty markers.
  QCheckBox* autoListCheck_;          // "自动识别列表"
  QCheckBox* autoBodyCheck_;          // "自动识别正文"
  QCheckBox* autoEncodingCheck_;      // "自动识别编码"; the UTF8 box is unused while on
  HistoryControls* history_;          // "跳过已采集的文章", "清除采集记录", "重发未确认"
  QLabel* pageZeroNote_;              // beside 起始值 while it reads 1

  // The rule fields the dialog edits, each with its control: opening, "确定",
  // the fields as typed and a chosen set all go through these rows.
  struct TextBinding {
    CollectionRules::Text field;
    QLineEdit* edit;
  };
  struct FlagBinding {
    CollectionRules::Flag field;
    QAbstractButton* box;
  };
  std::vector<TextBinding> textFields_;
  std::vector<FlagBinding> flagFields_;

  // The publishing target as chosen in this dialog, applied by "确定".
  CollectionRules target_;
  // The rules shown (the owner's at opening, or a chosen set): the fields
  // the dialog has no control for come from here.
  RuleSet base_;
  std::string pendingAddress_, pendingItem_;
  bool pendingOwnerFields_ = false;
};

}  // namespace moling
