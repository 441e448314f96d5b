/*
 * Builds the collection-settings window for one document and moves rules between it, the document
 * and saved rule sets. Two tables, textFields_ and flagFields_, bind each rule field to its
 * control: ShowFields fills the controls from a RuleSet, and FieldsAsTyped reads them back over
 * base_. OpenFor loads a document's rules. ApplyAndClose checks the numbers, offers to save into
 * the shown set and writes into the document. Choosing a saved set only shows it and keeps its
 * interface address and category pending until 确定 applies them; Cancel and a declined close drop
 * them.
 */
#include "collect/ui/CollectionSettingsDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "collect/NumberFields.h"
#include "collect/RulePlan.h"
#include "net/LinkResolution.h"
#include "collect/CollectionRules.h"
#include "collect/ui/PublishTargetDialog.h"
#include "widgets/Boxes.h"
#include "widgets/ClickLabel.h"
#include "text/Gbk.h"

namespace moling {

namespace {

using R = CollectionRules;

// Makes an edit at the given geometry with its caption above it or, with labelLeft, to its left.
// The caption is sized to its text first, because its position comes from its own size.
LabeledEdit MakeEdit(QWidget* parent, const QString& caption, int l, int t, int w, int h,
                     bool labelLeft = false) {
  LabeledEdit e;
  e.edit = new QLineEdit(parent);
  e.edit->setGeometry(l, t, w, h);
  e.label = new QLabel(caption, parent);
  e.label->adjustSize();
  const QSize ls = e.label->size();
  // Left: the label ends 3 pixels before the edit and is centred on its height, e.g. a 13-pixel
  // label beside a 21-pixel edit sits 4 pixels lower. Above: it ends 3 pixels over the edit's top.
  if (labelLeft)
    e.label->move(l - ls.width() - 3, t + (h - ls.height()) / 2);
  else
    e.label->move(l, t - ls.height() - 3);
  // The buddy lets the caption's shortcut, if it has one, move focus to the edit.
  e.label->setBuddy(e.edit);
  return e;
}

QCheckBox* Check(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
  auto* c = new QCheckBox(caption, parent);
  c->setGeometry(l, t, w, h);
  return c;
}

QRadioButton* Radio(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
  auto* r = new QRadioButton(caption, parent);
  r->setGeometry(l, t, w, h);
  return r;
}

}  // namespace

// The owner passed here supplies the working folder and database file to the rule bar, test panel
// and history controls made below; OpenFor can later point the dialog at another document.
CollectionSettingsDialog::CollectionSettingsDialog(QWidget* parent, RulesOwner* owner)
    : QWidget(parent, Qt::Window), ownerDocument_(owner) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("采集设置"));
  setFixedSize(543, 380);
  move(282, 154);

  sourceUrl_ = MakeEdit(this, QStringLiteral("采集地址     "), 16, 72, 305, 21);
  sourceUrl_.edit->setText(QStringLiteral("http://"));
  titleStart_ = MakeEdit(this, QStringLiteral("标题起始标志       "), 16, 128, 305, 21);
  titleEnd_ = MakeEdit(this, QStringLiteral("标题结束标志      "), 16, 176, 305, 21);
  singlePageRadio_ = Radio(this, QStringLiteral("单页模式"), 16, 24, 113, 17);
  singlePageRadio_->setEnabled(false);
  listTraversalRadio_ = Radio(this, QStringLiteral("单页遍历模式   "), 128, 24, 113, 17);
  listTraversalRadio_->setChecked(true);
  // The group makes the two mode buttons exclusive of each other only, apart from the crawl
  // direction pair inside crawlGroup_.
  auto* firstPair = new QButtonGroup(this);
  firstPair->addButton(singlePageRadio_);
  firstPair->addButton(listTraversalRadio_);
  bodyStart_ = MakeEdit(this, QStringLiteral("正文起始标志2       "), 16, 224, 305, 21);
  bodyEnd_ = MakeEdit(this, QStringLiteral("正文结束标志2       "), 16, 272, 305, 21);
  okButton_ = new QPushButton(QStringLiteral("确定"), this);
  okButton_->setGeometry(56, 320, 75, 25);
  okButton_->setAutoDefault(false);
  // In the free space left of "确定": nothing else moves.
  cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
  cancelButton_->setObjectName("CancelButton");
  cancelButton_->setGeometry(16, 320, 38, 25);
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::Cancel);

  crawlGroup_ = new QGroupBox(QStringLiteral("爬行"), this);
  crawlGroup_->setGeometry(336, 96, 185, 153);
  crawlGroup_->hide();
  countUpRadio_ = Radio(crawlGroup_, QStringLiteral("递增"), 16, 24, 113, 17);
  countUpRadio_->setChecked(true);
  countUpDownRadio_ = Radio(crawlGroup_, QStringLiteral("增减"), 16, 56, 113, 17);
  pageStart_ = MakeEdit(crawlGroup_, QStringLiteral("起始值:  "), 16, 96, 121, 21);
  pageStart_.edit->setText(QStringLiteral("2"));
  copyPageTagLink_ = new ClickLabel(QStringLiteral("点击复制分页标签{i}    "), crawlGroup_);
  copyPageTagLink_->setGeometry(16, 128, 153, 13);
  copyPageTagLink_->setFixedSize(153, 13);
  copyPageTagLink_->setCursor(Qt::PointingHandCursor);

  crawlCheck_ = Check(this, QStringLiteral("爬行(上一页.下一页)"), 344, 72, 193, 17);
  collectCount_ = MakeEdit(this, QStringLiteral("采集量   "), 296, 22, 97, 21, true);
  collectCount_.edit->setText(QStringLiteral("1"));
  uploadCheck_ = Check(this, QStringLiteral("采集后上传"), 328, 288, 105, 17);
  // Right of "采集后上传"'s caption, where its box was empty; no lower than
  // its row, so that "采集后自动伪原创" below shows whole.
  publishTargetButton_ = new QPushButton(QStringLiteral("发布目标"), this);
  publishTargetButton_->setObjectName("PublishTargetButton");
  publishTargetButton_->setGeometry(456, 286, 65, 18);
  publishTargetButton_->setAutoDefault(false);
  connect(publishTargetButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::ChoosePublishTarget);
  saveCheck_ = Check(this, QStringLiteral("采集后保存到本地 "), 328, 272, 145, 17);
  utf8Check_ = Check(this, QStringLiteral("UTF8"), 400, 24, 65, 17);
  spinCheck_ = Check(this, QStringLiteral("采集后自动伪原创"), 328, 304, 209, 17);
  insertKeywordsCheck_ = Check(this, QStringLiteral("随机插入关键词"), 328, 256, 209, 17);

  // The layout's names, for tests and tools that look controls up.
  for (auto [e, n] : std::initializer_list<std::pair<LabeledEdit*, const char*>>{
           {&sourceUrl_, "LabeledEdit1"}, {&titleStart_, "LabeledEdit2"}, {&titleEnd_, "LabeledEdit3"},
           {&bodyStart_, "LabeledEdit4"}, {&bodyEnd_, "LabeledEdit5"}, {&pageStart_, "LabeledEdit6"},
           {&collectCount_, "LabeledEdit7"}}) {
    e->edit->setObjectName(n);
    e->label->setObjectName(QString::fromLatin1(n) + QStringLiteral("Label"));
  }
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {singlePageRadio_, "RadioButton1"}, {listTraversalRadio_, "RadioButton2"}, {countUpRadio_, "RadioButton3"},
           {countUpDownRadio_, "RadioButton4"}, {okButton_, "Button1"}, {crawlGroup_, "GroupBox1"},
           {copyPageTagLink_, "Label1"}, {crawlCheck_, "CheckBox1"}, {saveCheck_, "CheckBox2"}, {utf8Check_, "CheckBox3"},
           {uploadCheck_, "CheckBox4"}, {spinCheck_, "CheckBox5"}, {insertKeywordsCheck_, "CheckBox6"}})
    w->setObjectName(n);

  // Tab order follows this list, not the order the controls were created in.
  const QWidget* order[] = {sourceUrl_.edit, titleStart_.edit, titleEnd_.edit, singlePageRadio_,
                            listTraversalRadio_,      bodyStart_.edit, bodyEnd_.edit, okButton_,
                            countUpRadio_,      countUpDownRadio_,      pageStart_.edit, crawlCheck_,
                            collectCount_.edit, uploadCheck_,         saveCheck_,         utf8Check_,
                            spinCheck_,         insertKeywordsCheck_};
  // Chains each control to the next: 18 entries give 17 links.
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  setTabOrder(okButton_, cancelButton_);

  // The rule bar's leave check asks before another set replaces unsaved edits; the test panel
  // reads the rules as typed when each test starts.
  ruleSets_ = new RuleSetBar(this, ownerDocument_->WorkingFolder());
  connect(ruleSets_, &RuleSetBar::chosen, this, &CollectionSettingsDialog::ShowRuleSet);
  connect(ruleSets_, &RuleSetBar::saveClicked, this, &CollectionSettingsDialog::SaveRuleSet);
  ruleSets_->SetLeaveCheck([this] { return MayLeaveShownSet(); });
  ruleTest_ = new RuleTestPanel(this, ownerDocument_->WorkingFolder(), [this] {
    return RuleTestParams{.rules = FieldsAsTyped(), .dbPath = ownerDocument_->DatabaseFile()};
  });
  connect(ruleTest_, &RuleTestPanel::useMarkers, this, &CollectionSettingsDialog::UseProposedMarkers);
  // Must come before the binding tables and AddFieldHelp, which use the controls it creates
  // (interval, connection edits, auto-detect boxes).
  AddRunFields();
  setTabOrder(autoBodyCheck_, ruleTest_->UseProposedButton());
  autoEncodingCheck_ = new QCheckBox(QStringLiteral("自动识别编码"), this);
  autoEncodingCheck_->setGeometry(400, 46, 137, 17);  // under the UTF8 box
  autoEncodingCheck_->setObjectName("AutoEncodingCheck");
  setTabOrder(utf8Check_, autoEncodingCheck_);
  connect(autoEncodingCheck_, &QCheckBox::toggled, this, &CollectionSettingsDialog::UpdateEncodingChoice);
  // History works on the source address as typed, converted to GBK and given a scheme, so it
  // matches what a run would use.
  history_ = new HistoryControls(
      this, [this] { return WithScheme(ToGbk(sourceUrl_.edit->text())); },
      [this] { return ownerDocument_->DatabaseFile(); });
  AddFieldHelp();

  // Every rule field the dialog edits and its control, in the order "确定"
  // writes them (the pairs of radio buttons: the first one first).
  textFields_ = {{R::SourceUrl, sourceUrl_.edit},    {R::CollectCount, collectCount_.edit},
                 {R::TitleStart, titleStart_.edit},  {R::TitleEnd, titleEnd_.edit},
                 {R::BodyStart, bodyStart_.edit},    {R::BodyEnd, bodyEnd_.edit},
                 {R::PageStart, pageStart_.edit},    {R::ArticleInterval, intervalEdit_},
                 {R::Connections, connectionsEdit_}, {R::UploadConnections, uploadConnectionsEdit_}};
  // The same order as textFields_ applies here: whatever consumes these tables sees the pair
  // members in this order.
  flagFields_ = {{R::SinglePageMode, singlePageRadio_},
                 {R::ListTraversalMode, listTraversalRadio_},
                 {R::CrawlPages, crawlCheck_},
                 {R::PageCountUp, countUpRadio_},
                 {R::PageCountUpDown, countUpDownRadio_},
                 {R::SaveAfterCollect, saveCheck_},
                 {R::UploadAfterCollect, uploadCheck_},
                 {R::SourceIsUtf8, utf8Check_},
                 {R::SpinAfterCollect, spinCheck_},
                 {R::InsertKeywords, insertKeywordsCheck_},
                 {R::AutoList, autoListCheck_},
                 {R::AutoBody, autoBodyCheck_},
                 {R::SkipSeen, history_->SkipSeenCheck()},
                 {R::AutoEncoding, autoEncodingCheck_}};

  // Connected after the bindings, so the initial setChecked calls made here do not reach these
  // slots; ShowFields calls the updates itself.
  connect(crawlCheck_, &QCheckBox::toggled, this, &CollectionSettingsDialog::UpdateCrawlGroup);
  connect(copyPageTagLink_, &ClickLabel::clicked, this, &CollectionSettingsDialog::CopyPageTag);
  connect(okButton_, &QPushButton::clicked, this, &CollectionSettingsDialog::ApplyAndClose);
}

