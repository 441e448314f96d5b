/*
 * A document window laid out at fixed pixel positions: a plain text control with text tools, file
 * save and open, copy and paste, upload settings, and the controls of a collection run. Whole-text
 * replacements go through `TextHistory`. File loading and tool runs do their heavy work off the UI
 * thread through `RunOffUi` and swap the built document in on the UI thread. An upload runs as an
 * `UploadJob` whose signals come back to `ShowUploadEnd`. `upload_` being set means one is under
 * way; it blocks a second upload and defers closing. The destructor stops the window's run, its
 * spin jobs and its upload, and cuts their signals.
 */
#include "document/ui/DocumentWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include "net/FailureCause.h"
#include "collect/NumberFields.h"
#include "collect/RulePlan.h"
#include "collect/RunProgress.h"
#include "collect/RunSignals.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "collect/ui/RunStatusView.h"
#include "widgets/ClickLabel.h"
#include "text/ControlText.h"
#include "document/UploadJob.h"
#include "document/ui/TextHistory.h"
#include "database/Database.h"
#include "database/DatabaseProblem.h"
#include "spin/SpinJob.h"
#include "net/HttpClient.h"
#include "texttools/TextTools.h"
#include "net/Upload.h"
#include "net/WordPress.h"
#include "collect/ui/PublishTargetDialog.h"
#include "collect/ui/RuleSetBar.h"
#include "collect/Publishing.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"
#include "text/TextEncoding.h"

namespace moling {

namespace {

// Coordinates are relative to the parent widget, so controls inside a group box are placed within
// the box.
void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
}

QLabel* FixedLabel(const QString& text, QWidget* parent, int l, int t, int w, int h) {
  auto* label = new QLabel(text, parent);
  Place(label, l, t, w, h);
  // A fixed size keeps the label at its layout size whatever its text.
  label->setFixedSize(w, h);
  return label;
}

QPushButton* Button(const QString& text, QWidget* parent, int l, int t, int w, int h) {
  auto* b = new QPushButton(text, parent);
  Place(b, l, t, w, h);
  return b;
}

}  // namespace

