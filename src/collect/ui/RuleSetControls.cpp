// The settings dialog's rule sets: the "规则" combo, "保存规则", "删除规则",
// and keeping or dropping edits when the dialog is closed with ×.
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QPointer>

#include "collect/RulePlan.h"
#include "collect/RuleTestJob.h"

#include "collect/RuleSets.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "widgets/Boxes.h"
#include "widgets/UiSettings.h"
#include "text/Gbk.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace moling {

namespace {

using R = CollectionRules;

// Turns UTF-8 names into QString by byte length, for the combo and the message boxes.
QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Builds the row under 确定, the two connection-count fields, the detection boxes and the test
// report window. It must run before RefreshRuleSets, TestRules or ShowTestResult, which use these
// pointers.
void CollectionSettingsDialog::AddRuleSetControls() {
  ruleSetLabel_ = new QLabel(QStringLiteral("规则"), this);
  ruleSetLabel_->setGeometry(16, 354, 29, 13);
  ruleSetCombo_ = new QComboBox(this);
  ruleSetCombo_->setGeometry(48, 350, 121, 21);
  saveRuleSetButton_ = new QPushButton(QStringLiteral("保存规则"), this);
  saveRuleSetButton_->setGeometry(176, 348, 69, 25);
  deleteRuleSetButton_ = new QPushButton(QStringLiteral("删除规则"), this);
  deleteRuleSetButton_->setGeometry(248, 348, 69, 25);
  testRulesButton_ = new QPushButton(QStringLiteral("测试规则"), this);
  testRulesButton_->setGeometry(320, 348, 69, 25);
  testRulesButton_->setAutoDefault(false);
  // The dialog is its parent, but with Qt::Window it is a separate top-level window that is still
  // deleted with the dialog.
  testReport_ = new QPlainTextEdit(this);
  testReport_->setWindowFlags(Qt::Window);
  testReport_->setWindowTitle(QStringLiteral("测试规则"));
  testReport_->setReadOnly(true);
  testReport_->resize(640, 480);
  // The size restored here is written back by eventFilter each time the report hides.
  RestoreSize(testReport_, QStringLiteral("ruleTest/size"), workFolder_);
  testReport_->installEventFilter(this);  // its size is kept when it is closed
  testReport_->hide();
  intervalLabel_ = new QLabel(QStringLiteral("采集间隔(秒)"), this);
  intervalLabel_->setGeometry(400, 354, 81, 13);
  intervalEdit_ = new QLineEdit(QStringLiteral("0"), this);
  intervalEdit_->setGeometry(480, 350, 49, 21);
  // In the free corner under the body end marker, beside the detection boxes.
  connectionsLabel_ = new QLabel(QStringLiteral("并发连接数"), this);
  // Sizing the label to its text gives the width the move below uses to right-align it.
  connectionsLabel_->adjustSize();
  connectionsEdit_ = new QLineEdit(QStringLiteral("4"), this);
  connectionsEdit_->setGeometry(291, 297, 30, 21);
  connectionsEdit_->setToolTip(QStringLiteral("同时取几个文章页(1-16);标题、文件和上传仍按列表顺序"));
  // The label's right edge ends at 288, three pixels before the edit at 291. It is centred on the
  // 21-pixel edit: a 13-pixel label gets y = 297 + (21 − 13) / 2 = 301.
  connectionsLabel_->move(288 - connectionsLabel_->width(), 297 + (21 - connectionsLabel_->height()) / 2);
  connectionsLabel_->setBuddy(connectionsEdit_);
  // Above it, right of the body end marker's caption.
  uploadConnectionsLabel_ = new QLabel(QStringLiteral("上传连接数"), this);
  uploadConnectionsLabel_->adjustSize();
  uploadConnectionsEdit_ = new QLineEdit(QStringLiteral("1"), this);
  uploadConnectionsEdit_->setGeometry(291, 249, 30, 21);
  uploadConnectionsEdit_->setToolTip(QStringLiteral("同时发几篇上传(1-16);1 为按列表顺序逐篇上传,接收方不在乎顺序时才调大"));
  uploadConnectionsLabel_->move(288 - uploadConnectionsLabel_->width(), 249 + (21 - uploadConnectionsLabel_->height()) / 2);
  uploadConnectionsLabel_->setBuddy(uploadConnectionsEdit_);
  // In the free row under the marker fields, and beside "确定".
  autoListCheck_ = new QCheckBox(QStringLiteral("自动识别列表"), this);
  autoListCheck_->setGeometry(16, 298, 100, 17);
  autoListCheck_->setChecked(true);
  autoBodyCheck_ = new QCheckBox(QStringLiteral("自动识别正文"), this);
  autoBodyCheck_->setGeometry(120, 298, 100, 17);
  autoBodyCheck_->setChecked(true);
  useProposedButton_ = new QPushButton(QStringLiteral("采用建议标志"), this);
  useProposedButton_->setGeometry(144, 320, 97, 25);
  useProposedButton_->setEnabled(false);
  useProposedButton_->setToolTip(QStringLiteral("把测试规则建议的标志填入标题和正文标志"));
  // Keeps these buttons from becoming the default when focused, so Enter does not save, delete or
  // apply markers.
  for (auto* b : {saveRuleSetButton_, deleteRuleSetButton_, useProposedButton_}) b->setAutoDefault(false);
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {ruleSetLabel_, "RuleSetLabel"}, {ruleSetCombo_, "RuleSetCombo"}, {saveRuleSetButton_, "SaveRuleSetButton"},
           {deleteRuleSetButton_, "DeleteRuleSetButton"}, {intervalLabel_, "IntervalLabel"},
           {intervalEdit_, "IntervalEdit"}, {connectionsLabel_, "ConnectionsLabel"},
           {connectionsEdit_, "ConnectionsEdit"}, {uploadConnectionsLabel_, "UploadConnectionsLabel"},
           {uploadConnectionsEdit_, "UploadConnectionsEdit"}, {testRulesButton_, "TestRulesButton"}, {testReport_, "TestReport"},
           {autoListCheck_, "AutoListCheck"}, {autoBodyCheck_, "AutoBodyCheck"},
           {useProposedButton_, "UseProposedButton"}})
    w->setObjectName(n);
  connect(ruleSetCombo_, &QComboBox::textActivated, this, &CollectionSettingsDialog::ChooseRuleSet);
  connect(saveRuleSetButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::SaveRuleSet);
  connect(deleteRuleSetButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::DeleteRuleSet);
  connect(testRulesButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::TestRules);
  connect(useProposedButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::UseProposedMarkers);
}

