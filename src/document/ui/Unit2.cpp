/*
 * Builds the fixed-layout document window, wires its buttons to the handlers, and runs the text
 * tools that replace the whole text at once. It converts between the control's LF text and the
 * GBK, CR LF text the jobs use. Workers reach the window only through DocumentBridge objects from
 * Port(). Each bridge hands every control access to the UI thread and shares the window's rules,
 * alive flag and check-box mirror, so a bridge can outlive the window. An upload runs on a worker
 * while a local event loop waits, and closeEvent holds the window open until that loop has
 * returned.
 */
#include "document/ui/Unit2.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QTimer>

#include "collect/ui/Unit4.h"
#include "database/Database.h"
#include "document/DocumentPort.h"
#include "document/HttpClient.h"
#include "document/TextTools.h"
#include "document/Upload.h"
#include "shell/Workers.h"
#include "shell/ui/Application.h"
#include "shell/ui/Boxes.h"
#include "shell/ui/Invoker.h"
#include "text/Gbk.h"

namespace moling {

namespace {

// The control's text (LF between lines) as the jobs see it: GBK, CR LF.
std::string CrLfGbk(QString text) {
  // Line breaks are widened before the GBK conversion, so "a\nb" becomes the GBK bytes of
  // "a\r\nb".
  text.replace(QChar('\n'), QStringLiteral("\r\n"));
  return ToGbk(text);
}

QString LfText(const std::string& gbk) {
  QString s = FromGbk(gbk);
  // Decoding comes first, so the CR LF search runs on characters. Text that already has only LF
  // breaks comes back unchanged, which is why both break styles are accepted.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// Replaces the whole text in one operation; without repaints and undo
// records meanwhile, a 10 MB text goes in about a quarter faster.
void SetWholeText(QPlainTextEdit* edit, const QString& text) {
  // Repaints are switched back on unconditionally afterwards, even if the control had them off
  // before this call.
  edit->setUpdatesEnabled(false);
  edit->document()->setUndoRedoEnabled(false);
  edit->setPlainText(text);
  edit->document()->setUndoRedoEnabled(true);
  edit->setUpdatesEnabled(true);
}

// The window as a worker sees it: every control access is handed over to the
// UI thread; a window that is gone turns every hand-over into WindowGone.
class DocumentBridge : public DocumentPort {
 public:
  // Everything shared is held by shared_ptr, so a bridge stays usable after the window is deleted
  // and then just reports it as gone. The keywords are a copy taken when the bridge is made.
  DocumentBridge(TForm2* form, std::shared_ptr<CollectionRules> rules, std::string keywords,
                 std::shared_ptr<std::atomic<bool>> alive, std::shared_ptr<std::atomic<bool>> checkBox2)
      : form_(form),
        rules_(std::move(rules)),
        keywords_(std::move(keywords)),
        alive_(std::move(alive)),
        checkBox2_(std::move(checkBox2)) {}

  std::string Text() override {
    // Only the read runs on the UI thread; the conversion runs here.
    QString text;
    // Going through OnUi means a closed window throws WindowGone here instead of returning an
    // empty text.
    OnUi([&](TForm2* f) { text = f->RichEdit1->toPlainText(); });
    return CrLfGbk(std::move(text));
  }
  void SetText(const std::string& text) override {
    // Convert on the worker: only the final set runs on the UI thread.
    const QString s = LfText(text);
    OnUi([&](TForm2* f) { SetWholeText(f->RichEdit1, s); });
  }
  void SetTextEnabled(bool enabled) override {
    OnUi([&](TForm2* f) { f->RichEdit1->setEnabled(enabled); });
  }
  void AppendLine(const std::string& line) override {
    OnUi([&](TForm2* f) { f->AppendLineGbk(line); });
  }
  void SetStatus(const std::string& status) override {
    OnUi([&](TForm2* f) { f->Label5->setText(FromGbk(status)); });
  }
  std::string SelectedCategoryItem() override {
    std::string out;
    OnUi([&](TForm2* f) { out = f->SelectedCategoryItem(); });
    return out;
  }
  std::string InterfaceAddress() override {
    std::string out;
    OnUi([&](TForm2* f) { out = f->InterfaceAddress(); });
    return out;
  }
  void ShowMessage(const std::string& title, const std::string& text) override {
    OnUi([&](TForm2*) { Ui().Standalone(FromGbk(title), FromGbk(text)); });
  }
  bool InsertKeywordsChecked() const override { return checkBox2_->load(); }
  std::string Keywords() const override { return keywords_; }
  CollectionRules& Rules() override { return *rules_; }
  // A window that still exists also counts as gone once the workers are told to stop, so jobs end
  // when the program closes.
  bool Alive() const override { return alive_->load() && !Workers::Instance().Stopping().load(); }

 private:
  template <class F>
  void OnUi(F&& op) {
    // The check runs twice. Here on the worker it skips a hand-over to a window already gone.
    // Inside, on the UI thread, it catches a window closed while the call was queued: form_ is
    // null after deletion, and alive_ is cleared at the start of the destructor.
    if (!Alive()) throw WindowGone();
    Invoker::Instance().Call([&] {
      TForm2* f = form_.data();
      if (!f || !alive_->load()) throw WindowGone();
      op(f);
    });
  }

  // This QPointer turns null when the form is deleted. It is read only inside the UI-thread
  // hand-over.
  QPointer<TForm2> form_;
  std::shared_ptr<CollectionRules> rules_;
  const std::string keywords_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> checkBox2_;
};

void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
}

QLabel* FixedLabel(const QString& text, QWidget* parent, int l, int t, int w, int h) {
  auto* label = new QLabel(text, parent);
  Place(label, l, t, w, h);
  // A fixed size keeps a long text such as a path or a status from resizing the label.
  label->setFixedSize(w, h);
  return label;
}

QPushButton* Button(const QString& text, QWidget* parent, int l, int t, int w, int h) {
  auto* b = new QPushButton(text, parent);
  Place(b, l, t, w, h);
  return b;
}

}  // namespace

QString& TForm2::DatabasePath() {
  // A function-local static: one path shared by every window. It is returned by reference so a
  // caller can change it for all windows and jobs.
  static QString path = QString::fromLatin1(kDefaultDbPath);
  return path;
}

TForm2::TForm2(QWidget* parent)
    : QWidget(parent),
      rules_(std::make_shared<CollectionRules>()),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      checkBox2_(std::make_shared<std::atomic<bool>>(false)),
      IdHTTP1(std::make_shared<HttpClient>()) {
  setObjectName("TForm2");
  setWindowTitle(QStringLiteral("文档窗口"));
  setFixedSize(746, 542);
  // Closing deletes the window, which runs the destructor and marks every bridge as gone.
  setAttribute(Qt::WA_DeleteOnClose);

  Button1 = Button(QStringLiteral("伪原创"), this, 8, 16, 57, 25);
  Button2 = Button(QStringLiteral("复制"), this, 64, 16, 49, 25);
  Button3 = Button(QStringLiteral("粘贴"), this, 112, 16, 49, 25);
  Button5 = Button(QStringLiteral("保存"), this, 160, 16, 49, 25);
  Button6 = Button(QStringLiteral("打开"), this, 208, 16, 49, 25);
  Button7 = Button(QStringLiteral("采集"), this, 256, 16, 49, 25);

  GroupBox1 = new QGroupBox(QStringLiteral("上传:在此 配置采集窗口上传时提交的文章分类和网站接口"), this);
  Place(GroupBox1, 312, 8, 425, 41);
  ComboBox1 = new QComboBox(GroupBox1);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  Place(ComboBox1, 32, 12, 145, 21);
  Label4 = FixedLabel(QStringLiteral("接口"), GroupBox1, 184, 16, 41, 13);
  Edit3 = new QLineEdit(GroupBox1);
  Place(Edit3, 224, 12, 105, 21);
  Button4 = Button(QStringLiteral("上传"), GroupBox1, 336, 8, 75, 25);

  GroupBox2 = new QGroupBox(QStringLiteral("格式"), this);
  Place(GroupBox2, 8, 48, 721, 57);
  Label2 = FixedLabel(QStringLiteral("单行长度大于"), GroupBox2, 8, 28, 97, 13);
  Edit1 = new QLineEdit(GroupBox2);
  Place(Edit1, 112, 20, 65, 21);
  Label3 = FixedLabel(QStringLiteral("个字符时,自动插入"), GroupBox2, 184, 28, 129, 13);
  Edit2 = new QLineEdit(GroupBox2);
  Place(Edit2, 320, 20, 121, 21);
  CheckBox1 = new QCheckBox(QStringLiteral("插入后自动换行(\\n)"), GroupBox2);
  Place(CheckBox1, 472, 24, 145, 17);
  Button8 = Button(QStringLiteral("执行"), GroupBox2, 638, 16, 75, 25);

  Label1 = FixedLabel(QString(), this, 8, 128, 361, 13);
  Button9 = Button(QStringLiteral("每行行尾插入换行标签"), this, 376, 120, 161, 25);
  Button10 = Button(QStringLiteral("开始采集"), this, 536, 120, 65, 25);
  CheckBox2 = new QCheckBox(QStringLiteral("随机插入关键词"), this);
  Place(CheckBox2, 608, 120, 121, 17);

  RichEdit1 = new QPlainTextEdit(this);
  Place(RichEdit1, 8, 160, 729, 345);
  RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont editFont = RichEdit1->font();
  editFont.setPixelSize(16);
  RichEdit1->setFont(editFont);

  Label5 = FixedLabel(QString(), this, 8, 512, 241, 25);
  QFont statusFont = Label5->font();
  statusFont.setPixelSize(13);
  Label5->setFont(statusFont);

  // Keep the objects' names for tests and tools that look controls up.
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {Button1, "Button1"}, {Button2, "Button2"}, {Button3, "Button3"}, {Button4, "Button4"},
           {Button5, "Button5"}, {Button6, "Button6"}, {Button7, "Button7"}, {Button8, "Button8"},
           {Button9, "Button9"}, {Button10, "Button10"}, {GroupBox1, "GroupBox1"},
           {GroupBox2, "GroupBox2"}, {ComboBox1, "ComboBox1"}, {Edit1, "Edit1"}, {Edit2, "Edit2"},
           {Edit3, "Edit3"}, {Label1, "Label1"}, {Label2, "Label2"}, {Label3, "Label3"},
           {Label4, "Label4"}, {Label5, "Label5"}, {CheckBox1, "CheckBox1"},
           {CheckBox2, "CheckBox2"}, {RichEdit1, "RichEdit1"}})
    w->setObjectName(n);

  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm2::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TForm2::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TForm2::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TForm2::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm2::Button9Click);
  connect(Button10, &QPushButton::clicked, this, &TForm2::Button10Click);
  // Workers read the check box through a mirror instead of a hand-over per word.
  connect(CheckBox2, &QCheckBox::toggled, this, [flag = checkBox2_](bool on) { flag->store(on); });

  // With no item selected, the edit text acts as a prompt; SelectedCategoryItem returns empty
  // unless an item has exactly that text.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QStringLiteral("请选择文章分类"));
}

