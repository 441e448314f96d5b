#pragma once
// "采集设置": edits one document's collection rules.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

#include <atomic>
#include <memory>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <string>

#include "collect/RuleSets.h"
#include "collect/ui/RulesOwner.h"

namespace moling {

class ClickLabel;

// A one-line edit with its caption label beside it.
struct LabeledEdit {
  QLabel* label;
  QLineEdit* edit;
};

class CollectionSettingsDialog : public QWidget {
  Q_OBJECT
 public:
  // Owned by the window whose rules it edits (owner); dies with it.
  CollectionSettingsDialog(QWidget* parent, RulesOwner* owner);

  // Copies the owner's rules into the controls and shows the dialog.
  void OpenFor(RulesOwner* owner);

  RulesOwner* ownerDocument = nullptr;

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
  // "发布目标": the form post or a WordPress site, beside "采集后上传".
  QPushButton* publishTargetButton;
  void ChoosePublishTarget();
  // Rule sets ("规则") and the rule test, in the free space at the bottom.
  QLabel* ruleSetLabel;
  QComboBox* ruleSetCombo;
  QPushButton* saveRuleSetButton;    // "保存规则"
  QPushButton* deleteRuleSetButton;  // "删除规则"
  QPushButton* testRulesButton;     // "测试规则"; "取消测试" while one runs
  QPlainTextEdit* testReport;       // the last test's report, a window of its own
  QLabel* intervalLabel;
  QLineEdit* intervalEdit;           // "采集间隔" in seconds
  QLabel* connectionsLabel;
  QLineEdit* connectionsEdit;        // "并发连接数", 1 to 16
  // Detection in place of empty markers, and the markers the last rule test
  // proposed, put into the marker fields with one click.
  QCheckBox* autoListCheck;          // "自动识别列表"
  QCheckBox* autoBodyCheck;          // "自动识别正文"
  QPushButton* useProposedButton;    // "采用建议标志"
  // The collection history and the page encoding, in free space.
  QCheckBox* skipSeenCheck;          // "跳过已采集的文章"
  QCheckBox* autoEncodingCheck;      // "自动识别编码"; the UTF8 box is unused while on
  QPushButton* forgetHistoryButton;  // "清除采集记录"
  QPushButton* retryUnconfirmedButton;  // "重发未确认"
  QLabel* pageZeroNote;              // beside 起始值 while it reads 1
  // The database whose history "清除采集记录" clears.
  std::string historyDbPath = "db1.mdb";

  // The crawl group shows while "爬行(上一页.下一页)" is checked.
  void UpdateCrawlGroup();
  // "点击复制分页标签{i}": puts "{i}" on the clipboard.
  void CopyPageTag();
  // "确定": writes the controls into the owner's rules and hides the dialog.
  void ApplyAndClose();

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
  bool Testing() const { return testCancel_ != nullptr; }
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

 protected:
  // "×" after edits asks whether to keep them.
  void closeEvent(QCloseEvent* event) override;
  // Keeps the rule test report's size when it is closed.
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // The report's place on opening: beside the dialog, inside the screen.
  void PlaceTestReport();

 private:
  // The history prefix of the typed address's site; false (after a box
  // titled title) when the address has no host.
  bool TypedSite(const QString& title, std::string& site) const;
  void AddRuleSetControls();
  void AddHistoryControls();
  void AddFieldHelp();
  // The 接口 address and category item of a chosen set go to the owner.
  void ApplyOwnerFields();
  RuleSetStore store_;
  // The publishing target as chosen in this dialog, applied by "确定".
  CollectionRules target_;
  std::string pendingAddress_, pendingItem_;
  bool pendingOwnerFields_ = false;
  std::string chosenName_;
  std::shared_ptr<std::atomic<bool>> testCancel_;
  std::string proposedTitleStart_, proposedTitleEnd_, proposedBodyStart_, proposedBodyEnd_;
};

// Loads the rule set used last into a new document window (its rules, 接口
// address and category item); nothing when there is none or it is broken.
void ApplyLastRuleSet(RulesOwner& window);

}  // namespace moling
