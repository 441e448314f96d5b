#pragma once
// The run's progress line of a document window: counts, time and rate while
// it goes, the summary after; the last failure's cause and address on hover;
// a click opens the run's log. Fed from the run's shared RunProgress.
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

namespace moling {

class RunProgress;

class RunStatusView : public QObject {
  Q_OBJECT
 public:
  // label shows the line; owner owns the log window.
  RunStatusView(QLabel* label, QWidget* owner);

  // What progress says now (UI thread; never waits for the run).
  void Show(const RunProgress& progress);
  // "采集日志": the log so far, a window of its own that keeps up.
  void OpenLog();
  QPlainTextEdit* LogWindow() const { return log_; }

 private:
  QLabel* label_;
  QWidget* owner_;
  QPointer<QPlainTextEdit> log_;
  size_t logShown_ = 0;
  const RunProgress* last_ = nullptr;
};

}  // namespace moling