// Starts from the document's rules each time, so edits left unapplied in an earlier opening are
// gone.
void CollectionSettingsDialog::OpenFor(RulesOwner* owner) {
  ownerDocument_ = owner;
  CollectionRules& r = owner->Rules();
  base_ = RuleSet::From(r);
  ShowFields(base_);
  CopyPublishTarget(r, target_);
  // A set chosen during an earlier opening but never applied no longer sets the document's address
  // and category.
  pendingOwnerFields_ = false;
  // The set this document's rules came from, not another window's.
  ruleSets_->Show(owner->Kept());
  show();
}

// setChecked emits toggled only on a real change, so a box already in the wanted state would leave
// the crawl group and UTF8 box stale without the two calls below.
void CollectionSettingsDialog::ShowFields(const RuleSet& set) {
  for (const TextBinding& b : textFields_) b.edit->setText(FromGbk(set.texts[b.field]));
  for (const FlagBinding& b : flagFields_) b.box->setChecked(set.flags[b.field]);
  // Also when the boxes did not change.
  UpdateCrawlGroup();
  UpdateEncodingChoice();
}

// Builds the rule set the controls describe, without changing anything.
RuleSet CollectionSettingsDialog::FieldsAsTyped() const {
  // Starting from base_ keeps the fields that have no control here at the values of the rules or
  // set last shown.
  RuleSet s = base_;
  for (const TextBinding& b : textFields_) s.texts[b.field] = ToGbk(b.edit->text());
  for (const FlagBinding& b : flagFields_) s.flags[b.field] = b.box->isChecked();
  // Only the copy gets the scheme; the edit keeps the text as typed.
  s.texts[R::SourceUrl] = WithScheme(s.texts[R::SourceUrl]);
  // The publish fields come from target_, which the publish-target dialog edits, not from controls
  // here.
  for (const R::Text t : {R::WordPressUrl, R::WordPressUser, R::PostStatus}) s.texts[t] = target_.get(t);
  s.flags[R::PublishToWordPress] = target_.get(R::PublishToWordPress);
  // The category by its name: its value is read when a run starts, so a
  // value changed in the editor reaches the runs of a saved set.
  if (pendingOwnerFields_) {
    s.interfaceAddress = pendingAddress_;
    s.category = pendingItem_;
  } else if (ownerDocument_) {
    s.interfaceAddress = ownerDocument_->InterfaceAddress();
    s.category = ownerDocument_->RulesCategoryName();
  }
  return s;
}

