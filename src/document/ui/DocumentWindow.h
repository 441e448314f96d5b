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
#include <QToolButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "collect/ArticleSteps.h"
#include "collect/CollectionJob.h"
#include "collect/CollectionRules.h"
#include "collect/ui/RulesOwner.h"
#include "runtime/Workplace.h"
#include "spin/SpinJob.h"
#include "widgets/ClickLabel.h"


namespace moling {

class CollectionEvents;
class HttpClient;
class RunProgress;
class RunSignals;
class RunStatusView;
class TextHistory;
class UploadJob;
struct UploadParams;

class DocumentWindow : public QWidget, public RulesOwner {
  Q_OBJECT
 public:
  // place: the working folder and database of its jobs.
  explicit DocumentWindow(Workplace place, QWidget* parent = nullptr);
  // The layout's size, where every control has its layout place.
  static constexpr QSize kDefaultSize{746, 542};
  // The frame opens a new window at this size.
  QSize sizeHint() const override { return kDefaultSize; }
  ~DocumentWindow() override;

  void SetTextEnabled(bool enabled);

  CollectionRules& Rules() override { return *rules_; }
  KeptRules& Kept() override { return keptRules_; }
  const std::string& Keywords() const { return keywords_; }

  // What the jobs use, in GBK (UI thread only).
  std::string TextGbk() const;             // lines joined by CR LF
  void SetTextGbk(const std::string& text);  // CR LF or LF line breaks
  void AppendLineGbk(const std::string& line);
  std::string SelectedCategoryItem() const;  // empty when none is selected
  std::string SelectedCategoryName() const;  // its name part (GBK)
  // Selects the item of the category named (GBK); an empty name changes
  // nothing. A name the list lacks is kept, to be said at the next start.
  void SelectCategory(const std::string& name);
  const std::string& MissingCategoryName() const { return missingCategory_; }
  // The name a rule set keeps: the selected category's, else the one a set
  // named that the list lacks (it stays named until one is chosen).
  std::string RulesCategoryName() const override {
    const std::string selected = SelectedCategoryName();
    return selected.empty() ? missingCategory_ : selected;
  }
  // The values of the list's categories as the database holds them now.
  void RefreshCategoryValues();
  std::string InterfaceAddress() const override;
  // Puts an address (GBK) into 接口, showing its start.
  void SetInterfaceAddress(const std::string& address);
  // A rule set's 接口 address and category.
  void ShowRuleSetFields(const std::string& address, const std::string& categoryName) override;

  // Whole-text replacements, undo across them, and the changed flag.
  TextHistory& History() { return *history_; }
  // Asks "是否保存对“<caption>”的修改?" when the text changed since it was
  // created, opened or saved. True when the text may go: unchanged, saved,
  // or the user chose 不保存.
  bool ConfirmDiscard();
  // The same for the rules when they changed since they were loaded from or
  // saved to a rule set: 保存 puts them into that set (or asks for a name).
  bool ConfirmRulesKept();
  // Both, before the window goes.
  bool ConfirmClose() { return ConfirmDiscard() && ConfirmRulesKept(); }
  // The rules as a rule set keeps them: with 接口 and the category's name.
  RuleSet RulesAsSet() const;

  // Where a collection run of this window reports: its events reach the
  // controls as signals on the UI thread, its boxes are shown here and
  // answered; once the window is gone the run stops.
  std::shared_ptr<CollectionEvents> RunEvents();
  // A spin job's end: its result put in place of the text (laid out off the
  // UI thread), then the text enabled again; or, when it failed, the text
  // enabled as it was, and a word table that cannot be read said in a box.
  void PutSpinResult(const std::string& spun);
  void ShowSpinFailure(SpinFailure kind, const QString& cause);

  // The full path last chosen in the open dialog.
  const QString& OpenDialogFileName() const { return openFileName_; }

  // Fills the category list and the keyword list from the database.
  void LoadFromDatabase();