// Rules, the keyword mirror flag, the upload client and the run progress are held through shared
// pointers. The check-box lambda and each upload's parameters keep references of their own.
DocumentWindow::DocumentWindow(Workplace place, QWidget* parent)
    : QWidget(parent),
      place_(std::move(place)),
      rules_(std::make_shared<CollectionRules>()),
      insertKeywordsFlag_(std::make_shared<std::atomic<bool>>(false)),
      uploadClient_(std::make_shared<HttpClient>()),
      runProgress_(std::make_shared<RunProgress>()) {
  setObjectName("DocumentWindow");
  setWindowTitle(QStringLiteral("文档窗口"));
  // The layout's size; larger gives the text (and the progress line) room.
  resize(kDefaultSize);
  // 200 pixels below the layout height: `resizeEvent`'s `dy` goes down to -200 at most, leaving
  // the text 145 pixels high and the status row at 312.
  setMinimumSize(kDefaultSize.width(), kDefaultSize.height() - 200);
  // An accepted close deletes the window, which runs the destructor that stops its jobs.
  setAttribute(Qt::WA_DeleteOnClose);

  spinButton_ = Button(QStringLiteral("伪原创"), this, 8, 16, 57, 25);
  copyButton_ = Button(QStringLiteral("复制"), this, 64, 16, 49, 25);
  pasteButton_ = Button(QStringLiteral("粘贴"), this, 112, 16, 49, 25);
  saveButton_ = Button(QStringLiteral("保存"), this, 160, 16, 49, 25);
  openButton_ = Button(QStringLiteral("打开"), this, 208, 16, 49, 25);
  collectionSettingsButton_ = Button(QStringLiteral("采集"), this, 256, 16, 49, 25);

  uploadGroup_ = new QGroupBox(QStringLiteral("上传:在此 配置采集窗口上传时提交的文章分类和网站接口"), this);
  Place(uploadGroup_, 312, 8, 425, 41);
  categoryCombo_ = new QComboBox(uploadGroup_);
  // Editable without inserting: typed text never becomes an item, and `SelectedCategoryItem` has
  // to match it against the items.
  categoryCombo_->setEditable(true);
  categoryCombo_->setInsertPolicy(QComboBox::NoInsert);
  Place(categoryCombo_, 32, 12, 145, 21);
  interfaceLabel_ = FixedLabel(QStringLiteral("接口"), uploadGroup_, 184, 16, 41, 13);
  interfaceEdit_ = new QLineEdit(uploadGroup_);
  Place(interfaceEdit_, 224, 12, 105, 21);
  uploadButton_ = Button(QStringLiteral("上传"), uploadGroup_, 336, 8, 75, 25);
  // In the group's free left margin: nothing else moves.
  publishTargetButton_ = new QToolButton(uploadGroup_);
  publishTargetButton_->setObjectName("PublishTargetButton");
  publishTargetButton_->setText(QStringLiteral("目标"));
  publishTargetButton_->setStyleSheet("QToolButton { padding: 0px; }");
  Place(publishTargetButton_, 3, 12, 28, 21);
  // Takes the very place of `interfaceEdit_`; `ShowPublishTarget` shows exactly one of the two.
  wordpressTargetEdit_ = new QLineEdit(uploadGroup_);
  wordpressTargetEdit_->setObjectName("WordPressTargetEdit");
  wordpressTargetEdit_->setReadOnly(true);
  wordpressTargetEdit_->setFocusPolicy(Qt::NoFocus);
  wordpressTargetEdit_->hide();
  Place(wordpressTargetEdit_, 224, 12, 105, 21);
  // The field is narrow: once left, it shows the start of the address.
  connect(interfaceEdit_, &QLineEdit::editingFinished, interfaceEdit_, [e = interfaceEdit_] { e->setCursorPosition(0); });

  formatGroup_ = new QGroupBox(QStringLiteral("格式"), this);
  Place(formatGroup_, 8, 48, 721, 57);
  lineLengthLabel_ = FixedLabel(QStringLiteral("单行长度大于"), formatGroup_, 8, 28, 97, 13);
  lineLengthEdit_ = new QLineEdit(formatGroup_);
  Place(lineLengthEdit_, 112, 20, 65, 21);
  insertTextLabel_ = FixedLabel(QStringLiteral("个字符时,自动插入"), formatGroup_, 184, 28, 129, 13);
  insertTextEdit_ = new QLineEdit(formatGroup_);
  Place(insertTextEdit_, 320, 20, 121, 21);
  newlineAfterInsertCheck_ = new QCheckBox(QStringLiteral("插入后自动换行(\\n)"), formatGroup_);
  Place(newlineAfterInsertCheck_, 472, 24, 145, 17);
  // The text of the line-length and insert fields and the newline check box are read only when
  // this button is clicked.
  insertAtLongLinesButton_ = Button(QStringLiteral("执行"), formatGroup_, 638, 16, 75, 25);

  // Taller than the layout's 13 pixels, so that "_" and descenders show.
  openedFileLabel_ = FixedLabel(QString(), this, 8, 128, 361, 17);
  appendBrButton_ = Button(QStringLiteral("每行行尾插入换行标签"), this, 376, 120, 161, 25);
  startCollectionButton_ = Button(QStringLiteral("开始采集"), this, 536, 120, 65, 25);
  insertKeywordsCheck_ = new QCheckBox(QStringLiteral("随机插入关键词"), this);
  Place(insertKeywordsCheck_, 608, 120, 121, 17);

  // Positions here match the layout size; `resizeEvent` later widens and heightens only this
  // control and moves the status row.
  textEdit_ = new QPlainTextEdit(this);
  Place(textEdit_, 8, 160, 729, 345);
  textEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  textEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  textEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont editFont = textEdit_->font();
  editFont.setPixelSize(16);
  textEdit_->setFont(editFont);
  // Created after the text control and tied to it. `SetTextGbk`, `OpenFromFile`, `ReplaceByTool`
  // and `SetText` of the bridge replace the text through it.
  history_ = new TextHistory(textEdit_, this);

  statusLabel_ = FixedLabel(QString(), this, 8, 512, 241, 25);
  QFont statusFont = statusLabel_->font();
  statusFont.setPixelSize(13);
  statusLabel_->setFont(statusFont);

  stopCollectionButton_ = Button(QStringLiteral("停止采集"), this, 656, 512, 75, 25);
  stopCollectionButton_->setObjectName("StopCollectionButton");
  stopCollectionButton_->setEnabled(false);
  // Clicking the progress line opens the run log through `runStatus_`.
  progressLabel_ = new ClickLabel(this);
  Place(progressLabel_, 256, 512, 393, 25);
  progressLabel_->setFixedSize(393, 25);
  progressLabel_->setObjectName("ProgressLabel");
  progressLabel_->setCursor(Qt::PointingHandCursor);
  runStatus_ = new RunStatusView(progressLabel_, this);
  connect(progressLabel_, &ClickLabel::clicked, runStatus_, &RunStatusView::OpenLog);
  progressLabel_->setWordWrap(true);  // a summary too long for one line takes the second
  connect(stopCollectionButton_, &QPushButton::clicked, this, &DocumentWindow::StopCollection);

  // The layout's names, for tests and tools that look controls up.
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {spinButton_, "Button1"}, {copyButton_, "Button2"}, {pasteButton_, "Button3"}, {uploadButton_, "Button4"},
           {saveButton_, "Button5"}, {openButton_, "Button6"}, {collectionSettingsButton_, "Button7"}, {insertAtLongLinesButton_, "Button8"},
           {appendBrButton_, "Button9"}, {startCollectionButton_, "Button10"}, {uploadGroup_, "GroupBox1"},
           {formatGroup_, "GroupBox2"}, {categoryCombo_, "ComboBox1"}, {lineLengthEdit_, "Edit1"}, {insertTextEdit_, "Edit2"},
           {interfaceEdit_, "Edit3"}, {openedFileLabel_, "Label1"}, {lineLengthLabel_, "Label2"}, {insertTextLabel_, "Label3"},
           {interfaceLabel_, "Label4"}, {statusLabel_, "Label5"}, {newlineAfterInsertCheck_, "CheckBox1"},
           {insertKeywordsCheck_, "CheckBox2"}, {textEdit_, "RichEdit1"}})
    w->setObjectName(n);

  // Each button runs its handler on the UI thread through a direct connection to a member slot.
  connect(spinButton_, &QPushButton::clicked, this, &DocumentWindow::Spin);
  connect(copyButton_, &QPushButton::clicked, this, &DocumentWindow::CopyText);
  connect(pasteButton_, &QPushButton::clicked, this, &DocumentWindow::PasteText);
  connect(uploadButton_, &QPushButton::clicked, this, &DocumentWindow::UploadText);
  connect(publishTargetButton_, &QToolButton::clicked, this, &DocumentWindow::ChoosePublishTarget);
  // Run once here so the upload fields and the button match the rules from the start.
  ShowPublishTarget();
  connect(saveButton_, &QPushButton::clicked, this, &DocumentWindow::SaveToFile);
  connect(openButton_, &QPushButton::clicked, this, &DocumentWindow::OpenFromFile);
  connect(collectionSettingsButton_, &QPushButton::clicked, this, &DocumentWindow::OpenCollectionSettings);
  connect(insertAtLongLinesButton_, &QPushButton::clicked, this, &DocumentWindow::InsertAtLongLines);
  connect(appendBrButton_, &QPushButton::clicked, this, &DocumentWindow::AppendBrToLines);
  connect(startCollectionButton_, &QPushButton::clicked, this, &DocumentWindow::StartCollection);
  // Workers read the check box through a mirror instead of a hand-over per word.
  connect(insertKeywordsCheck_, &QCheckBox::toggled, this, [flag = insertKeywordsFlag_](bool on) { flag->store(on); });

  // No item selected, with the placeholder as edit text; unless an item has that very text,
  // `SelectedCategoryItem` returns empty for it.
  categoryCombo_->setCurrentIndex(-1);
  categoryCombo_->setEditText(QStringLiteral("请选择文章分类"));
  // A category the user picks settles what a rule set named.
  connect(categoryCombo_, &QComboBox::activated, this, [this] { missingCategory_.clear(); });
  // Both the category and the address feed `UpdatePostTarget`, on every change of either.
  connect(categoryCombo_, &QComboBox::currentTextChanged, this, &DocumentWindow::UpdatePostTarget);
  connect(interfaceEdit_, &QLineEdit::textChanged, this, &DocumentWindow::UpdatePostTarget);
  UpdateRunControls();  // a folder opened read-only starts no run
}

