#include "document/ui/DocumentWindow.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QTextCursor>
#include <QTimer>

#include "net/FailureCause.h"
#include "collect/RulePlan.h"
#include "collect/RunProgress.h"
#include "collect/ui/CollectionSettingsDialog.h"
#include "collect/ui/RunStatusView.h"
#include "widgets/ClickLabel.h"
#include "document/ui/ControlText.h"
#include "document/ui/DocumentBridge.h"
#include "document/ui/TextHistory.h"
#include "database/Database.h"
#include "database/DatabaseProblem.h"
#include "document/DocumentPort.h"
#include "net/HttpClient.h"
#include "texttools/TextTools.h"
#include "net/Upload.h"
#include "net/WordPress.h"
#include "collect/ui/PublishTargetDialog.h"
#include "collect/Publishing.h"
#include "runtime/Workers.h"
#include "shell/ui/Application.h"
#include "widgets/Boxes.h"
#include "widgets/Invoker.h"
#include "text/Gbk.h"
#include "text/TextEncoding.h"

namespace moling {

namespace {

void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
}

QLabel* FixedLabel(const QString& text, QWidget* parent, int l, int t, int w, int h) {
  auto* label = new QLabel(text, parent);
  Place(label, l, t, w, h);
  label->setFixedSize(w, h);
  return label;
}

QPushButton* Button(const QString& text, QWidget* parent, int l, int t, int w, int h) {
  auto* b = new QPushButton(text, parent);
  Place(b, l, t, w, h);
  return b;
}

}  // namespace

QString& DocumentWindow::DatabasePath() {
  static QString path = QString::fromLatin1(kDefaultDbPath);
  return path;
}

