// The settings dialog's rule sets: the "规则" combo, "保存规则", "删除规则",
// and keeping or dropping edits when the dialog is closed with ×.
#include <QCloseEvent>
#include <QPointer>

#include "collect/RuleTest.h"
#include "document/DocumentPort.h"
#include "shell/Workers.h"
#include "shell/ui/Invoker.h"

#include "collect/RuleSets.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "document/ui/DocumentWindow.h"
#include "shell/ui/Boxes.h"
#include "text/Gbk.h"

namespace moling {

namespace {

using R = CollectionRules;

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The address as "确定" stores it.
std::string WithScheme(std::string url) {
  if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) url = "http://" + url;
  return url;
}

}  // namespace

void CollectionSettingsDialog::AddRuleSetControls() {
  ruleSetLabel = new QLabel(QStringLiteral("规则"), this);
  ruleSetLabel->setGeometry(16, 354, 29, 13);
  ruleSetCombo = new QComboBox(this);
  ruleSetCombo->setGeometry(48, 350, 121, 21);
  saveRuleSetButton = new QPushButton(QStringLiteral("保存规则"), this);
  saveRuleSetButton->setGeometry(176, 348, 69, 25);
  deleteRuleSetButton = new QPushButton(QStringLiteral("删除规则"), this);
  deleteRuleSetButton->setGeometry(248, 348, 69, 25);
  testRulesButton = new QPushButton(QStringLiteral("测试规则"), this);
  testRulesButton->setGeometry(320, 348, 69, 25);
  testRulesButton->setAutoDefault(false);
  testReport = new QPlainTextEdit(this);
  testReport->setWindowFlags(Qt::Window);
  testReport->setWindowTitle(QStringLiteral("测试规则"));
  testReport->setReadOnly(true);
  testReport->resize(640, 480);
  testReport->hide();
  intervalLabel = new QLabel(QStringLiteral("采集间隔(秒)"), this);
  intervalLabel->setGeometry(400, 354, 81, 13);
  intervalEdit = new QLineEdit(QStringLiteral("0"), this);
  intervalEdit->setGeometry(480, 350, 49, 21);
  // In the free row under the marker fields, and beside "确定".
  autoListCheck = new QCheckBox(QStringLiteral("自动识别列表"), this);
  autoListCheck->setGeometry(16, 298, 100, 17);
  autoListCheck->setChecked(true);
  autoBodyCheck = new QCheckBox(QStringLiteral("自动识别正文"), this);
  autoBodyCheck->setGeometry(120, 298, 100, 17);
  autoBodyCheck->setChecked(true);
  useProposedButton = new QPushButton(QStringLiteral("采用建议标志"), this);
  useProposedButton->setGeometry(144, 320, 97, 25);
  useProposedButton->setEnabled(false);
  useProposedButton->setToolTip(QStringLiteral("把测试规则建议的标志填入标题和正文标志"));
  for (auto* b : {saveRuleSetButton, deleteRuleSetButton, useProposedButton}) b->setAutoDefault(false);
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {ruleSetLabel, "RuleSetLabel"}, {ruleSetCombo, "RuleSetCombo"}, {saveRuleSetButton, "SaveRuleSetButton"},
           {deleteRuleSetButton, "DeleteRuleSetButton"}, {intervalLabel, "IntervalLabel"},
           {intervalEdit, "IntervalEdit"}, {testRulesButton, "TestRulesButton"}, {testReport, "TestReport"},
           {autoListCheck, "AutoListCheck"}, {autoBodyCheck, "AutoBodyCheck"},
           {useProposedButton, "UseProposedButton"}})
    w->setObjectName(n);
  connect(ruleSetCombo, &QComboBox::textActivated, this, &CollectionSettingsDialog::ChooseRuleSet);
  connect(saveRuleSetButton, &QPushButton::clicked, this, &CollectionSettingsDialog::SaveRuleSet);
  connect(deleteRuleSetButton, &QPushButton::clicked, this, &CollectionSettingsDialog::DeleteRuleSet);
  connect(testRulesButton, &QPushButton::clicked, this, &CollectionSettingsDialog::TestRules);
  connect(useProposedButton, &QPushButton::clicked, this, &CollectionSettingsDialog::UseProposedMarkers);
}