// Sizes grow from `kDefaultSize`: a window 100 pixels wider and 50 taller gives a text of 829 by
// 395, the status row at 562 and the stop button at 756.
void DocumentWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The top rows keep their places; the text takes the room gained, and the
  // status row stays under it.
  const int dx = width() - kDefaultSize.width(), dy = height() - kDefaultSize.height();
  textEdit_->setGeometry(8, 160, 729 + dx, 345 + dy);
  statusLabel_->move(8, 512 + dy);
  // The label has a fixed size, so it must be given the new width; a move alone would leave it at
  // its old one.
  progressLabel_->setFixedSize(393 + dx, 25);
  progressLabel_->move(256, 512 + dy);
  stopCollectionButton_->move(656 + dx, 512 + dy);
}

DocumentWindow::~DocumentWindow() {
  // Whatever still works for this window stops. Its signals are cut here,
  // while each job is surely alive: a job may end (and go) on its worker
  // at any moment, and must not go while this window lets go of it.
  runProgress_->RequestStop();  // cuts a request under way short at once
  // The run holds its events weakly from here: a null lock means the run has already let go of
  // them.
  if (auto events = runEvents_.lock()) {
    events->StopListening();
    disconnect(events.get(), nullptr, this, nullptr);
  }
  // Each spin job is held weakly; one that has already ended locks to null and is skipped.
  for (const auto& spin : spins_) {
    if (auto job = spin.lock()) {
      job->RequestStop();
      disconnect(job.get(), nullptr, this, nullptr);
    }
  }
  // `upload_` is held strongly, so an upload under way is always reached here.
  if (upload_) {
    upload_->RequestStop();
    disconnect(upload_.get(), nullptr, this, nullptr);
  }
}