DocumentWindow::DocumentWindow(QWidget* parent)
    : QWidget(parent),
      rules_(std::make_shared<CollectionRules>()),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      insertKeywordsFlag_(std::make_shared<std::atomic<bool>>(false)),
      uploadClient_(std::make_shared<HttpClient>()),
      runProgress_(std::make_shared<RunProgress>()) {
  setObjectName("DocumentWindow");
  setWindowTitle(QStringLiteral("文档窗口"));
  // The layout's size; larger gives the text (and the progress line) room.
  resize(kDefaultSize);
  setMinimumSize(kDefaultSize.width(), kDefaultSize.height() - 200);
  setAttribute(Qt::WA_DeleteOnClose);

  spinButton = Button(QStringLiteral("伪原创"), this, 8, 16, 57, 25);
  copyButton = Button(QStringLiteral("复制"), this, 64, 16, 49, 25);
  pasteButton = Button(QStringLiteral("粘贴"), this, 112, 16, 49, 25);
  saveButton = Button(QStringLiteral("保存"), this, 160, 16, 49, 25);
  openButton = Button(QStringLiteral("打开"), this, 208, 16, 49, 25);
  collectionSettingsButton = Button(QStringLiteral("采集"), this, 256, 16, 49, 25);

  uploadGroup = new QGroupBox(QStringLiteral("上传:在此 配置采集窗口上传时提交的文章分类和网站接口"), this);
  Place(uploadGroup, 312, 8, 425, 41);
  categoryCombo = new QComboBox(uploadGroup);
  categoryCombo->setEditable(true);
  categoryCombo->setInsertPolicy(QComboBox::NoInsert);
  Place(categoryCombo, 32, 12, 145, 21);
  interfaceLabel = FixedLabel(QStringLiteral("接口"), uploadGroup, 184, 16, 41, 13);
  interfaceEdit = new QLineEdit(uploadGroup);
  Place(interfaceEdit, 224, 12, 105, 21);
  uploadButton = Button(QStringLiteral("上传"), uploadGroup, 336, 8, 75, 25);
  // In the group's free left margin: nothing else moves.
  publishTargetButton = new QToolButton(uploadGroup);
  publishTargetButton->setObjectName("PublishTargetButton");
  publishTargetButton->setText(QStringLiteral("目标"));
  publishTargetButton->setStyleSheet("QToolButton { padding: 0px; }");
  Place(publishTargetButton, 3, 12, 28, 21);
  // The field is narrow: once left, it shows the start of the address.
  connect(interfaceEdit, &QLineEdit::editingFinished, interfaceEdit, [e = interfaceEdit] { e->setCursorPosition(0); });

  formatGroup = new QGroupBox(QStringLiteral("格式"), this);
  Place(formatGroup, 8, 48, 721, 57);
  lineLengthLabel = FixedLabel(QStringLiteral("单行长度大于"), formatGroup, 8, 28, 97, 13);
  lineLengthEdit = new QLineEdit(formatGroup);
  Place(lineLengthEdit, 112, 20, 65, 21);
  insertTextLabel = FixedLabel(QStringLiteral("个字符时,自动插入"), formatGroup, 184, 28, 129, 13);
  insertTextEdit = new QLineEdit(formatGroup);
  Place(insertTextEdit, 320, 20, 121, 21);
  newlineAfterInsertCheck = new QCheckBox(QStringLiteral("插入后自动换行(\\n)"), formatGroup);
  Place(newlineAfterInsertCheck, 472, 24, 145, 17);
  insertAtLongLinesButton = Button(QStringLiteral("执行"), formatGroup, 638, 16, 75, 25);

  // Taller than the layout's 13 pixels, so that "_" and descenders show.
  openedFileLabel = FixedLabel(QString(), this, 8, 128, 361, 17);
  appendBrButton = Button(QStringLiteral("每行行尾插入换行标签"), this, 376, 120, 161, 25);
  startCollectionButton = Button(QStringLiteral("开始采集"), this, 536, 120, 65, 25);
  insertKeywordsCheck = new QCheckBox(QStringLiteral("随机插入关键词"), this);
  Place(insertKeywordsCheck, 608, 120, 121, 17);

  textEdit = new QPlainTextEdit(this);
  Place(textEdit, 8, 160, 729, 345);
  textEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont editFont = textEdit->font();
  editFont.setPixelSize(16);
  textEdit->setFont(editFont);
  history_ = new TextHistory(textEdit, this);

  statusLabel = FixedLabel(QString(), this, 8, 512, 241, 25);
  QFont statusFont = statusLabel->font();
  statusFont.setPixelSize(13);
  statusLabel->setFont(statusFont);

  stopCollectionButton = Button(QStringLiteral("停止采集"), this, 656, 512, 75, 25);
  stopCollectionButton->setObjectName("StopCollectionButton");
  stopCollectionButton->setEnabled(false);
  progressLabel = new ClickLabel(this);
  Place(progressLabel, 256, 512, 393, 25);
  progressLabel->setFixedSize(393, 25);
  progressLabel->setObjectName("ProgressLabel");
  progressLabel->setCursor(Qt::PointingHandCursor);
  runStatus_ = new RunStatusView(progressLabel, this);
  connect(progressLabel, &ClickLabel::clicked, runStatus_, &RunStatusView::OpenLog);
  progressLabel->setWordWrap(true);  // a summary too long for one line takes the second
  connect(stopCollectionButton, &QPushButton::clicked, this, &DocumentWindow::StopCollection);
  auto* runTimer = new QTimer(this);
  connect(runTimer, &QTimer::timeout, this, &DocumentWindow::UpdateRunControls);
  runTimer->start(200);

  // The layout's names, for tests and tools that look controls up.
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {spinButton, "Button1"}, {copyButton, "Button2"}, {pasteButton, "Button3"}, {uploadButton, "Button4"},
           {saveButton, "Button5"}, {openButton, "Button6"}, {collectionSettingsButton, "Button7"}, {insertAtLongLinesButton, "Button8"},
           {appendBrButton, "Button9"}, {startCollectionButton, "Button10"}, {uploadGroup, "GroupBox1"},
           {formatGroup, "GroupBox2"}, {categoryCombo, "ComboBox1"}, {lineLengthEdit, "Edit1"}, {insertTextEdit, "Edit2"},
           {interfaceEdit, "Edit3"}, {openedFileLabel, "Label1"}, {lineLengthLabel, "Label2"}, {insertTextLabel, "Label3"},
           {interfaceLabel, "Label4"}, {statusLabel, "Label5"}, {newlineAfterInsertCheck, "CheckBox1"},
           {insertKeywordsCheck, "CheckBox2"}, {textEdit, "RichEdit1"}})
    w->setObjectName(n);

  connect(spinButton, &QPushButton::clicked, this, &DocumentWindow::Spin);
  connect(copyButton, &QPushButton::clicked, this, &DocumentWindow::CopyText);
  connect(pasteButton, &QPushButton::clicked, this, &DocumentWindow::PasteText);
  connect(uploadButton, &QPushButton::clicked, this, &DocumentWindow::UploadText);
  connect(publishTargetButton, &QToolButton::clicked, this, &DocumentWindow::ChoosePublishTarget);
  ShowPublishTarget();
  connect(saveButton, &QPushButton::clicked, this, &DocumentWindow::SaveToFile);
  connect(openButton, &QPushButton::clicked, this, &DocumentWindow::OpenFromFile);
  connect(collectionSettingsButton, &QPushButton::clicked, this, &DocumentWindow::OpenCollectionSettings);
  connect(insertAtLongLinesButton, &QPushButton::clicked, this, &DocumentWindow::InsertAtLongLines);
  connect(appendBrButton, &QPushButton::clicked, this, &DocumentWindow::AppendBrToLines);
  connect(startCollectionButton, &QPushButton::clicked, this, &DocumentWindow::StartCollection);
  // Workers read the check box through a mirror instead of a hand-over per word.
  connect(insertKeywordsCheck, &QCheckBox::toggled, this, [flag = insertKeywordsFlag_](bool on) { flag->store(on); });

  categoryCombo->setCurrentIndex(-1);
  categoryCombo->setEditText(QStringLiteral("请选择文章分类"));
  // A category the user picks settles what a rule set named.
  connect(categoryCombo, &QComboBox::activated, this, [this] { missingCategory_.clear(); });
}

void DocumentWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The top rows keep their places; the text takes the room gained, and the
  // status row stays under it.
  const int dx = width() - kDefaultSize.width(), dy = height() - kDefaultSize.height();
  textEdit->setGeometry(8, 160, 729 + dx, 345 + dy);
  statusLabel->move(8, 512 + dy);
  progressLabel->setFixedSize(393 + dx, 25);
  progressLabel->move(256, 512 + dy);
  stopCollectionButton->move(656 + dx, 512 + dy);
}

DocumentWindow::~DocumentWindow() {
  alive_->store(false);
  runProgress_->RequestStop();  // cuts a request under way short at once
}

void DocumentWindow::LoadFromDatabase() {
  // The defaults of the rules are set by CollectionRules itself.
  try {
    Query query(DatabasePath().toStdString());
    query.ReadCategoryValues([this](int i, const std::string& value) {
      categoryCombo->addItem(FromGbk(CategoryNameGbk(i) + "--" + value));
    });
    std::string kw;
    if (query.ReadKeywordList(kw)) keywords_ = kw;
  } catch (const DbError& e) {
    Ui().Error(QString::fromStdString(DatabaseProblemText(DatabasePath().toStdString(), e.what())));
  } catch (...) {
    ShowCurrentException();
  }
  categoryCombo->setCurrentIndex(-1);
  categoryCombo->setEditText(QStringLiteral("请选择文章分类"));
  ApplyLastRuleSet(*this);
}

std::shared_ptr<DocumentPort> DocumentWindow::Port() {
  return MakeDocumentBridge(this, keywords_, alive_, insertKeywordsFlag_);
}

std::shared_ptr<CollectionEvents> DocumentWindow::RunEvents() { return MakeRunEvents(this, alive_); }

std::string DocumentWindow::TextGbk() const { return CrLfGbk(textEdit->toPlainText()); }

void DocumentWindow::SetTextGbk(const std::string& text) { history_->ReplaceText(LfText(text)); }

void DocumentWindow::AppendLineGbk(const std::string& line) {
  // One undo step per line, never merged with the user's typing.
  QTextCursor cursor(textEdit->document());
  cursor.beginEditBlock();
  textEdit->appendPlainText(LfText(line));
  cursor.endEditBlock();
}

std::string DocumentWindow::SelectedCategoryItem() const {
  const QString typed = categoryCombo->currentText();
  int i = categoryCombo->currentIndex();
  if (i < 0 || categoryCombo->itemText(i) != typed) i = categoryCombo->findText(typed, Qt::MatchExactly);
  return i < 0 ? std::string() : ToGbk(categoryCombo->itemText(i));
}

std::string DocumentWindow::SelectedCategoryName() const {
  const std::string item = SelectedCategoryItem();
  return item.substr(0, item.find("--"));
}

void DocumentWindow::SelectCategory(const std::string& name) {
  if (name.empty()) return;
  const QString prefix = FromGbk(name) + QStringLiteral("--");
  for (int i = 0; i < categoryCombo->count(); ++i) {
    if (categoryCombo->itemText(i).startsWith(prefix)) {
      categoryCombo->setCurrentIndex(i);
      missingCategory_.clear();
      return;
    }
  }
  missingCategory_ = name;
}