// Cleared first, before any control is destroyed, so bridges on workers stop handing calls over.
TForm2::~TForm2() { alive_->store(false); }

void TForm2::FormCreate() {
  // The defaults of the rules are set by CollectionRules itself.
  try {
    // A database failure is reported and the window goes on with an empty list and its old
    // keywords.
    Query ADOQuery1(DatabasePath().toStdString());
    ADOQuery1.ReadCategoryValues([this](int i, const std::string& value) {
      ComboBox1->addItem(FromGbk(CategoryNameGbk(i) + "--" + value));
    });
    std::string kw;
    // Keywords change only when the read succeeds. Ports made earlier keep the copy they took.
    if (ADOQuery1.ReadKeywordList(kw)) keywords_ = kw;
  } catch (...) {
    ShowCurrentException();
  }
  // Reset again because adding to an empty combo box selects its first item.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QStringLiteral("请选择文章分类"));
}

std::shared_ptr<DocumentPort> TForm2::Port() {
  // A new bridge on each call, carrying the keywords as they are now.
  return std::make_shared<DocumentBridge>(this, rules_, keywords_, alive_, checkBox2_);
}

std::string TForm2::TextGbk() const { return CrLfGbk(RichEdit1->toPlainText()); }

void TForm2::SetTextGbk(const std::string& text) { SetWholeText(RichEdit1, LfText(text)); }