// Fills the category list from the database and takes the keyword list when one is read; the
// current list stays otherwise. Read errors are shown, and the combo is still reset and the last
// rule set still applied afterwards.
void DocumentWindow::LoadFromDatabase() {
  // The defaults of the rules are set by CollectionRules itself.
  try {
    DbConnection query(DatabaseFile());
    query.ReadCategoryValues([this](int i, const std::string& value) {
      // Items read "name--value"; `SelectCategory`, `SelectedCategoryName`,
      // `RefreshCategoryValues` and `CategoryValue` all split at the first "--".
      categoryCombo_->addItem(FromGbk(CategoryNameGbk(i) + "--" + value));
    });
    std::string kw;
    if (query.ReadKeywordList(kw)) keywords_ = kw;
  } catch (const DbError& e) {
    Ui().Error(QString::fromStdString(DatabaseProblemText(DatabaseFile(), e.what())));
  } catch (...) {
    ShowCurrentException();
  }
  // Adding the first item to an empty combo selects it, so the placeholder state is set again
  // after filling.
  categoryCombo_->setCurrentIndex(-1);
  categoryCombo_->setEditText(QStringLiteral("请选择文章分类"));
  ApplyLastRuleSet(*this);
}

// The control holds LF line breaks; the jobs get GBK with CR LF.
std::string DocumentWindow::TextGbk() const { return CrLfGbk(textEdit_->toPlainText()); }

void DocumentWindow::SetTextEnabled(bool enabled) { textEdit_->setEnabled(enabled); }

void DocumentWindow::SetTextGbk(const std::string& text) { history_->ReplaceText(LfText(text)); }

// The edit block makes the appended line a single undo step.
void DocumentWindow::AppendLineGbk(const std::string& line) {
  // One undo step per line, never merged with the user's typing.
  QTextCursor cursor(textEdit_->document());
  cursor.beginEditBlock();
  textEdit_->appendPlainText(LfText(line));
  cursor.endEditBlock();
}

// The current index counts only if its item still reads as the typed text; otherwise the typed
// text is looked up exactly. Text matching no item gives an empty string, as does the placeholder.
std::string DocumentWindow::SelectedCategoryItem() const {
  const QString typed = categoryCombo_->currentText();
  int i = categoryCombo_->currentIndex();
  if (i < 0 || categoryCombo_->itemText(i) != typed) i = categoryCombo_->findText(typed, Qt::MatchExactly);
  return i < 0 ? std::string() : ToGbk(categoryCombo_->itemText(i));
}

std::string DocumentWindow::SelectedCategoryName() const {
  const std::string item = SelectedCategoryItem();
  // Without "--", `find` returns npos and the whole item is the name; an empty item stays empty.
  return item.substr(0, item.find("--"));
}