void DocumentWindow::RefreshCategoryValues() {
  std::vector<std::string> items;
  if (!ReadCategoryItems(DatabasePath().toStdString(), items)) return;
  const QSignalBlocker quiet(categoryCombo);
  const int selected = categoryCombo->currentIndex();
  const bool chosen = selected >= 0 && categoryCombo->currentText() == categoryCombo->itemText(selected);
  for (const std::string& item : items) {
    const QString text = FromGbk(item);
    const QString prefix = text.left(text.indexOf(QStringLiteral("--")) + 2);
    for (int i = 0; i < categoryCombo->count(); ++i)
      if (categoryCombo->itemText(i).startsWith(prefix)) categoryCombo->setItemText(i, text);
  }
  if (chosen) categoryCombo->setCurrentIndex(selected);
}

std::string DocumentWindow::InterfaceAddress() const { return ToGbk(interfaceEdit->text()); }

void DocumentWindow::CopyText() { textEdit->copy(); }

void DocumentWindow::PasteText() { textEdit->paste(); }

void DocumentWindow::ChoosePublishTarget() {
  PublishTargetDialog dialog(*rules_, DatabasePath().toStdString(), this);
  dialog.exec();
  ShowPublishTarget();
}

void DocumentWindow::ShowPublishTarget() {
  const bool wordpress = rules_->get(CollectionRules::PublishToWordPress);
  publishTargetButton->setToolTip(
      wordpress ? QStringLiteral("发布目标: WordPress %1").arg(QString::fromStdString(GbkToUtf8(rules_->get(CollectionRules::WordPressUrl))))
                : QStringLiteral("发布目标: 表单接口"));
  QFont f = publishTargetButton->font();
  f.setBold(wordpress);
  publishTargetButton->setFont(f);
}

std::optional<DocumentWindow::UploadResult> DocumentWindow::SendOffUiThread(
    std::function<bool(HttpClient&, std::string&)> request) {
  // The request runs off the UI thread; the windows keep working meanwhile.
  struct State {
    std::atomic<bool> done{false};
    UploadResult result;
  };
  auto state = std::make_shared<State>();
  QPointer<DocumentWindow> self(this);
  QEventLoop loop;
  QPointer<QEventLoop> loopPtr(&loop);
  uploading_ = true;
  uploadButton->setEnabled(false);
  Workers::Instance().Start([state, client = uploadClient_, request = std::move(request), loopPtr] {
    client->SetCancelFlag(&Workers::Instance().Stopping());
    state->result.ok = request(*client, state->result.message);
    state->done = true;
    // Through the hand-over, so the result is visible to the UI thread.
    Invoker::Instance().Call([loopPtr] {
      if (loopPtr) loopPtr->quit();
    });
  });
  loop.exec();  // ends when the request is done, or when the program closes
  if (!self) return std::nullopt;
  uploading_ = false;
  uploadButton->setEnabled(true);
  if (!state->done) return std::nullopt;  // the program is closing
  return state->result;
}

void DocumentWindow::UploadToWordPress() {
  // Title and text keep every character they have: WordPress takes UTF-8.
  const std::string title = Ui().Input(QStringLiteral("请输入标题"), QString(), QString()).toStdString();
  const std::string html = TextToParagraphs(textEdit->toPlainText().toStdString());
  const std::string category = GbkToUtf8(CategoryName(SelectedCategoryItem()));
  const WordPressSite site = SiteOf(*rules_, DatabasePath().toStdString());
  const auto result = SendOffUiThread([site, title, html, category](HttpClient& client, std::string& message) {
    WordPressClient wordpress(client, site);
    WordPressPost post;
    const bool ok = wordpress.Connect() && wordpress.FindCategory(category) && wordpress.Post(title, html, post);
    message = wordpress.message();
    return ok;
  });
  if (!result) return;
  Ui().Standalone(QStringLiteral("提示"), result->ok ? QStringLiteral("上传成功") : QString::fromStdString(result->message));
  if (closeAfterUpload_) QTimer::singleShot(0, this, [this] { CloseNow(); });
}