void TForm2::AppendLineGbk(const std::string& line) { RichEdit1->appendPlainText(LfText(line)); }

std::string TForm2::SelectedCategoryItem() const {
  const QString typed = ComboBox1->currentText();
  int i = ComboBox1->currentIndex();
  // The box is editable, so the shown text may differ from the current item. An exact search
  // decides: a typed full item text is found, while a partial one gives an empty result.
  if (i < 0 || ComboBox1->itemText(i) != typed) i = ComboBox1->findText(typed, Qt::MatchExactly);
  return i < 0 ? std::string() : ToGbk(ComboBox1->itemText(i));
}

std::string TForm2::InterfaceAddress() const { return ToGbk(Edit3->text()); }

void TForm2::Button1Click() { StartSpin(); }

void TForm2::Button2Click() { RichEdit1->copy(); }

void TForm2::Button3Click() { RichEdit1->paste(); }

void TForm2::Button4Click() {
  // Guards against re-entry: the local event loop below still dispatches clicks to this button.
  if (uploading_) return;
  const std::string category = CategoryValue(SelectedCategoryItem());
  const std::string title = ToGbk(Ui().Input(QStringLiteral("请输入标题"), QString(), QString()));
  const std::string body = UploadBody(title, TextGbk(), category);
  const std::string address = InterfaceAddress();

  // The request runs off the UI thread; the windows keep working meanwhile.
  struct State {
    std::atomic<bool> done{false};
    bool ok = false;
  };
  auto state = std::make_shared<State>();
  QPointer<TForm2> self(this);
  // The nested loop keeps every window responsive while this handler waits for the worker.
  QEventLoop loop;
  QPointer<QEventLoop> loopPtr(&loop);
  uploading_ = true;
  Button4->setEnabled(false);
  Workers::Instance().Start([state, client = IdHTTP1, address, body, loopPtr] {
    // Lets the request give up when the workers are told to stop.
    client->SetCancelFlag(&Workers::Instance().Stopping());
    state->ok = SendUpload(*client, address, body);
    // Set before the quit is handed over. If the loop ends for another reason, such as the program
    // closing, this is still false and no result is shown.
    state->done = true;
    // Through the hand-over, so the result is visible to the UI thread.
    Invoker::Instance().Call([loopPtr] {
      if (loopPtr) loopPtr->quit();
    });
  });
  loop.exec();  // ends when the request is done, or when the program closes
  // The window may have been deleted while the loop ran; self is null then and no member may be
  // touched.
  if (!self) return;
  uploading_ = false;
  Button4->setEnabled(true);
  if (!state->done) return;  // the program is closing
  if (state->ok)
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("上传成功"));
  else
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("请查询网络是否畅通"));
  // Deferred with a zero-delay timer, so the close happens after this handler, with its local
  // loop, has returned.
  if (closeAfterUpload_) QTimer::singleShot(0, this, [this] { CloseNow(); });
}