  // Handlers of the buttons.
  void Spin();                    // "伪原创"
  void CopyText();                // "复制"
  void PasteText();               // "粘贴"
  void UploadText();              // "上传"
  void ChoosePublishTarget();     // "目标"
  // The 目标 button's tooltip and weight say where uploads go.
  void ShowPublishTarget() override;
  bool SaveToFile();              // "保存"; true when saved
  void OpenFromFile();            // "打开"
  void OpenCollectionSettings();  // "采集"
  void InsertAtLongLines();       // "执行"
  void AppendBrToLines();         // "每行行尾插入换行标签"
  void StartCollection();         // "开始采集"
  void StopCollection();          // "停止采集"
  // Start and stop buttons and the progress label from the run's state: at
  // the start, as the run's events come, at its end.
  void UpdateRunControls();
  // The run's end: the cause beside the status where the status alone would
  // not say why it stopped.
  void ShowRunEnd(RunOutcome outcome);
  RunProgress& CollectionProgress() { return *runProgress_; }
  RunStatusView& RunStatus() { return *runStatus_; }

  // Database file of this window and its jobs.
  std::string DatabaseFile() const override { return place_.DatabaseFile(); }
  std::filesystem::path WorkingFolder() const override { return place_.folder; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CloseNow();
  // The manual upload to the WordPress site of the rules.
  void UploadToWordPress();
  // Starts the upload job while the windows keep working; its end shows its
  // box here.
  void StartUpload(UploadParams params);
  void ShowUploadEnd(bool ok, const QString& failure);
  // Puts the result of tool (run on a worker on the text as it is now) in
  // place of the text.
  void ReplaceByTool(std::function<std::string(const std::string&)> tool);
  // After "目标": rules of a saved set are offered to be saved into it.
  void OfferToKeepRules(const QString& title);

  // Controls.
  // Every control keeps its layout name as its objectName ("RichEdit1",
  // "Label5", "Button8").
  QPlainTextEdit* textEdit_;
  QLabel* statusLabel_;
  QPushButton* spinButton_;
  QPushButton* copyButton_;
  QPushButton* pasteButton_;
  QPushButton* saveButton_;
  QPushButton* openButton_;
  QPushButton* collectionSettingsButton_;
  QGroupBox* uploadGroup_;
  QComboBox* categoryCombo_;
  QLabel* interfaceLabel_;
  QLineEdit* interfaceEdit_;
  QPushButton* uploadButton_;
  // In the 接口 field's place while uploads go to a WordPress site: the site.
  QLineEdit* wordpressTargetEdit_;
  QToolButton* publishTargetButton_;  // "目标": the form post or a WordPress site
  QGroupBox* formatGroup_;
  QLabel* lineLengthLabel_;
  QLineEdit* lineLengthEdit_;
  QLabel* insertTextLabel_;
  QLineEdit* insertTextEdit_;
  QCheckBox* newlineAfterInsertCheck_;
  QPushButton* insertAtLongLinesButton_;
  QLabel* openedFileLabel_;
  QPushButton* appendBrButton_;
  QPushButton* startCollectionButton_;
  QCheckBox* insertKeywordsCheck_;
  QPushButton* stopCollectionButton_;  // "停止采集"
  ClickLabel* progressLabel_;          // counts of the run, then its summary; a click shows the log

  const Workplace place_;
  std::shared_ptr<CollectionRules> rules_;
  KeptRules keptRules_;
  std::string keywords_;
  std::shared_ptr<std::atomic<bool>> insertKeywordsFlag_;
  std::shared_ptr<HttpClient> uploadClient_;
  std::shared_ptr<RunProgress> runProgress_;
  // This window's jobs, stopped when it goes.
  std::vector<std::weak_ptr<SpinJob>> spins_;
  std::weak_ptr<RunSignals> runEvents_;
  // 接口 and the category as shown now, read by the run for each post.
  std::shared_ptr<PostTarget> postTarget_;
  void UpdatePostTarget();
  std::shared_ptr<UploadJob> upload_;  // the upload under way
  QString openFileName_;
  std::string missingCategory_;
  bool closeAfterUpload_ = false;
  TextHistory* history_;
  RunStatusView* runStatus_;
};

}  // namespace moling