// Returns the base result, so the Hide event still reaches the report; this only watches it.
bool CollectionSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  // Kept once the user is done with it: one write, not one per step of a drag.
  if (watched == testReport_ && event->type() == QEvent::Hide)
    SaveSize(testReport_, QStringLiteral("ruleTest/size"), workFolder_);
  return QWidget::eventFilter(watched, event);
}

// Example: screen 0–1919 wide, dialog frame 600–1199. Then right = 1919 − 1199 − 4 − 12 = 704 and
// left = 600 − 0 − 4 − 12 = 584. A 640-wide report fits on the right, since 704 ≥ 320 and 704 ≥
// 584, and it goes at x = 1203 at full width.
void CollectionSettingsDialog::PlaceTestReport() {
  // Beside the dialog on the side with more room, never over the screen's
  // edge; it covers the dialog only when the screen has no room beside it.
  QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect area = on->availableGeometry();
  const QRect dialog = frameGeometry();
  const int gap = 4, minWidth = 320;
  // Leaves 16 by 48 pixels of the available area free, so the report is never larger than the
  // screen.
  QSize size = testReport_->size().boundedTo(area.size() - QSize(16, 48));
  const int border = 12;  // the report's own frame
  const int right = area.right() - dialog.right() - gap - border, left = dialog.left() - area.left() - gap - border;
  int x;
  if (right >= std::min(size.width(), minWidth) && right >= left) {
    size.setWidth(std::min(size.width(), right));
    x = dialog.right() + gap;
  } else if (left >= std::min(size.width(), minWidth)) {
    size.setWidth(std::min(size.width(), left));
    x = dialog.left() - gap - border - size.width();
  } else {
    // With no room beside the dialog, the width stays and the right edge sits one border inside
    // the screen, over the dialog.
    x = area.right() - border - size.width();
  }
  // The max keeps std::clamp's upper bound at or above area.top() when the report is taller than
  // the room left, since clamp needs lo ≤ hi.
  const int y = std::clamp(dialog.top(), area.top(), std::max(area.top(), area.bottom() - size.height() - 32));
  testReport_->resize(size);
  testReport_->move(x, y);
}

void CollectionSettingsDialog::UseProposedMarkers() {
  // A pair is replaced only when both its start and end were proposed, so an old start is never
  // paired with a new end. The proposals are GBK bytes, which FromGbk turns into text.
  if (!proposedTitleStart_.empty() && !proposedTitleEnd_.empty()) {
    titleStart_.edit->setText(FromGbk(proposedTitleStart_));
    titleEnd_.edit->setText(FromGbk(proposedTitleEnd_));
  }
  if (!proposedBodyStart_.empty() && !proposedBodyEnd_.empty()) {
    bodyStart_.edit->setText(FromGbk(proposedBodyStart_));
    bodyEnd_.edit->setText(FromGbk(proposedBodyEnd_));
  }
}

