#include "document/ui/TextHistory.h"

#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QThread>


namespace moling {

namespace {
// Older texts kept for undo: a count and a size in characters (a document
// of 10 MB of GBK, 6.5 M characters, takes about 45 MB).
constexpr size_t kMaxSteps = 20;
constexpr qsizetype kMaxKeptChars = 24 << 20;
}  // namespace

struct TextHistory::Waiting {
  std::function<void()> done;
  bool ready = false;
  std::weak_ptr<TextWork> job;
};

TextHistory::TextHistory(QPlainTextEdit* edit, QObject* parent)
    : QObject(parent), edit_(edit), editObject_(edit), current_(edit->document()) {
  // The control deletes a document it owns when another is set: take it over.
  current_->setParent(this);
  clean_ = current_;
  edit->installEventFilter(this);
  edit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(edit, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { if (edit_) ShowContextMenu(edit_->viewport()->mapToGlobal(pos)); });
  connect(current_, &QTextDocument::undoCommandAdded, this, &TextHistory::DropRedo);
}

TextHistory::~TextHistory() {
  // Work still under way ends without this history (see ~DocumentWindow).
  for (const auto& w : waiting_)
    if (auto job = w->job.lock()) disconnect(job.get(), nullptr, this, nullptr);
  // The control may outlive this object (it is deleted with its window, in
  // any order): give it a document of its own again.
  if (edit_) {
    auto* own = new QTextDocument(edit_);
    own->setDocumentLayout(new QPlainTextDocumentLayout(own));
    edit_->setDocument(own);
  }
}

TextHistory::Look TextHistory::CurrentLook() const {
  return {current_->defaultFont(), current_->defaultTextOption(), current_->documentMargin()};
}

std::unique_ptr<QTextDocument> TextHistory::Build(const QString& text, const Look& look) {
  auto doc = std::make_unique<QTextDocument>();
  doc->setUndoRedoEnabled(false);
  doc->setDefaultFont(look.font);
  doc->setDefaultTextOption(look.option);
  doc->setDocumentMargin(look.margin);
  doc->setPlainText(text);
  // Font engines belong to the thread that made them: off the UI thread the
  // layout goes on only when it just counts lines (two blocks or more); a
  // single block gets it, and its measuring, on the UI thread.
  if (doc->blockCount() > 1 || QThread::currentThread() == QCoreApplication::instance()->thread()) {
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    // The control asks every block for its line layout when the document is
    // set; made here, they cost the UI thread nothing then.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) b.layout();
  }
  doc->setUndoRedoEnabled(true);
  doc->setModified(false);
  if (QCoreApplication::instance()) doc->moveToThread(QCoreApplication::instance()->thread());
  return doc;
}

void TextHistory::Replace(std::unique_ptr<QTextDocument> doc) {
  QTextDocument* next = doc.release();
  next->setParent(this);
  if (!next->findChild<QPlainTextDocumentLayout*>(QString(), Qt::FindDirectChildrenOnly))
    next->setDocumentLayout(new QPlainTextDocumentLayout(next));
  undo_.push_back(current_);
  DropRedo();
  connect(next, &QTextDocument::undoCommandAdded, this, &TextHistory::DropRedo);
  Show(next);
  Trim();
}

void TextHistory::ReplaceText(const QString& text) { Replace(Build(text, CurrentLook())); }

void TextHistory::Show(QTextDocument* doc) {
  current_ = doc;
  if (edit_) {
    // The view stays where the user was reading, and so does the caret.
    const int top = edit_->verticalScrollBar()->value(), left = edit_->horizontalScrollBar()->value();
    const int caret = edit_->textCursor().position();
    const bool updates = edit_->updatesEnabled();
    edit_->setUpdatesEnabled(false);
    edit_->setDocument(doc);
    QTextCursor cursor(doc);
    cursor.setPosition(std::min(caret, doc->characterCount() - 1));
    edit_->setTextCursor(cursor);
    edit_->verticalScrollBar()->setValue(top);
    edit_->horizontalScrollBar()->setValue(left);
    edit_->setUpdatesEnabled(updates);
  }
}

void TextHistory::DropRedo() {
  // Typing after an undo makes the texts undone unreachable.
  for (QTextDocument* d : redo_) delete d;
  redo_.clear();
}

void TextHistory::Trim() {
  qsizetype kept = 0;
  for (QTextDocument* d : undo_) kept += d->characterCount();
  while (!undo_.empty() && (undo_.size() > kMaxSteps || kept > kMaxKeptChars)) {
    kept -= undo_.front()->characterCount();
    delete undo_.front();
    undo_.pop_front();
  }
}

bool TextHistory::CanUndo() const { return current_->isUndoAvailable() || !undo_.empty(); }
bool TextHistory::CanRedo() const { return current_->isRedoAvailable() || !redo_.empty(); }

void TextHistory::Undo() {
  if (Pending()) return;
  if (current_->isUndoAvailable()) {
    current_->undo();
  } else if (!undo_.empty()) {
    redo_.push_back(current_);
    QTextDocument* prev = undo_.back();
    undo_.pop_back();
    Show(prev);
  }
}

void TextHistory::Redo() {
  if (Pending()) return;
  if (current_->isRedoAvailable()) {
    current_->redo();
  } else if (!redo_.empty()) {
    undo_.push_back(current_);
    QTextDocument* next = redo_.back();
    redo_.pop_back();
    Show(next);
  }
}

bool TextHistory::Changed() const { return current_ != clean_.data() || current_->isModified(); }

void TextHistory::MarkUnchanged() {
  clean_ = current_;
  current_->setModified(false);
}

void TextHistory::RunOffUi(std::function<void()> work, std::function<void()> done) {
  if (waiting_.empty() && edit_) edit_->setReadOnly(true);
  auto waiting = std::make_shared<Waiting>();
  waiting->done = std::move(done);
  waiting_.push_back(waiting);
  auto job = std::make_shared<TextWork>(std::move(work));
  waiting->job = job;
  connect(job.get(), &TextWork::done, this, [this, waiting, ended = job->Ended()] {
    (void)ended->load(std::memory_order_acquire);
    waiting->ready = true;
    RunReadyDones();
  });
  job->Start();
}

void TextHistory::RunReadyDones() {
  while (!waiting_.empty() && waiting_.front()->ready) {
    // Taken out first: what done holds goes here, on the UI thread.
    std::function<void()> done = std::move(waiting_.front()->done);
    waiting_.pop_front();
    if (waiting_.empty() && edit_) edit_->setReadOnly(false);
    done();
  }
}

void TextWork::Run() {
  try {
    work_();  // reports its own failures through what done reads
  } catch (...) {
  }
  // What work holds goes now, on the worker; done then takes what it made
  // on the UI thread.
  work_ = nullptr;
  ended_->store(true, std::memory_order_release);
  emit done();
}

bool TextHistory::eventFilter(QObject* watched, QEvent* event) {
  // Compared as a plain object: events also arrive while the control is being
  // destroyed, when reading edit_ would cast a half-destroyed object.
  if (watched == editObject_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool undo = key->matches(QKeySequence::Undo);
    // Ctrl+Y as on the systems the users come from, beside the desktop's own.
    const bool redo = key->matches(QKeySequence::Redo) ||
                      (key->key() == Qt::Key_Y && key->modifiers() == Qt::ControlModifier);
    if (undo || redo) {
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // the control takes the keys, not a menu shortcut
        return true;
      }
      if (!edit_->isReadOnly() && edit_->isEnabled()) undo ? Undo() : Redo();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

QMenu* TextHistory::ContextMenu() {
  // The control's own menu, with 撤消 and 重做 going through this history:
  // the control alone knows only the edits since the last replacement.
  QMenu* menu = edit_->createStandardContextMenu();
  const bool editable = !edit_->isReadOnly() && edit_->isEnabled();
  for (QAction* a : menu->actions()) {
    const bool undo = a->objectName() == QLatin1String("edit-undo");
    if (!undo && a->objectName() != QLatin1String("edit-redo")) continue;
    a->disconnect();
    a->setEnabled(editable && (undo ? CanUndo() : CanRedo()));
    if (!undo) a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    connect(a, &QAction::triggered, this, undo ? &TextHistory::Undo : &TextHistory::Redo);
  }
  return menu;
}

void TextHistory::ShowContextMenu(const QPoint& at) {
  QMenu* menu = ContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(at);
}

}  // namespace moling