void DocumentWindow::UploadText() {
  if (uploading_) return;
  if (rules_->get(CollectionRules::PublishToWordPress)) return UploadToWordPress();
  const std::string category = CategoryValue(SelectedCategoryItem());
  const std::string title = ToGbk(Ui().Input(QStringLiteral("请输入标题"), QString(), QString()));
  const std::string body = UploadBody(title, TextGbk(), category);
  const std::string address = InterfaceAddress();
  // On failure the message is the cause and the address (GBK).
  const auto result = SendOffUiThread([address, body](HttpClient& client, std::string& cause) {
    if (SendUpload(client, address, body)) return true;
    cause = FailureCause(client, address);
    return false;
  });
  if (!result) return;
  if (result->ok)
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("上传成功"));
  else
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("请查询网络是否畅通\n") + FromGbk(result->message));
  if (closeAfterUpload_) QTimer::singleShot(0, this, [this] { CloseNow(); });
}

void DocumentWindow::CloseNow() {
  closeAfterUpload_ = false;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
  else close();
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
  // The upload waits in a local event loop inside this window's handler: the
  // window goes only once that has returned.
  if (uploading_) {
    closeAfterUpload_ = true;
    event->ignore();
    return;
  }
  // Asked first: the window's run or job stops only once it really goes.
  if (!ConfirmDiscard()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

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

bool DocumentWindow::SaveToFile() {
  const QString path = Ui().SaveFile(this, windowTitle() + QStringLiteral(".txt"),
                                     QStringLiteral("*.txt (*.txt);;*.html (*.html)"));
  if (path.isEmpty()) return false;
  size_t replaced = 0;
  if (!SaveTextFile(QFile::encodeName(path).toStdString(), ToGbkCounted(textEdit->toPlainText(), replaced))) {
    Ui().Standalone(QStringLiteral("文件保存时出错"), QStringLiteral("错误"));
    return false;
  }
  history_->MarkUnchanged();
  if (replaced) Ui().Standalone(QStringLiteral("提示"), ReplacedCharactersMessage(replaced));
  return true;
}

void DocumentWindow::OpenFromFile() {
  if (history_->Pending() || !ConfirmDiscard()) return;
  const QString path = Ui().OpenFile(this, QDir::currentPath(), QStringLiteral("*.txt (*.txt)"));
  if (!path.isEmpty()) {
    openFileName_ = path;
    // Read, decoded and laid out on a worker: a big file does not stall the window.
    struct Opened {
      bool ok = false;
      size_t replaced = 0;
      std::unique_ptr<QTextDocument> doc;
    };
    auto opened = std::make_shared<Opened>();
    const std::string file = QFile::encodeName(path).toStdString();
    history_->RunOffUi(
        [opened, file, look = history_->CurrentLook()] {
          auto bytes = LoadTextFile(file);
          if (!bytes) return;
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
          setWindowTitle(FromGbk(CaptionFromFileName(ToGbk(QFileInfo(path).fileName()))));
          if (opened->replaced)
            Ui().Standalone(QStringLiteral("提示"), ReplacedCharactersMessage(opened->replaced));
        });
  }
  openedFileLabel->setText(openFileName_);
  openedFileLabel->setToolTip(openFileName_);
}

void DocumentWindow::OpenCollectionSettings() {
  auto* dialog = new CollectionSettingsDialog(this);
  dialog->OpenFor(this);
}

void DocumentWindow::InsertAtLongLines() {
  const auto n = ParseLineLength(ToGbk(lineLengthEdit->text()));
  if (!n) {
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("请输入大于0的整数"));
    return;
  }
  ReplaceByTool([n = *n, insert = ToGbk(insertTextEdit->text()), newline = newlineAfterInsertCheck->isChecked()](
                    const std::string& text) { return InsertAtLineLength(text, n, insert, newline); });
}

void DocumentWindow::AppendBrToLines() {
  if (textEdit->document()->isEmpty()) return;
  ReplaceByTool([](const std::string& text) { return AppendBrTags(text); });
}

void DocumentWindow::ReplaceByTool(std::function<std::string(const std::string&)> tool) {
  if (history_->Pending()) return;
  auto result = std::make_shared<std::unique_ptr<QTextDocument>>();
  history_->RunOffUi(
      [result, tool = std::move(tool), text = textEdit->toPlainText(), look = history_->CurrentLook()] {
        *result = TextHistory::Build(FromGbk(tool(ToGbk(text))), look);
      },
      [this, result] {
        if (*result) history_->Replace(std::move(*result));
      });
}

}  // namespace moling
