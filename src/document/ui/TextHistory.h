#pragma once
// Whole-text replacements of a text control (spin, format tools, open): the
// new text is built into a document off the UI thread and swapped in, so a
// big text never stalls the window; each swap is one undo step (Ctrl+Z /
// Ctrl+Y). Also remembers whether the text changed since it was created,
// opened or saved.
#include <QFont>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextOption>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "runtime/Job.h"

class QMenu;

namespace moling {

class TextHistory : public QObject {
  Q_OBJECT
 public:
  // Owns every document it swaps in; parent it to the control's window so it
  // outlives the control.
  TextHistory(QPlainTextEdit* edit, QObject* parent);
  ~TextHistory() override;

  // How the control's documents look, copied onto documents built elsewhere.
  struct Look {
    QFont font;
    QTextOption option;
    qreal margin = 4;
  };
  Look CurrentLook() const;
  // A document holding text, on the calling thread (any), handed over to the
  // UI thread.
  static std::unique_ptr<QTextDocument> Build(const QString& text, const Look& look);

  // Puts doc in place of the control's text as one undo step. UI thread.
  void Replace(std::unique_ptr<QTextDocument> doc);
  // The same for a text at hand (built on the UI thread: small texts).
  void ReplaceText(const QString& text);

  // Runs work on a worker thread, then done on the UI thread (unless this
  // history is gone by then). Dones run in the order their work was given,
  // so the replacement asked for last lands last. The text stays read-only
  // from now until done has run.
  void RunOffUi(std::function<void()> work, std::function<void()> done);
  // A replacement is on its way.
  bool Pending() const { return !waiting_.empty(); }

  void Undo();
  void Redo();
  bool CanUndo() const;
  bool CanRedo() const;

  // The control's right-click menu, its 撤消 and 重做 working on this
  // history (the caller owns it).
  QMenu* ContextMenu();

  // Changed since the last MarkUnchanged (window created, file opened or saved).
  bool Changed() const;
  void MarkUnchanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Waiting;
  // Runs the dones whose turn has come.
  void RunReadyDones();
  void ShowContextMenu(const QPoint& at);
  void Show(QTextDocument* doc);
  void Trim();
  void DropRedo();

  QPointer<QPlainTextEdit> edit_;
  const QObject* editObject_;  // the same control, for comparisons only
  QTextDocument* current_;
  std::deque<QTextDocument*> undo_, redo_;  // children of this object
  QPointer<QTextDocument> clean_;
  std::deque<std::shared_ptr<Waiting>> waiting_;  // work given, oldest first
};

// Work done off the UI thread for a TextHistory: the work in, its end out as
// a signal. It does not stop; a history gone by its end drops the signal.
class TextWork : public QObject, public Job<TextWork> {
  Q_OBJECT
 public:
  explicit TextWork(std::function<void()> work) : work_(std::move(work)) {}
  // On the worker.
  void Run();
  // Set once the work is over, before done: the slot of done reads it first,
  // so that what the work wrote is seen there by an ordering the thread
  // checker sees too (Qt's own queue is invisible to it).
  std::shared_ptr<const std::atomic<bool>> Ended() const { return ended_; }

 signals:
  void done();

 private:
  std::function<void()> work_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace moling
