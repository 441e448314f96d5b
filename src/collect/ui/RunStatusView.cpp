#include "collect/ui/RunStatusView.h"

#include "collect/RunProgress.h"
#include "text/Gbk.h"

namespace moling {

RunStatusView::RunStatusView(QLabel* label, QWidget* owner) : QObject(owner), label_(label), owner_(owner) {}

void RunStatusView::Show(const RunProgress& progress) {
  last_ = &progress;
  QString text = FromGbk(progress.Text());
  if (progress.Running()) {
    const std::string rate = RateLine(progress);
    if (!rate.empty()) text += QStringLiteral("  ") + QString::fromStdString(rate);
  }
  if (label_->text() != text) label_->setText(text);
  QString tip = text;
  const std::string cause = progress.LastCause();
  if (!cause.empty()) tip += QStringLiteral("\n最近一次失败: ") + FromGbk(cause);
  if (!text.isEmpty()) tip += QStringLiteral("\n点击查看采集日志");
  if (label_->toolTip() != tip) label_->setToolTip(tip);
  if (log_ && log_->isVisible()) {
    size_t total = 0;
    auto lines = progress.LogSince(logShown_, &total);
    if (total < logShown_) {  // a new run has begun
      log_->clear();
      lines = progress.LogSince(0, &total);
    }
    for (const auto& line : lines) log_->appendPlainText(FromGbk(line));
    logShown_ = total;
  }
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
  log_->clear();
  logShown_ = 0;
  log_->show();
  log_->raise();
  log_->activateWindow();
  if (last_) Show(*last_);
}

}  // namespace moling
