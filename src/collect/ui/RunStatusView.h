#pragma once
// The run's progress line of a document window: counts, time and rate while
// it goes, the summary after; the last failure's cause and address on hover;
// a click opens the run's log. The counts come with the run's events; only
// the time and the rate move on between them, once a second.
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

#include "collect/RunProgress.h"

class QTimer;

namespace moling {

class RunStatusView : public QObject {
  Q_OBJECT
 public:
  // label shows the line; owner owns the log window.
  RunStatusView(QLabel* label, QWidget* owner);

  // What progress says now: on each of the run's counts events, at its end,
  // and when the window starts one (UI thread; never waits for the run).
  void Show(const RunProgress& progress);
  // "采集日志": the log so far, a window of its own that keeps up.
  void OpenLog();
  QPlainTextEdit* LogWindow() const { return log_; }

 private:
  // The line: the counts as last shown, the time and rate as of now.
  void ShowLine();
  void AppendLog();
  // The log window over the owner, whole on the owner's screen.
  void PlaceOnOwnersScreen();

  QLabel* label_;
  QWidget* owner_;
  QTimer* clock_;  // while a run goes: its time and rate
  QPointer<QPlainTextEdit> log_;
  size_t logShown_ = 0;
  const RunProgress* last_ = nullptr;
  // The counts of the last Show.
  QString countsText_;
  QString cause_;
  RateCounts rateCounts_;
  bool running_ = false;
};

}  // namespace moling