CollectionSettingsDialog::~CollectionSettingsDialog() {
  if (test_) {
    test_->RequestStop();
    // Disconnecting stops a finished signal that comes after the stop request from calling
    // ShowTestResult on a dialog being destroyed.
    disconnect(test_.get(), nullptr, this, nullptr);
  }
}

void CollectionSettingsDialog::TestRules() {
  if (test_) {
    // A click while a test runs only cancels. ShowTestResult still runs for the cancelled report
    // and resets the button's text.
    test_->RequestStop();  // its report, cancelled, still comes
    return;
  }
  testRulesButton_->setText(QStringLiteral("取消测试"));
  testReport_->setPlainText(QStringLiteral("正在测试..."));
  if (!testReport_->isVisible()) PlaceTestReport();
  testReport_->show();
  testReport_->raise();
  // Old proposals are cleared so 采用建议标志 stays off until this test's result arrives.
  proposedTitleStart_.clear();
  proposedTitleEnd_.clear();
  proposedBodyStart_.clear();
  proposedBodyEnd_.clear();
  useProposedButton_->setEnabled(false);
  // The test reads the fields as typed when it starts; edits made while it runs are not part of
  // it.
  test_ = std::make_shared<RuleTestJob>(
      RuleTestParams{.rules = FieldsAsTyped(), .dbPath = ownerDocument_->DatabaseFile()});
  connect(test_.get(), &RuleTestJob::finished, this, &CollectionSettingsDialog::ShowTestResult);
  test_->Start();
}

void CollectionSettingsDialog::ShowTestResult(const RuleTestResult& result) {
  ReleaseAfterDelivery(test_, this);
  testRulesButton_->setText(QStringLiteral("测试规则"));
  testReport_->setPlainText(QString::fromStdString(result.text));
  proposedTitleStart_ = result.titleStart;
  proposedTitleEnd_ = result.titleEnd;
  proposedBodyStart_ = result.bodyStart;
  proposedBodyEnd_ = result.bodyEnd;
  // Enabled when at least one complete pair was proposed, matching what UseProposedMarkers would
  // apply.
  useProposedButton_->setEnabled((!proposedTitleStart_.empty() && !proposedTitleEnd_.empty()) ||
                                 (!proposedBodyStart_.empty() && !proposedBodyEnd_.empty()));
}

// The fields and the publish target take the set now. Its interface address and category wait in
// the pending members until ApplyOwnerFields hands them to the owner document.
void CollectionSettingsDialog::ShowRuleSet(const RuleSet& s) {
  ShowFields(s);
  for (const R::Text t : {R::WordPressUrl, R::WordPressUser, R::PostStatus}) target_.set(t, s.texts[t]);
  target_.set(R::PublishToWordPress, s.flags[R::PublishToWordPress]);
  pendingAddress_ = s.interfaceAddress;
  pendingItem_ = CategoryNameOf(s);
  pendingOwnerFields_ = true;
}

void CollectionSettingsDialog::RefreshRuleSets(const std::string& current) {
  ruleSetCombo_->clear();
  for (const auto& name : store_.List()) ruleSetCombo_->addItem(Utf8(name));
  // A current name that is not listed gives index −1: no selection, and chosenName_ empties.
  ruleSetCombo_->setCurrentIndex(ruleSetCombo_->findText(Utf8(current), Qt::MatchExactly));
  chosenName_ = ruleSetCombo_->currentIndex() < 0 ? std::string() : current;
  deleteRuleSetButton_->setEnabled(ruleSetCombo_->count() > 0);
}

void CollectionSettingsDialog::ChooseRuleSet(const QString& name) {
  const std::string n = name.toStdString();
  try {
    // chosenName_ changes only after Load and ShowRuleSet both succeed.
    ShowRuleSet(store_.Load(n));
    chosenName_ = n;
  } catch (const RuleSetError& e) {
    const QString where = QString::fromStdString(store_.PathOf(n).string()) +
                          (e.line > 0 ? QStringLiteral(" 第%1行").arg(e.line) : QString());
    Ui().Standalone(QStringLiteral("规则"), QStringLiteral("规则文件无法读取, 未作任何改动:\n") + where +
                                                    QStringLiteral(": ") + QString::fromStdString(e.what()));
    // Puts the combo back to the set chosen before, since it already shows the failed choice.
    RefreshRuleSets(chosenName_);
  }
}

