// The settings dialog's rule sets: the "规则" combo, "保存规则", "删除规则",
// and keeping or dropping edits when the dialog is closed with ×.
#include <QCloseEvent>
#include <QPointer>

#include "collect/RulePlan.h"
#include "collect/RuleTest.h"
#include "document/DocumentPort.h"
#include "runtime/Workers.h"
#include "widgets/Invoker.h"

#include "collect/RuleSets.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "document/ui/DocumentWindow.h"
#include "widgets/Boxes.h"
#include "widgets/UiSettings.h"
#include "text/Gbk.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace moling {

namespace {

using R = CollectionRules;

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The address as "确定" stores it.
std::string WithScheme(std::string url) {
  if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) url = "http://" + url;
  return url;
}

// What the report adds in plain words: settings that mislead, how much a run
// as set fetches, and a category the database no longer offers (UTF-8).
std::string RuleNotes(const RuleSet& rules, const RuleTestReport& report, const std::string& db) {
  std::string t = PlanNotes(rules, report.list.ok, report.linkCount);
  std::vector<std::string> items;
  if (ReadCategoryItems(db, items)) {
    const std::string missing = MissingCategory(rules, items);
    if (!missing.empty()) t += "注意: " + MissingCategoryText(missing) + "\n";
  }
  return t;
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
  RestoreSize(testReport, QStringLiteral("ruleTest/size"));
  testReport->installEventFilter(this);  // its size is kept when it is closed
  testReport->hide();
  intervalLabel = new QLabel(QStringLiteral("采集间隔(秒)"), this);
  intervalLabel->setGeometry(400, 354, 81, 13);
  intervalEdit = new QLineEdit(QStringLiteral("0"), this);
  intervalEdit->setGeometry(480, 350, 49, 21);
  // In the free corner under the body end marker, beside the detection boxes.
  connectionsLabel = new QLabel(QStringLiteral("并发连接数"), this);
  connectionsLabel->adjustSize();
  connectionsEdit = new QLineEdit(QStringLiteral("4"), this);
  connectionsEdit->setGeometry(291, 297, 30, 21);
  connectionsEdit->setToolTip(QStringLiteral("同时取几个文章页(1-16);标题、文件和上传仍按列表顺序"));
  connectionsLabel->move(288 - connectionsLabel->width(), 297 + (21 - connectionsLabel->height()) / 2);
  connectionsLabel->setBuddy(connectionsEdit);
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
           {intervalEdit, "IntervalEdit"}, {connectionsLabel, "ConnectionsLabel"},
           {connectionsEdit, "ConnectionsEdit"}, {testRulesButton, "TestRulesButton"}, {testReport, "TestReport"},
           {autoListCheck, "AutoListCheck"}, {autoBodyCheck, "AutoBodyCheck"},
           {useProposedButton, "UseProposedButton"}})
    w->setObjectName(n);
  connect(ruleSetCombo, &QComboBox::textActivated, this, &CollectionSettingsDialog::ChooseRuleSet);
  connect(saveRuleSetButton, &QPushButton::clicked, this, &CollectionSettingsDialog::SaveRuleSet);
  connect(deleteRuleSetButton, &QPushButton::clicked, this, &CollectionSettingsDialog::DeleteRuleSet);
  connect(testRulesButton, &QPushButton::clicked, this, &CollectionSettingsDialog::TestRules);
  connect(useProposedButton, &QPushButton::clicked, this, &CollectionSettingsDialog::UseProposedMarkers);
}

bool CollectionSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  // Kept once the user is done with it: one write, not one per step of a drag.
  if (watched == testReport && event->type() == QEvent::Hide) SaveSize(testReport, QStringLiteral("ruleTest/size"));
  return QWidget::eventFilter(watched, event);
}

void CollectionSettingsDialog::PlaceTestReport() {
  // Beside the dialog on the side with more room, never over the screen's
  // edge; it covers the dialog only when the screen has no room beside it.
  QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect area = on->availableGeometry();
  const QRect dialog = frameGeometry();
  const int gap = 4, minWidth = 320;
  QSize size = testReport->size().boundedTo(area.size() - QSize(16, 48));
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
    x = area.right() - border - size.width();
  }
  const int y = std::clamp(dialog.top(), area.top(), std::max(area.top(), area.bottom() - size.height() - 32));
  testReport->resize(size);
  testReport->move(x, y);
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
  if (!testReport->isVisible()) PlaceTestReport();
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
    std::string text = report.Text();
    if (!report.cancelled) text += RuleNotes(rules, report, db);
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
  s.texts[R::Connections] = ToGbk(connectionsEdit->text());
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
  // The category by its name: its value is read when a run starts, so a
  // value changed in the editor reaches the runs of a saved set.
  if (pendingOwnerFields_) {
    s.interfaceAddress = pendingAddress_;
    s.category = pendingItem_;
  } else if (ownerDocument) {
    s.interfaceAddress = ownerDocument->InterfaceAddress();
    s.category = ownerDocument->RulesCategoryName();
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
  connectionsEdit->setText(FromGbk(s.texts[R::Connections]));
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
  pendingItem_ = CategoryNameOf(s);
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
    ownerDocument->interfaceEdit->setCursorPosition(0);  // the start of the address says the site
    ownerDocument->SelectCategory(pendingItem_);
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
                        typed.category != ownerDocument->RulesCategoryName();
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
    window.interfaceEdit->setCursorPosition(0);
    window.SelectCategory(CategoryNameOf(set));
  } catch (const RuleSetError&) {
    // A broken file shows its line when chosen in the dialog; a new window
    // just starts with the usual rules.
  }
}

}  // namespace moling