// Selects the first item starting with "name--". A name not in the list is kept in
// `missingCategory_` until the user activates an item; an empty name changes nothing.
void DocumentWindow::SelectCategory(const std::string& name) {
  if (name.empty()) return;
  const QString prefix = FromGbk(name) + QStringLiteral("--");
  for (int i = 0; i < categoryCombo_->count(); ++i) {
    if (categoryCombo_->itemText(i).startsWith(prefix)) {
      categoryCombo_->setCurrentIndex(i);
      missingCategory_.clear();
      return;
    }
  }
  missingCategory_ = name;
}

// Updates the values of items already in the list by their "name--" prefix; no item is added or
// removed. The signal blocker keeps `UpdatePostTarget` from running for every changed item.
void DocumentWindow::RefreshCategoryValues() {
  std::vector<std::string> items;
  if (!ReadCategoryItems(DatabaseFile(), items)) return;
  const QSignalBlocker quiet(categoryCombo_);
  const int selected = categoryCombo_->currentIndex();
  // Only a real selection is restored afterwards; text the user typed over an item is left as
  // typed.
  const bool chosen = selected >= 0 && categoryCombo_->currentText() == categoryCombo_->itemText(selected);
  for (const std::string& item : items) {
    const QString text = FromGbk(item);
    // For text without "--", `indexOf` gives -1, so the prefix is the first character alone.
    const QString prefix = text.left(text.indexOf(QStringLiteral("--")) + 2);
    for (int i = 0; i < categoryCombo_->count(); ++i)
      if (categoryCombo_->itemText(i).startsWith(prefix)) categoryCombo_->setItemText(i, text);
  }
  if (chosen) categoryCombo_->setCurrentIndex(selected);
}

// The address is converted to GBK, as the form post sends it.
std::string DocumentWindow::InterfaceAddress() const { return ToGbk(interfaceEdit_->text()); }

void DocumentWindow::SetInterfaceAddress(const std::string& address) {
  interfaceEdit_->setText(FromGbk(address));
  // The narrow field shows the start of a long address.
  interfaceEdit_->setCursorPosition(0);  // the start of the address says the site
}

// Shows a rule set's own address, category and publish target in the window's controls.
void DocumentWindow::ShowRuleSetFields(const std::string& address, const std::string& categoryName) {
  SetInterfaceAddress(address);
  SelectCategory(categoryName);
  ShowPublishTarget();  // the set's target came with its rules
}

void DocumentWindow::CopyText() { textEdit_->copy(); }

void DocumentWindow::PasteText() { textEdit_->paste(); }

