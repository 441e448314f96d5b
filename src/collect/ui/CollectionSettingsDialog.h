#pragma once
// "采集设置": edits one document's collection rules.
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "collect/RuleSets.h"
#include "collect/RuleTestJob.h"
#include "collect/ui/RulesOwner.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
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
// ("RuleSetCombo", "TestReport").
class CollectionSettingsDialog : public QWidget {
  Q_OBJECT
 public:
  // Owned by the window whose rules it edits (owner); dies with it.
  CollectionSettingsDialog(QWidget* parent, RulesOwner* owner);
  // A test under way stops; its report is dropped.
  ~CollectionSettingsDialog() override;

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
  // of its bounds, said in a box as a rule file is refused for it.
  bool ApplyAndClose();
  // False after saying so in a box when a number setting is out of bounds.
  bool NumbersInBounds(const RuleSet& typed);

  // The fields as typed (not yet confirmed), with the owner's 接口 address
  // and category item, or those of the set chosen since.
  RuleSet FieldsAsTyped() const;
  // Fills the fields from a set.
  void ShowRuleSet(const RuleSet& set);
  // The saved sets into the combo, selecting current.
  void RefreshRuleSets(const std::string& current);
  // Choosing a set in "规则": a file that cannot be read names its line in a
  // box and changes nothing.
  void ChooseRuleSet(const QString& name);
  void SaveRuleSet();    // "保存规则"
  void DeleteRuleSet();  // "删除规则"
  // "测试规则": tests the fields as typed on a worker; the dialog stays
  // usable and a second click cancels the test.
  void TestRules();
  bool Testing() const { return test_ != nullptr; }
  // "采用建议标志": the markers the last test proposed go into the marker
  // fields (a pair only when the test proposed both of its markers).
  void UseProposedMarkers();
  // "清除采集记录": forgets the history of the typed address's site, after
  // asking.
  void ForgetHistory();
  // "重发未确认": the site's unconfirmed posts (they may be on the site
  // already) are posted again by the next run that skips and uploads, after
  // asking.
  void RetryUnconfirmed();
  // The UTF8 box is disabled while the pages say their own charset.
  void UpdateEncodingChoice();
  // The rule test report's place on opening: beside the dialog, inside the
  // screen.
  void PlaceTestReport();
  // The end of "测试规则": the report and the markers it proposes.
  void ShowTestResult(const RuleTestResult& result);

 protected:
  // "×" after edits asks whether to keep them.
  void closeEvent(QCloseEvent* event) override;
  // Keeps the rule test report's size when it is closed.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The address as "确定" stores it: "http://" in front unless it starts
  // with "http://" or "https://" (case counts). GBK in and out.
  static std::string WithScheme(std::string url);
  // The history prefix of the typed address's site; false (after a box
  // titled title) when the address has no host.
  bool TypedSite(const QString& title, std::string& site) const;
  void AddRuleSetControls();
  void AddHistoryControls();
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
  QGroupBox* crawlGroup_;
  ClickLabel* copyPageTagLink_;
  QCheckBox* crawlCheck_;
  QCheckBox* saveCheck_;
  QCheckBox* utf8Check_;
  QCheckBox* uploadCheck_;
  QCheckBox* spinCheck_;
  QCheckBox* insertKeywordsCheck_;
  QPushButton* publishTargetButton_;
  // Rule sets ("规则") and the rule test, in the free space at the bottom.
  QLabel* ruleSetLabel_;
  QComboBox* ruleSetCombo_;
  QPushButton* saveRuleSetButton_;    // "保存规则"
  QPushButton* deleteRuleSetButton_;  // "删除规则"
  QPushButton* testRulesButton_;      // "测试规则"; "取消测试" while one runs
  QPlainTextEdit* testReport_;        // the last test's report, a window of its own
  QLabel* intervalLabel_;
  QLineEdit* intervalEdit_;           // "采集间隔" in seconds
  QLabel* connectionsLabel_;
  QLineEdit* connectionsEdit_;        // "并发连接数", 1 to 16
  QLabel* uploadConnectionsLabel_;
  QLineEdit* uploadConnectionsEdit_;  // "上传连接数", 1 to 16
  // Detection in place of empty markers, and the markers the last rule test
  // proposed, put into the marker fields with one click.
  QCheckBox* autoListCheck_;          // "自动识别列表"
  QCheckBox* autoBodyCheck_;          // "自动识别正文"
  QPushButton* useProposedButton_;    // "采用建议标志"
  // The collection history and the page encoding, in free space.
  QCheckBox* skipSeenCheck_;          // "跳过已采集的文章"
  QCheckBox* autoEncodingCheck_;      // "自动识别编码"; the UTF8 box is unused while on
  QPushButton* forgetHistoryButton_;  // "清除采集记录"
  QPushButton* retryUnconfirmedButton_;  // "重发未确认"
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

  // The owner's working folder, kept: the report's size is saved there when
  // it hides, which may be while the owner is going.
  std::filesystem::path workFolder_;
  RuleSetStore store_;
  // The publishing target as chosen in this dialog, applied by "确定".
  CollectionRules target_;
  std::string pendingAddress_, pendingItem_;
  bool pendingOwnerFields_ = false;
  std::string chosenName_;
  std::shared_ptr<RuleTestJob> test_;  // the test under way
  std::string proposedTitleStart_, proposedTitleEnd_, proposedBodyStart_, proposedBodyEnd_;
};

// Loads the rule set used last into a new document window (its rules, 接口
// address and category item); nothing when there is none or it is broken.
void ApplyLastRuleSet(RulesOwner& window);

}  // namespace moling