void CollectionSettingsDialog::UseProposedMarkers() {
  if (!proposedTitleStart_.empty() && !proposedTitleEnd_.empty()) {
    titleStart.edit->setText(FromGbk(proposedTitleStart_));
    titleEnd.edit->setText(FromGbk(proposedTitleEnd_));
  }
  if (!proposedBodyStart_.empty() && !proposedBodyEnd_.empty()) {
    bodyStart.edit->setText(FromGbk(proposedBodyStart_));
    bodyEnd.edit->setText(FromGbk(proposedBodyEnd_));
  }
}

void CollectionSettingsDialog::TestRules() {
  if (testCancel_) {
    testCancel_->store(true);
    return;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  testCancel_ = cancel;
  testRulesButton->setText(QStringLiteral("取消测试"));
  testReport->setPlainText(QStringLiteral("正在测试..."));
  testReport->show();
  testReport->raise();
  QPointer<CollectionSettingsDialog> self(this);
  proposedTitleStart_.clear();
  proposedTitleEnd_.clear();
  proposedBodyStart_.clear();
  proposedBodyEnd_.clear();
  useProposedButton->setEnabled(false);
  Workers::Instance().Start([self, cancel, rules = FieldsAsTyped(), db = DocumentWindow::DatabasePath().toStdString()] {
    const RuleTestReport report = moling::TestRules(rules, cancel.get(), {}, &Workers::Instance().Stopping(), db);
    const std::string text = report.Text();
    try {
      Invoker::Instance().Call([self, cancel, &text, &report] {
        if (!self || self->testCancel_ != cancel) return;
        self->testCancel_.reset();
        self->testRulesButton->setText(QStringLiteral("测试规则"));
        self->testReport->setPlainText(QString::fromStdString(text));
        self->proposedTitleStart_ = report.listDetection.proposedStart;
        self->proposedTitleEnd_ = report.listDetection.proposedEnd;
        self->proposedBodyStart_ = report.bodyDetection.proposedStart;
        self->proposedBodyEnd_ = report.bodyDetection.proposedEnd;
        self->useProposedButton->setEnabled(
            (!self->proposedTitleStart_.empty() && !self->proposedTitleEnd_.empty()) ||
            (!self->proposedBodyStart_.empty() && !self->proposedBodyEnd_.empty()));
      });
    } catch (const WindowGone&) {
    }
  });
}

RuleSet CollectionSettingsDialog::FieldsAsTyped() const {
  RuleSet s;
  s.texts[R::SourceUrl] = WithScheme(ToGbk(sourceUrl.edit->text()));
  s.texts[R::TitleStart] = ToGbk(titleStart.edit->text());
  s.texts[R::TitleEnd] = ToGbk(titleEnd.edit->text());
  s.texts[R::BodyStart] = ToGbk(bodyStart.edit->text());
  s.texts[R::BodyEnd] = ToGbk(bodyEnd.edit->text());
  s.texts[R::CollectCount] = ToGbk(collectCount.edit->text());
  s.texts[R::PageStart] = ToGbk(pageStart.edit->text());
  s.texts[R::ArticleInterval] = ToGbk(intervalEdit->text());
  s.flags[R::SinglePageMode] = singlePageRadio->isChecked();
  s.flags[R::ListTraversalMode] = listTraversalRadio->isChecked();
  s.flags[R::CrawlPages] = crawlCheck->isChecked();
  s.flags[R::PageCountUp] = countUpRadio->isChecked();
  s.flags[R::PageCountUpDown] = countUpDownRadio->isChecked();
  s.flags[R::SourceIsUtf8] = utf8Check->isChecked();
  s.flags[R::SaveAfterCollect] = saveCheck->isChecked();
  s.flags[R::UploadAfterCollect] = uploadCheck->isChecked();
  s.flags[R::SpinAfterCollect] = spinCheck->isChecked();
  s.flags[R::InsertKeywords] = insertKeywordsCheck->isChecked();
  s.flags[R::AutoList] = autoListCheck->isChecked();
  s.flags[R::AutoBody] = autoBodyCheck->isChecked();
  s.flags[R::SkipSeen] = skipSeenCheck->isChecked();
  s.flags[R::AutoEncoding] = autoEncodingCheck->isChecked();
  for (const R::Text t : {R::WordPressUrl, R::WordPressUser, R::PostStatus}) s.texts[t] = target_.get(t);
  s.flags[R::PublishToWordPress] = target_.get(R::PublishToWordPress);
  if (pendingOwnerFields_) {
    s.interfaceAddress = pendingAddress_;
    s.categoryItem = pendingItem_;
  } else if (ownerDocument) {
    s.interfaceAddress = ownerDocument->InterfaceAddress();
    s.categoryItem = ownerDocument->SelectedCategoryItem();
  }
  return s;
}

void CollectionSettingsDialog::ShowRuleSet(const RuleSet& s) {
  sourceUrl.edit->setText(FromGbk(s.texts[R::SourceUrl]));
  titleStart.edit->setText(FromGbk(s.texts[R::TitleStart]));
  titleEnd.edit->setText(FromGbk(s.texts[R::TitleEnd]));
  bodyStart.edit->setText(FromGbk(s.texts[R::BodyStart]));
  bodyEnd.edit->setText(FromGbk(s.texts[R::BodyEnd]));
  collectCount.edit->setText(FromGbk(s.texts[R::CollectCount]));
  pageStart.edit->setText(FromGbk(s.texts[R::PageStart]));
  intervalEdit->setText(FromGbk(s.texts[R::ArticleInterval]));
  singlePageRadio->setChecked(s.flags[R::SinglePageMode]);
  listTraversalRadio->setChecked(s.flags[R::ListTraversalMode]);
  crawlCheck->setChecked(s.flags[R::CrawlPages]);
  UpdateCrawlGroup();
  countUpRadio->setChecked(s.flags[R::PageCountUp]);
  countUpDownRadio->setChecked(s.flags[R::PageCountUpDown]);
  utf8Check->setChecked(s.flags[R::SourceIsUtf8]);
  saveCheck->setChecked(s.flags[R::SaveAfterCollect]);
  uploadCheck->setChecked(s.flags[R::UploadAfterCollect]);
  spinCheck->setChecked(s.flags[R::SpinAfterCollect]);
  insertKeywordsCheck->setChecked(s.flags[R::InsertKeywords]);
  autoListCheck->setChecked(s.flags[R::AutoList]);
  autoBodyCheck->setChecked(s.flags[R::AutoBody]);
  skipSeenCheck->setChecked(s.flags[R::SkipSeen]);
  autoEncodingCheck->setChecked(s.flags[R::AutoEncoding]);
  for (const R::Text t : {R::WordPressUrl, R::WordPressUser, R::PostStatus}) target_.set(t, s.texts[t]);
  target_.set(R::PublishToWordPress, s.flags[R::PublishToWordPress]);
  pendingAddress_ = s.interfaceAddress;
  pendingItem_ = s.categoryItem;
  pendingOwnerFields_ = true;
}

void CollectionSettingsDialog::RefreshRuleSets(const std::string& current) {
  ruleSetCombo->clear();
  for (const auto& name : store_.List()) ruleSetCombo->addItem(Utf8(name));
  ruleSetCombo->setCurrentIndex(ruleSetCombo->findText(Utf8(current), Qt::MatchExactly));
  chosenName_ = ruleSetCombo->currentIndex() < 0 ? std::string() : current;
  deleteRuleSetButton->setEnabled(ruleSetCombo->count() > 0);
}

void CollectionSettingsDialog::ChooseRuleSet(const QString& name) {
  const std::string n = name.toStdString();
  try {
    ShowRuleSet(store_.Load(n));
    chosenName_ = n;
  } catch (const RuleSetError& e) {
    const QString where = QString::fromStdString(store_.PathOf(n).string()) +
                          (e.line > 0 ? QStringLiteral(" 第%1行").arg(e.line) : QString());
    Ui().Standalone(QStringLiteral("规则"), QStringLiteral("规则文件无法读取, 未作任何改动:\n") + where +
                                                    QStringLiteral(": ") + QString::fromStdString(e.what()));
    RefreshRuleSets(chosenName_);
  }
}

void CollectionSettingsDialog::SaveRuleSet() {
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
  if (store_.Exists(name) &&
      !Ui().Question(QStringLiteral("保存规则"), QStringLiteral("规则 \"%1\" 已存在, 要替换吗?").arg(typed)))
    return;
  if (!store_.Save(name, FieldsAsTyped())) {
    Ui().Standalone(QStringLiteral("文件保存时出错"), QString::fromStdString(store_.PathOf(name).string()));
    return;
  }
  store_.SetLastUsed(name);
  RefreshRuleSets(name);
}

void CollectionSettingsDialog::DeleteRuleSet() {
  const QString name = ruleSetCombo->currentText();
  if (name.isEmpty()) return;
  if (!Ui().Question(QStringLiteral("删除规则"), QStringLiteral("要删除规则 \"%1\" 吗?").arg(name))) return;
  store_.Remove(name.toStdString());
  RefreshRuleSets(std::string());
}

void CollectionSettingsDialog::ApplyOwnerFields() {
  if (!ownerDocument) return;
  if (pendingOwnerFields_) {
    ownerDocument->interfaceEdit->setText(FromGbk(pendingAddress_));
    QComboBox* combo = ownerDocument->categoryCombo;
    const int i = pendingItem_.empty() ? -1 : combo->findText(FromGbk(pendingItem_), Qt::MatchExactly);
    if (i >= 0) combo->setCurrentIndex(i);
    pendingOwnerFields_ = false;
  }
  if (!chosenName_.empty()) store_.SetLastUsed(chosenName_);
}

void CollectionSettingsDialog::closeEvent(QCloseEvent* event) {
  if (testCancel_) testCancel_->store(true);
  if (ownerDocument) {
    const RuleSet typed = FieldsAsTyped();
    RuleSet held = RuleSet::From(ownerDocument->Rules());
    held.texts[R::SourceUrl] = WithScheme(held.texts[R::SourceUrl]);
    const bool edited = typed.texts != held.texts || typed.flags != held.flags ||
                        typed.interfaceAddress != ownerDocument->InterfaceAddress() ||
                        typed.categoryItem != ownerDocument->SelectedCategoryItem();
    if (edited && Ui().Question(QStringLiteral("采集设置"), QStringLiteral("规则已修改, 要保留这些修改吗?"))) {
      ApplyAndClose();
      event->accept();
      return;
    }
  }
  pendingOwnerFields_ = false;
  QWidget::closeEvent(event);
}

// A new document window starts with the rule set used last.
void ApplyLastRuleSet(DocumentWindow& window) {
  const RuleSetStore store;
  const std::string name = store.LastUsed();
  if (name.empty()) return;
  try {
    const RuleSet set = store.Load(name);
    set.ApplyTo(window.Rules());
    window.interfaceEdit->setText(FromGbk(set.interfaceAddress));
    const int i = set.categoryItem.empty() ? -1 : window.categoryCombo->findText(FromGbk(set.categoryItem));
    if (i >= 0) window.categoryCombo->setCurrentIndex(i);
  } catch (const RuleSetError&) {
    // A broken file shows its line when chosen in the dialog; a new window
    // just starts with the usual rules.
  }
}

}  // namespace moling