// `open` makes the dialog window-modal, and it deletes itself once closed. However it closes, the
// target display is refreshed; only on accept is the user offered to store the rules.
void DocumentWindow::ChoosePublishTarget() {
  // Window-modal; the rules it edits live as long as this window.
  auto* dialog = new PublishTargetDialog(*rules_, DatabaseFile(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, &DocumentWindow::ShowPublishTarget);
  connect(dialog, &QDialog::accepted, this, [this] { OfferToKeepRules(QStringLiteral("发布目标")); });
  dialog->open();
}

// The tool tip and bold text say which target `UploadText` will use. The read-only field shows the
// host of the WordPress address, or the whole address when `QUrl` finds no host, in place of the
// interface field.
void DocumentWindow::ShowPublishTarget() {
  const bool wordpress = rules_->get(CollectionRules::PublishToWordPress);
  publishTargetButton_->setToolTip(
      wordpress ? QStringLiteral("发布目标: WordPress %1").arg(QString::fromStdString(GbkToUtf8(rules_->get(CollectionRules::WordPressUrl))))
                : QStringLiteral("发布目标: 表单接口"));
  QFont f = publishTargetButton_->font();
  f.setBold(wordpress);
  publishTargetButton_->setFont(f);
  // Where 上传 goes, in the field it would otherwise take its address from.
  const QString site = QString::fromStdString(GbkToUtf8(rules_->get(CollectionRules::WordPressUrl)));
  const QString host = QUrl(site).host();
  wordpressTargetEdit_->setText(QStringLiteral("WP ") + (host.isEmpty() ? site : host));  // the field is narrow
  wordpressTargetEdit_->setCursorPosition(0);
  wordpressTargetEdit_->setToolTip(QStringLiteral("上传到 WordPress 站点 %1\n(接口地址不用; 点“目标”更改)").arg(site));
  wordpressTargetEdit_->setVisible(wordpress);
  interfaceEdit_->setVisible(!wordpress);
}

// Every upload of this window shares the one client. The button stays disabled until
// `ShowUploadEnd`. Until then `upload_` being set makes `UploadText` return at once and defers
// `closeEvent`.
void DocumentWindow::StartUpload(UploadParams params) {
  // The post runs off the UI thread; the windows keep working meanwhile.
  params.client = uploadClient_;
  upload_ = std::make_shared<UploadJob>(std::move(params));
  uploadButton_->setEnabled(false);
  connect(upload_.get(), &UploadJob::finished, this, [this] { ShowUploadEnd(true, QString()); });
  connect(upload_.get(), &UploadJob::failed, this, [this](const QString& cause) { ShowUploadEnd(false, cause); });
  upload_->Start();
}

// The target is read from the job before `upload_` is handed to `ReleaseAfterDelivery`.
void DocumentWindow::ShowUploadEnd(bool ok, const QString& failure) {
  const bool wordpress = upload_ && upload_->ToWordPress();
  ReleaseAfterDelivery(upload_, this);
  uploadButton_->setEnabled(true);
  // A WordPress failure shows the site's own message; a form post failure adds the hint to check
  // the network to the cause.
  if (ok)
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("上传成功"));
  else
    Ui().Standalone(QStringLiteral("提示"), wordpress ? failure : QStringLiteral("请查询网络是否畅通\n") + failure);
  // Deferred by a zero timer, so the window closes after this slot and the job's signal have
  // returned.
  if (closeAfterUpload_) QTimer::singleShot(0, this, [this] { CloseNow(); });
}

// Title and text are taken as UTF-8 straight from the `QString`s; only the category item, held as
// GBK, is converted.
void DocumentWindow::UploadToWordPress() {
  // Title and text keep every character they have: WordPress takes UTF-8.
  const std::string title = Ui().Input(QStringLiteral("请输入标题"), QString(), QString()).toStdString();
  // Each upload to WordPress reads the site from the rules at the moment of the click.
  StartUpload({.toWordPress = true,
               .site = SiteOf(*rules_, DatabaseFile()),
               .title = title,
               .html = TextToParagraphs(textEdit_->toPlainText().toStdString()),
               .category = GbkToUtf8(CategoryName(SelectedCategoryItem()))});
}

// A form post: the category value and a title the user types go into the body with the whole text,
// as GBK.
void DocumentWindow::UploadText() {
  if (upload_) return;
  if (rules_->get(CollectionRules::PublishToWordPress)) return UploadToWordPress();
  // A non-empty `EmptyCategoryText` describes a category problem; the user may still go on or
  // cancel the upload.
  if (const std::string empty = EmptyCategoryText(SelectedCategoryItem());
      !empty.empty() && !Ui().Question(QStringLiteral("上传"), QString::fromStdString(empty) + QStringLiteral("\n仍然上传吗?")))
    return;
  const std::string category = CategoryValue(SelectedCategoryItem());
  const std::string title = ToGbk(Ui().Input(QStringLiteral("请输入标题"), QString(), QString()));
  // On failure the box says the cause and the address.
  StartUpload({.address = InterfaceAddress(), .body = UploadBody(title, TextGbk(), category)});
}

// The flag is cleared so a later upload does not close the window again. Inside an MDI area the
// sub-window frame is closed, not just this widget.
void DocumentWindow::CloseNow() {
  closeAfterUpload_ = false;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
  else close();
}