void TForm2::CloseNow() {
  closeAfterUpload_ = false;
  // Inside an MDI area, the frame around the window must be closed, not only the widget.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
  else close();
}

void TForm2::closeEvent(QCloseEvent* event) {
  // The upload waits in a local event loop inside this window's handler: the
  // window goes only once that has returned.
  if (uploading_) {
    // The close is remembered and carried out by the upload handler once its loop returns.
    closeAfterUpload_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm2::Button5Click() {
  const QString path = Ui().SaveFile(this, windowTitle() + QStringLiteral(".txt"),
                                     QStringLiteral("*.txt (*.txt);;*.html (*.html)"));
  if (path.isEmpty()) return;
  // The text is saved with the control's LF breaks. The path goes through the platform's file-name
  // encoding.
  if (!SaveTextFile(QFile::encodeName(path).toStdString(), ToGbk(RichEdit1->toPlainText())))
    Ui().Standalone(QStringLiteral("文件保存时出错"), QStringLiteral("错误"));
}

void TForm2::Button6Click() {
  const QString path = Ui().OpenFile(this, QDir::currentPath(), QStringLiteral("*.txt (*.txt)"));
  if (!path.isEmpty()) {
    // The path is kept even when loading fails. Label1 is refreshed after a cancelled dialog too
    // and then shows the previous path.
    openFileName_ = path;
    auto text = LoadTextFile(QFile::encodeName(path).toStdString());
    if (!text) {
      Ui().Standalone(QStringLiteral("文件打开时出错"), QStringLiteral("错误"));
    } else {
      SetWholeText(RichEdit1, FromGbk(*text));
      // The caption is derived from the bare file name, passed to CaptionFromFileName as GBK.
      setWindowTitle(FromGbk(CaptionFromFileName(ToGbk(QFileInfo(path).fileName()))));
    }
  }
  Label1->setText(openFileName_);
}

void TForm2::Button7Click() {
  // The collection dialog is parented to this window, so it is deleted along with it.
  auto* dialog = new TForm4(this);
  dialog->OpenFor(this);
}

void TForm2::Button8Click() {
  // An empty result means Edit1 does not hold a valid length; the text is left untouched then.
  const auto n = ParseLineLength(ToGbk(Edit1->text()));
  if (!n) {
    Ui().Standalone(QStringLiteral("提示"), QStringLiteral("请输入大于0的整数"));
    return;
  }
  const std::string text = ToGbk(RichEdit1->toPlainText());
  SetWholeText(RichEdit1,
               FromGbk(InsertAtLineLength(text, *n, ToGbk(Edit2->text()), CheckBox1->isChecked())));
}

void TForm2::Button9Click() {
  const std::string text = ToGbk(RichEdit1->toPlainText());
  // An empty text stays as it is, with no tags added.
  if (text.empty()) return;
  SetWholeText(RichEdit1, FromGbk(AppendBrTags(text)));
}

void TForm2::Button10Click() { StartCollection(); }

}  // namespace moling