// Non-blocking open; the dialog deletes itself when closed.
void CollectionSettingsDialog::ChoosePublishTarget() {
  // Window-modal; the target it edits lives as long as this dialog.
  auto* dialog = new PublishTargetDialog(target_, ownerDocument_->DatabaseFile(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void CollectionSettingsDialog::UpdateCrawlGroup() { crawlGroup_->setVisible(crawlCheck_->isChecked()); }

// Puts the page tag on the clipboard and confirms with a plain message.
void CollectionSettingsDialog::CopyPageTag() {
  QGuiApplication::clipboard()->setText(QStringLiteral("{i}"));
  Ui().Plain(QStringLiteral("复制成功,请将分页标签粘贴到需要位置"));
}

// Checks the typed numbers: first each number setting's bounds, then whether the run can read its
// numbers. On the first failure it shows that rule, focuses the edit of the failing field and
// returns false.
bool CollectionSettingsDialog::NumbersInBounds(const RuleSet& typed) {
  R::Text field;
  std::string rule;
  if (const NumberSetting* bad = FirstBadNumberSetting(typed.texts)) {
    field = bad->field;
    rule = NumberSettingRuleZh(*bad);
  } else if (const RunNumber* none = FirstUnreadableRunNumber(typed.texts)) {
    // The run would stop at it where it is.
    field = none->field;
    rule = RunNumberRuleZh(*none);
  } else {
    return true;
  }
  Ui().Standalone(QStringLiteral("采集设置"), QString::fromStdString(rule));
  // Fields without an edit in textFields_ get no focus; the message is still shown.
  for (const TextBinding& b : textFields_)
    if (b.field == field) b.edit->setFocus();
  return false;
}

// Returns false and stays open when a number is out of bounds; closeEvent relies on this to keep
// the window.
bool CollectionSettingsDialog::ApplyAndClose() {
  const RuleSet typed = FieldsAsTyped();
  if (!NumbersInBounds(typed)) return false;
  // Said, not refused: the user may mean the address as it stands.
  if (!typed.flags[R::CrawlPages] && typed.texts[R::SourceUrl].find("{i}") != std::string::npos)
    Ui().Standalone(QStringLiteral("采集设置"), QString::fromStdString(RuleWarnings(typed).front()));
  // Rules of a saved set go back into it only when the user says so.
  const KeptRules& shown = ruleSets_->Shown();
  // Asks only for a named set whose rules differ from what is typed; an unnamed, unsaved set is
  // not offered.
  if (!shown.name.empty() && shown.Differs(typed) &&
      Ui().Question(QStringLiteral("采集设置"),
                    QStringLiteral("规则已修改, 要保存到规则 \"%1\" 吗?").arg(QString::fromStdString(shown.name))))
    ruleSets_->SaveIntoShown(typed);
  // Without a document the dialog only hides.
  if (ownerDocument_) {
    // The address with its scheme; the edit keeps what the user typed.
    typed.ApplyTo(ownerDocument_->Rules());
    ownerDocument_->Kept() = ruleSets_->Shown();
    ownerDocument_->ShowPublishTarget();
    ApplyOwnerFields();
  }
  hide();
  return true;
}

// Stops a rule test still under way and drops a chosen set's pending address and category; the
// document keeps its rules.
void CollectionSettingsDialog::Cancel() {
  ruleTest_->Stop();
  pendingOwnerFields_ = false;
  hide();
}

// Adds the run-time fields: article interval, page and upload connection counts, and the two
// auto-detect boxes, each with the object name tests look up.
void CollectionSettingsDialog::AddRunFields() {
  intervalLabel_ = new QLabel(QStringLiteral("采集间隔(秒)"), this);
  intervalLabel_->setGeometry(400, 354, 81, 13);
  intervalEdit_ = new QLineEdit(QStringLiteral("0"), this);
  intervalEdit_->setGeometry(480, 350, 49, 21);
  // In the free corner under the body end marker, beside the detection boxes;
  // wide enough for "16", up to the box column.
  connectionsLabel_ = new QLabel(QStringLiteral("并发连接数"), this);
  connectionsLabel_->adjustSize();
  connectionsEdit_ = new QLineEdit(QStringLiteral("4"), this);
  connectionsEdit_->setGeometry(287, 297, 40, 21);
  connectionsEdit_->setToolTip(QStringLiteral("同时取几个文章页(1-16);标题、文件和上传仍按列表顺序"));
  // Right-aligns the caption so it ends 3 pixels before the edit at x 287, centred on its 21-pixel
  // height.
  connectionsLabel_->move(284 - connectionsLabel_->width(), 297 + (21 - connectionsLabel_->height()) / 2);
  connectionsLabel_->setBuddy(connectionsEdit_);
  // Above it, right of the body end marker's caption.
  uploadConnectionsLabel_ = new QLabel(QStringLiteral("上传连接数"), this);
  uploadConnectionsLabel_->adjustSize();
  uploadConnectionsEdit_ = new QLineEdit(QStringLiteral("1"), this);
  uploadConnectionsEdit_->setGeometry(287, 249, 40, 21);
  uploadConnectionsEdit_->setToolTip(QStringLiteral("同时发几篇上传(1-16);1 为按列表顺序逐篇上传,接收方不在乎顺序时才调大"));
  uploadConnectionsLabel_->move(284 - uploadConnectionsLabel_->width(), 249 + (21 - uploadConnectionsLabel_->height()) / 2);
  uploadConnectionsLabel_->setBuddy(uploadConnectionsEdit_);
  // In the free row under the marker fields.
  autoListCheck_ = new QCheckBox(QStringLiteral("自动识别列表"), this);
  autoListCheck_->setGeometry(16, 298, 100, 17);
  autoListCheck_->setChecked(true);
  autoBodyCheck_ = new QCheckBox(QStringLiteral("自动识别正文"), this);
  autoBodyCheck_->setGeometry(120, 298, 100, 17);
  autoBodyCheck_->setChecked(true);
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {intervalLabel_, "IntervalLabel"}, {intervalEdit_, "IntervalEdit"}, {connectionsLabel_, "ConnectionsLabel"},
           {connectionsEdit_, "ConnectionsEdit"}, {uploadConnectionsLabel_, "UploadConnectionsLabel"},
           {uploadConnectionsEdit_, "UploadConnectionsEdit"}, {autoListCheck_, "AutoListCheck"},
           {autoBodyCheck_, "AutoBodyCheck"}})
    w->setObjectName(n);
}

void CollectionSettingsDialog::UpdateEncodingChoice() { utf8Check_->setEnabled(!autoEncodingCheck_->isChecked()); }

// A set chosen in the rule bar: shown in the controls and kept as the new base, its publish target
// copied into target_.
void CollectionSettingsDialog::ShowRuleSet(const RuleSet& s) {
  base_ = s;
  ShowFields(s);
  for (const R::Text t : {R::WordPressUrl, R::WordPressUser, R::PostStatus}) target_.set(t, s.texts[t]);
  target_.set(R::PublishToWordPress, s.flags[R::PublishToWordPress]);
  // The address and category are only kept here; ApplyOwnerFields passes them to the document once
  // 确定 is pressed.
  pendingAddress_ = s.interfaceAddress;
  pendingItem_ = CategoryNameOf(s);
  pendingOwnerFields_ = true;
}

// Saves the typed rules as a set only after NumbersInBounds passes.
void CollectionSettingsDialog::SaveRuleSet() {
  // A set the file would refuse is not saved.
  const RuleSet typed = FieldsAsTyped();
  if (NumbersInBounds(typed)) ruleSets_->Save(typed);
}

// Decides whether the rule bar may show another set. Unchanged rules pass; otherwise the user
// chooses save, discard or cancel.
bool CollectionSettingsDialog::MayLeaveShownSet() {
  const RuleSet typed = FieldsAsTyped();
  const KeptRules& shown = ruleSets_->Shown();
  if (!shown.Differs(typed)) return true;
  const QString text = shown.name.empty()
                           ? QStringLiteral("规则已修改, 是否先保存为规则?")
                           : QStringLiteral("是否保存对规则“%1”的修改?").arg(QString::fromStdString(shown.name));
  switch (Ui().AskSave(this, text)) {
    case SaveAnswer::Save:
      // Save passes only when the numbers pass and the save succeeds; either failure keeps the
      // current set shown.
      return NumbersInBounds(typed) && ruleSets_->SaveIntoShown(typed);
    case SaveAnswer::Discard:
      return true;
    case SaveAnswer::Cancel:
      break;
  }
  return false;
}

// Takes the test panel's proposed markers, each pair only when both its ends are non-empty, so
// half a pair never overwrites the fields.
void CollectionSettingsDialog::UseProposedMarkers(const RuleTestResult& proposed) {
  if (!proposed.titleStart.empty() && !proposed.titleEnd.empty()) {
    titleStart_.edit->setText(FromGbk(proposed.titleStart));
    titleEnd_.edit->setText(FromGbk(proposed.titleEnd));
  }
  if (!proposed.bodyStart.empty() && !proposed.bodyEnd.empty()) {
    bodyStart_.edit->setText(FromGbk(proposed.bodyStart));
    bodyEnd_.edit->setText(FromGbk(proposed.bodyEnd));
  }
}

// Hands a chosen set's address and category to the document once, then records the shown set as
// the last used one even when nothing was pending.
void CollectionSettingsDialog::ApplyOwnerFields() {
  if (!ownerDocument_) return;
  if (pendingOwnerFields_) {
    ownerDocument_->ShowRuleSetFields(pendingAddress_, pendingItem_);
    pendingOwnerFields_ = false;
  }
  ruleSets_->KeepChosenAsLastUsed();
}

// A close by the window's own button: the test is stopped, and edits that differ from the
// document's rules may be kept.
void CollectionSettingsDialog::closeEvent(QCloseEvent* event) {
  ruleTest_->Stop();
  if (ownerDocument_) {
    const RuleSet typed = FieldsAsTyped();
    // The document's rules get the scheme too, because FieldsAsTyped adds it; otherwise an address
    // typed without one would always count as edited.
    RuleSet held = RuleSet::From(ownerDocument_->Rules());
    held.texts[R::SourceUrl] = WithScheme(held.texts[R::SourceUrl]);
    const bool edited = typed.texts != held.texts || typed.flags != held.flags ||
                        typed.interfaceAddress != ownerDocument_->InterfaceAddress() ||
                        typed.category != ownerDocument_->RulesCategoryName();
    // Answering no closes the window and loses the edits, as Cancel would.
    if (edited && Ui().Question(QStringLiteral("采集设置"), QStringLiteral("规则已修改, 要保留这些修改吗?"))) {
      // A number out of bounds keeps the dialog open to mend it.
      if (ApplyAndClose()) event->accept();
      else event->ignore();
      return;
    }
  }
  // Reached on no edits, a declined question or no document: a pending set's address and category
  // are dropped.
  pendingOwnerFields_ = false;
  QWidget::closeEvent(event);
}

// Sets a tooltip on every field, the same on each edit's caption, and adds the red note beside the
// start value.
void CollectionSettingsDialog::AddFieldHelp() {
  // What each field does, in the words of a user who has not read a manual.
  const std::pair<QWidget*, const char*> tips[] = {
      {sourceUrl_.edit,
       "列表页的地址: 这一页上列着要采集的文章链接.\n"
       "勾选\"爬行\"时, 地址里页码的位置写 {i}, 采集时换成 起始值, 起始值+1, ...\n"
       "例: http://example.com/news/list_{i}.html\n不勾选爬行时 {i} 不会被替换."},
      {titleStart_.edit,
       "列表页上, 文章链接区域开始处的一段原文 (HTML).\n"
       "只取 标题起始标志 和 标题结束标志 之间的链接; 留空且勾选\"自动识别列表\"时自动找列表."},
      {titleEnd_.edit, "列表页上, 文章链接区域结束处的一段原文 (HTML), 在 标题起始标志 之后第一次出现的位置."},
      {bodyStart_.edit,
       "文章页上, 正文开始前紧挨着的一段原文 (HTML); 正文从它后面开始.\n"
       "留空且勾选\"自动识别正文\"时自动找正文."},
      {bodyEnd_.edit, "文章页上, 正文结束后紧挨着的一段原文 (HTML); 正文到它前面为止."},
      {collectCount_.edit,
       "一个列表页上取多少篇文章. 取够这个数, 这次采集就结束 (显示\"结束\").\n"
       "例: 填 20, 但列表页只有 5 个链接: 不爬行时只取 5 篇就结束;\n"
       "爬行时接着取下一页, 直到某一页够 20 篇."},
      {pageStart_.edit, "爬行时第一个列表页的页码, 换进地址的 {i}.\n注意: 1 会被换成 0, 即取第 0 页; 从第 2 页开始请填 2."},
      {crawlCheck_, "一页一页地取列表页: 把地址里的 {i} 换成页码, 每页之后页码加一 (递增) 或减一."},
      {countUpRadio_, "每取完一个列表页, 页码加一."},
      {countUpDownRadio_, "每取完一个列表页, 页码减一."},
      {copyPageTagLink_, "把 {i} 复制到剪贴板, 粘贴到采集地址里页码的位置."},
      {listTraversalRadio_, "取列表页上的每个文章链接 (唯一可用的方式)."},
      {utf8Check_, "列表页和文章页是 UTF-8 编码时勾选; 勾选\"自动识别编码\"时不用管它."},
      {saveCheck_, "每篇文章的正文存为 工作文件夹/标题.txt."},
      {uploadCheck_, "每篇文章按文档窗口里的 分类 和 接口 地址上传."},
      {spinCheck_, "每篇文章的标题和正文先伪原创再列出, 保存, 上传."},
      {insertKeywordsCheck_, "采集后伪原创时, 偶尔把关键词换进文章."},
      {okButton_, "把这些设置用到这个文档窗口 (不保存为规则文件; 保存请点\"保存规则\")."},
      {cancelButton_, "放弃这次的修改, 文档窗口的设置不变."},
      {autoListCheck_, "标题起始标志和标题结束标志都留空时, 自动找列表页上的文章链接. 填了标志就按标志."},
      {autoBodyCheck_, "正文起始标志和正文结束标志都留空时, 自动找文章页上的正文. 填了标志就按标志."},
      {autoEncodingCheck_, "按网页自己声明的编码读 (UTF-8, GB18030, Big5, GBK 都转成 GBK); 勾选时不用管 UTF8."},
      {intervalEdit_, "两次取文章之间等待的秒数, 0 为不等待. 网站限制访问频率时填大一些."},
  };
  // The tips are UTF-8 literals, hence fromUtf8 and not the GBK conversion used for rule texts.
  for (const auto& [w, tip] : tips) w->setToolTip(QString::fromUtf8(tip));
  // Captions copy their edit's tip, so hovering over either shows the same help.
  for (LabeledEdit* e : {&sourceUrl_, &titleStart_, &titleEnd_, &bodyStart_, &bodyEnd_, &collectCount_, &pageStart_})
    e->label->setToolTip(e->edit->toolTip());
  // Beside 起始值: what 1 really fetches.
  pageZeroNote_ = new QLabel(QStringLiteral("即第0页"), crawlGroup_);
  pageZeroNote_->setObjectName("PageZeroNote");
  pageZeroNote_->setGeometry(140, 98, 44, 17);
  pageZeroNote_->setStyleSheet(QStringLiteral("color: #c00000;"));
  pageZeroNote_->setToolTip(pageStart_.edit->toolTip());
  pageZeroNote_->hide();
  // The note shows only while the trimmed start value is exactly "1", e.g. " 1 " shows it and "10"
  // does not.
  connect(pageStart_.edit, &QLineEdit::textChanged, this,
          [this](const QString& t) { pageZeroNote_->setVisible(t.trimmed() == QStringLiteral("1")); });
}

}  // namespace moling