void CollectionSettingsDialog::SaveRuleSet() {
  // A set the file would refuse is not saved.
  if (!NumbersInBounds(FieldsAsTyped())) return;
  const QString current = Utf8(chosenName_);
  const QString typed = Ui().Input(QStringLiteral("保存规则"), QStringLiteral("规则名称"), current).trimmed();
  if (typed.isEmpty()) return;
  const std::string name = typed.toStdString();
  if (!RuleSetStore::ValidName(name)) {
    Ui().Standalone(QStringLiteral("保存规则"),
                    QStringLiteral("规则名称不能用作文件名: ") + typed +
                        QStringLiteral("\n(不能含 / \\ : * ? \" < > |, 不能以 . 开头或以 . 或空格结尾)"));
    return;
  }
  // An existing name is replaced only after the user agrees.
  if (store_.Exists(name) &&
      !Ui().Question(QStringLiteral("保存规则"), QStringLiteral("规则 \"%1\" 已存在, 要替换吗?").arg(typed)))
    return;
  if (!store_.Save(name, FieldsAsTyped())) {
    Ui().Standalone(QStringLiteral("文件保存时出错"), QString::fromStdString(store_.PathOf(name).string()));
    return;
  }
  // Only after the file is written is it recorded as last used, and the combo selects it.
  store_.SetLastUsed(name);
  RefreshRuleSets(name);
}

void CollectionSettingsDialog::DeleteRuleSet() {
  const QString name = ruleSetCombo_->currentText();
  // An empty combo means there is no set to delete.
  if (name.isEmpty()) return;
  if (!Ui().Question(QStringLiteral("删除规则"), QStringLiteral("要删除规则 \"%1\" 吗?").arg(name))) return;
  store_.Remove(name.toStdString());
  // The fields keep their values; with no name chosen, the next save asks for one.
  RefreshRuleSets(std::string());
}

void CollectionSettingsDialog::ApplyOwnerFields() {
  if (!ownerDocument_) return;
  // The pending address and category are handed over once; the flag stops a second call from
  // applying them again.
  if (pendingOwnerFields_) {
    ownerDocument_->ShowRuleSetFields(pendingAddress_, pendingItem_);
    pendingOwnerFields_ = false;
  }
  // Only a set chosen or saved in this dialog becomes the one used last.
  if (!chosenName_.empty()) store_.SetLastUsed(chosenName_);
}

void CollectionSettingsDialog::closeEvent(QCloseEvent* event) {
  // Asks a running test to stop whether or not the close goes ahead.
  if (test_) test_->RequestStop();
  if (ownerDocument_) {
    const RuleSet typed = FieldsAsTyped();
    RuleSet held = RuleSet::From(ownerDocument_->Rules());
    // The held source address goes through WithScheme, so both sides are compared in the same
    // form.
    held.texts[R::SourceUrl] = WithScheme(held.texts[R::SourceUrl]);
    // Any difference in texts, flags, interface address or category counts as an edit and brings
    // up the question.
    const bool edited = typed.texts != held.texts || typed.flags != held.flags ||
                        typed.interfaceAddress != ownerDocument_->InterfaceAddress() ||
                        typed.category != ownerDocument_->RulesCategoryName();
    if (edited && Ui().Question(QStringLiteral("采集设置"), QStringLiteral("规则已修改, 要保留这些修改吗?"))) {
      // A number out of bounds keeps the dialog open to mend it.
      if (ApplyAndClose()) event->accept();
      else event->ignore();
      return;
    }
  }
  // Reached when nothing was edited or the edits are dropped. A chosen set's address and category
  // are then dropped as well, so ApplyOwnerFields will not apply them.
  pendingOwnerFields_ = false;
  QWidget::closeEvent(event);
}

// A new document window starts with the rule set used last.
void ApplyLastRuleSet(RulesOwner& window) {
  const RuleSetStore store(window.WorkingFolder());
  // An empty name means no set has been used yet, and the window keeps its rules.
  const std::string name = store.LastUsed();
  if (name.empty()) return;
  // A RuleSetError from Load or ApplyTo is swallowed, leaving the window as it was.
  try {
    const RuleSet set = store.Load(name);
    set.ApplyTo(window.Rules());
    window.ShowRuleSetFields(set.interfaceAddress, CategoryNameOf(set));
  } catch (const RuleSetError&) {
    // A broken file shows its line when chosen in the dialog; a new window
    // just starts with the usual rules.
  }
}

}  // namespace moling
