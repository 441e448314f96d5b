/*
 * Keeps a document window's status label, and an optional log window, in step with a RunProgress.
 * Show copies the counts text, the last cause and the rate counts, then draws the line and starts
 * or stops a one-second timer. The timer only redraws the line, so the time and rate move on
 * between events while the counts stay as last shown. The log window appends only the lines past
 * logShown_, and OpenLog resets that count so the whole log is shown again.
 */
#include "collect/ui/RunStatusView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "text/Gbk.h"

namespace moling {

RunStatusView::RunStatusView(QLabel* label, QWidget* owner) : QObject(owner), label_(label), owner_(owner) {
  // Parented to this object, so the timer goes when the view does.
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this, &RunStatusView::ShowLine);
}

void RunStatusView::Show(const RunProgress& progress) {
  // Kept for the timer's ticks and for log reads, which dereference it later, so progress must
  // stay alive while this view uses it.
  last_ = &progress;
  countsText_ = FromGbk(progress.Text());
  cause_ = FromGbk(progress.LastCause());
  rateCounts_ = RateCountsOf(progress);
  running_ = progress.Running();
  ShowLine();
  // Starting only when inactive keeps a burst of events from restarting the one-second interval
  // each time.
  if (running_ && !clock_->isActive()) clock_->start();
  if (!running_) clock_->stop();
  AppendLog();
}

void RunStatusView::ShowLine() {
  QString text = countsText_;
  if (running_) {
    const std::string rate = RateLine(rateCounts_, last_->Elapsed());
    // An empty rate adds nothing, and the line is then the counts alone.
    if (!rate.empty()) text += QStringLiteral("  ") + QString::fromStdString(rate);
  }
  // Setting the text only on a change keeps the once-a-second tick from resetting an unchanged
  // label.
  if (label_->text() != text) label_->setText(text);
  QString tip = text;
  if (!cause_.isEmpty()) tip += QStringLiteral("\n最近一次失败: ") + cause_;
  if (!text.isEmpty()) tip += QStringLiteral("\n点击查看采集日志");
  if (label_->toolTip() != tip) label_->setToolTip(tip);
}

void RunStatusView::AppendLog() {
  if (!last_ || !log_ || !log_->isVisible()) return;
  size_t total = 0;
  auto lines = last_->LogSince(logShown_, &total);
  // The log holds fewer lines than were already shown. That is taken to mean a new run, so the
  // window is emptied and refilled from the start.
  if (total < logShown_) {  // a new run has begun
    log_->clear();
    lines = last_->LogSince(0, &total);
  }
  for (const auto& line : lines) log_->appendPlainText(FromGbk(line));
  logShown_ = total;
}

void RunStatusView::OpenLog() {
  if (!log_) {
    log_ = new QPlainTextEdit(owner_);
    log_->setObjectName("RunLog");
    log_->setWindowFlags(Qt::Window);
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->resize(640, 360);
    log_->setPlaceholderText(QStringLiteral("开始采集后, 每个列表页和每次失败的原因与地址都记在这里"));
  }
  log_->setWindowTitle(QStringLiteral("采集日志 - ") + owner_->windowTitle());
  // Clearing here and resetting logShown_ to zero makes AppendLog below refill the window with the
  // whole log.
  log_->clear();
  logShown_ = 0;
  // Placed only when hidden, so a log window that is already open stays where the user put it.
  if (!log_->isVisible()) PlaceOnOwnersScreen();
  log_->show();
  log_->raise();
  log_->activateWindow();
  AppendLog();
}

void RunStatusView::PlaceOnOwnersScreen() {
  // Over the document, on the screen that holds it, whole: the frame's own
  // placement may put a new window partly off the screen.
  const QPoint centre = owner_->mapToGlobal(owner_->rect().center());
  const QScreen* screen = QGuiApplication::screenAt(centre);
  if (!screen) screen = owner_->screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // Room for the window manager's frame around it.
  constexpr int kFrame = 40;
  // The size is capped to the room less the frame. Example: a 640x360 log in a 1280x700 room keeps
  // its size; in a 600x400 room it becomes 560x360.
  const QSize size = log_->size().boundedTo(room.size() - QSize(kFrame, kFrame));
  QPoint at = centre - QPoint(size.width() / 2, size.height() / 2);
  // Holds the left edge at or right of the room's left side, and far enough left that the window
  // plus kFrame still fits.
  at.setX(std::clamp(at.x(), room.left(), room.right() - size.width() - kFrame));
  at.setY(std::clamp(at.y(), room.top(), room.bottom() - size.height() - kFrame));
  log_->resize(size);
  log_->move(at);
}

}  // namespace moling