// An upload under way defers closing: `ShowUploadEnd` closes the window once the result has been
// shown.
void DocumentWindow::closeEvent(QCloseEvent* event) {
  // An upload under way reports to this window: it closes once the result
  // has been shown.
  if (upload_) {
    closeAfterUpload_ = true;
    event->ignore();
    return;
  }
  // Asked first: the window's run or job stops only once it really goes.
  if (!ConfirmClose()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// An unchanged text needs no question. Choosing Save returns the save's own result, so a cancelled
// file dialog keeps the window open as Cancel does.
bool DocumentWindow::ConfirmDiscard() {
  if (!history_->Changed()) return true;
  switch (Ui().AskSave(this, QStringLiteral("是否保存对“%1”的修改?").arg(windowTitle()))) {
    case SaveAnswer::Save:
      return SaveToFile();
    case SaveAnswer::Discard:
      return true;
    case SaveAnswer::Cancel:
      break;
  }
  return false;
}

// The address and category come from the window's controls, so changing either counts as a change
// of the rules.
RuleSet DocumentWindow::RulesAsSet() const {
  RuleSet set = RuleSet::From(*rules_);
  set.interfaceAddress = InterfaceAddress();
  set.category = RulesCategoryName();
  return set;
}

// A set without a name is stored under a name the user gives; a named set is stored under its
// name. An empty result means nothing was stored, and the caller then keeps the window open. On
// success `keptRules_` becomes the stored set, so later comparisons start from it.
bool DocumentWindow::ConfirmRulesKept() {
  const RuleSet now = RulesAsSet();
  if (!keptRules_.Differs(now)) return true;
  const QString name = QString::fromStdString(keptRules_.name);
  const QString text = name.isEmpty()
                           ? QStringLiteral("“%1”的采集规则已修改, 是否保存为规则?").arg(windowTitle())
                           : QStringLiteral("“%1”的采集规则已修改, 是否保存到规则“%2”?").arg(windowTitle(), name);
  switch (Ui().AskSave(this, text)) {
    case SaveAnswer::Save: {
      const std::string saved =
          name.isEmpty() ? AskAndStoreRuleSet(RuleSetStore(place_.folder), windowTitle().toStdString(), now)
                         : (StoreRuleSet(RuleSetStore(place_.folder), keptRules_.name, now) ? keptRules_.name
                                                                                              : std::string());
      if (saved.empty()) return false;
      keptRules_ = {saved, now};
      return true;
    }
    case SaveAnswer::Discard:
      return true;
    case SaveAnswer::Cancel:
      break;
  }
  return false;
}

// Offered only for rules that came from a named set and now differ. A refusal or a failed store
// leaves `keptRules_` as it was, so the next offer asks again.
void DocumentWindow::OfferToKeepRules(const QString& title) {
  const RuleSet now = RulesAsSet();
  if (keptRules_.name.empty() || !keptRules_.Differs(now)) return;
  const QString name = QString::fromStdString(keptRules_.name);
  if (Ui().Question(title, QStringLiteral("规则已修改, 要保存到规则 \"%1\" 吗?").arg(name)) &&
      StoreRuleSet(RuleSetStore(place_.folder), keptRules_.name, now))
    keptRules_.values = now;
}

// Only a run ended by an unreadable number gets a cause here. The status label gets the field's
// caption with the kind of number it should be, and the run log gets the field's rule as well.
// Every outcome updates the run controls.
void DocumentWindow::ShowRunEnd(RunOutcome outcome) {
  // The stage left on screen says "working": the cause takes its place.
  if (outcome == RunOutcome::kBadNumber) {
    const RunNumber* none = UnreadableRunNumber(*rules_);
    const QString cause = none ? QString::fromUtf8(none->caption) + (none->whole ? QStringLiteral("不是整数")
                                                                                  : QStringLiteral("不是数字"))
                               : QStringLiteral("起始值或采集量不是数字");
    const QString shown = cause + QStringLiteral(", 采集已停止");
    statusLabel_->setText(shown);
    runProgress_->Log(ToGbk(shown + (none ? QStringLiteral(": ") + QString::fromStdString(RunNumberRuleZh(*none))
                                          : QString())));
  }
  UpdateRunControls();
}

// Characters without a GBK form are replaced and counted; the file is still written, and the count
// is shown afterwards.
bool DocumentWindow::SaveToFile() {
  // Proposed in the working folder, as every file dialog of the program starts.
  const QString path = Ui().SaveFile(this, DialogStart(place_.folder, windowTitle() + QStringLiteral(".txt")),
                                     QStringLiteral("*.txt (*.txt);;*.html (*.html)"));
  if (path.isEmpty()) return false;
  size_t replaced = 0;
  // `encodeName` gives the path in the local 8-bit file-name encoding.
  if (!SaveTextFile(QFile::encodeName(path).toStdString(), ToGbkCounted(textEdit_->toPlainText(), replaced))) {
    Ui().Standalone(QStringLiteral("文件保存时出错"), QStringLiteral("错误"));
    return false;
  }
  history_->MarkUnchanged();
  if (replaced) Ui().Standalone(QStringLiteral("提示"), ReplacedCharactersMessage(replaced));
  return true;
}

// Does nothing while a replacement is still being built or when the user keeps the unsaved text.
// Loading, decoding and laying out run off the UI thread; the built document is swapped in on the
// UI thread.
void DocumentWindow::OpenFromFile() {
  if (history_->Pending() || !ConfirmDiscard()) return;
  const QString path = Ui().OpenFile(this, DialogStart(place_.folder), QStringLiteral("*.txt (*.txt)"));
  if (!path.isEmpty()) {
    openFileName_ = path;
    // Read, decoded and laid out on a worker: a big file does not stall the window.
    struct Opened {
      bool ok = false;
      size_t replaced = 0;
      std::unique_ptr<QTextDocument> doc;
    };
    // The worker writes only into this shared result; the UI side reads it when the worker is
    // done.
    auto opened = std::make_shared<Opened>();
    const std::string file = QFile::encodeName(path).toStdString();
    history_->RunOffUi(
        [opened, file, look = history_->CurrentLook()] {
          // An unreadable file leaves `ok` false, and the UI side shows the error box.
          auto bytes = LoadTextFile(file);
          if (!bytes) return;
          // The encoding is chosen automatically; characters it could not decode are counted in
          // `replaced`.
          DecodedText decoded = DecodeTextFile(*bytes, FileEncoding::Auto);
          opened->replaced = decoded.replaced;
          opened->doc = TextHistory::Build(decoded.text, look);
          opened->ok = true;
        },
        [this, opened, path] {
          if (!opened->ok) {
            Ui().Standalone(QStringLiteral("文件打开时出错"), QStringLiteral("错误"));
            return;
          }
          history_->Replace(std::move(opened->doc));
          history_->MarkUnchanged();
          // The caption drops the last 4 bytes of the GBK file name, so a name ending in ".txt"
          // loses exactly that ending.
          setWindowTitle(FromGbk(CaptionFromFileName(ToGbk(QFileInfo(path).fileName()))));
          if (opened->replaced)
            Ui().Standalone(QStringLiteral("提示"), ReplacedCharactersMessage(opened->replaced));
        });
  }
  // Runs even after a cancelled dialog, so the label shows the last file chosen.
  openedFileLabel_->setText(openFileName_);
  openedFileLabel_->setToolTip(openFileName_);
}

// The dialog is parented to this window and opened for it.
void DocumentWindow::OpenCollectionSettings() {
  auto* dialog = new CollectionSettingsDialog(this, this);
  dialog->OpenFor(this);
}

// Only a whole number above 0 is accepted. With 10, the insert text goes in front of the 10th byte
// of each line of at least 10 bytes. The values are captured at the click, so later edits of the
// fields do not affect a run already started.
void DocumentWindow::InsertAtLongLines() {
  const auto n = ParseLineLength(ToGbk(lineLengthEdit_->text()));
  if (!n) {
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("请输入大于0的整数"));
    return;
  }
  ReplaceByTool([n = *n, insert = ToGbk(insertTextEdit_->text()), newline = newlineAfterInsertCheck_->isChecked()](
                    const std::string& text) { return InsertAtLineLength(text, n, insert, newline); });
}

void DocumentWindow::AppendBrToLines() {
  // An empty document would gain nothing, so no replacement is started.
  if (textEdit_->document()->isEmpty()) return;
  ReplaceByTool([](const std::string& text) { return AppendBrTags(text); });
}

// One replacement at a time: a pending one makes this return. The text is copied on the UI thread,
// the tool runs on its GBK form off the UI thread, and the built document replaces the text on the
// UI thread; a null result keeps the current text.
void DocumentWindow::ReplaceByTool(std::function<std::string(const std::string&)> tool) {
  if (history_->Pending()) return;
  auto result = std::make_shared<std::unique_ptr<QTextDocument>>();
  history_->RunOffUi(
      [result, tool = std::move(tool), text = textEdit_->toPlainText(), look = history_->CurrentLook()] {
        *result = TextHistory::Build(FromGbk(tool(ToGbk(text))), look);
      },
      [this, result] {
        if (*result) history_->Replace(std::move(*result));
      });
}

}  // namespace moling
