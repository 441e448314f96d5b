#include "collect/ui/RuleTestPanel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "widgets/UiSettings.h"

namespace moling {

namespace {

bool BothSet(const std::string& start, const std::string& end) { return !start.empty() && !end.empty(); }

}  // namespace

RuleTestPanel::RuleTestPanel(QWidget* dialog, std::filesystem::path workFolder, std::function<RuleTestParams()> typed)
    : QObject(dialog), dialog_(dialog), workFolder_(std::move(workFolder)), typed_(std::move(typed)) {
  testButton_ = new QPushButton(QStringLiteral("测试规则"), dialog);
  testButton_->setGeometry(320, 348, 69, 25);
  testButton_->setAutoDefault(false);
  testButton_->setObjectName("TestRulesButton");
  testButton_->setToolTip(QString::fromUtf8("取一次列表页和第一篇文章, 报告标志是否找到, 并说明一次采集会取几页, 几篇."));
  report_ = new QPlainTextEdit(dialog);
  report_->setObjectName("TestReport");
  report_->setWindowFlags(Qt::Window);
  report_->setWindowTitle(QStringLiteral("测试规则"));
  report_->setReadOnly(true);
  report_->resize(640, 480);
  RestoreSize(report_, QStringLiteral("ruleTest/size"), workFolder_);
  report_->installEventFilter(this);  // its size is kept when it is closed
  report_->hide();
  // Beside "确定"; the dialog puts it after the detection boxes in the tab
  // order.
  useProposedButton_ = new QPushButton(QStringLiteral("采用建议标志"), dialog);
  useProposedButton_->setGeometry(144, 320, 97, 25);
  useProposedButton_->setEnabled(false);
  useProposedButton_->setToolTip(QStringLiteral("把测试规则建议的标志填入标题和正文标志"));
  useProposedButton_->setAutoDefault(false);
  useProposedButton_->setObjectName("UseProposedButton");
  connect(testButton_, &QPushButton::clicked, this, &RuleTestPanel::StartOrCancel);
  connect(useProposedButton_, &QPushButton::clicked, this, [this] { emit useMarkers(proposed_); });
}

RuleTestPanel::~RuleTestPanel() {
  if (test_) {
    test_->RequestStop();
    disconnect(test_.get(), nullptr, this, nullptr);
  }
}

void RuleTestPanel::Stop() {
  if (test_) test_->RequestStop();
}

bool RuleTestPanel::eventFilter(QObject* watched, QEvent* event) {
  // Kept once the user is done with it: one write, not one per step of a drag.
  if (watched == report_ && event->type() == QEvent::Hide) SaveSize(report_, QStringLiteral("ruleTest/size"), workFolder_);
  return QObject::eventFilter(watched, event);
}

void RuleTestPanel::PlaceReport() {
  // Beside the dialog on the side with more room, never over the screen's
  // edge; it covers the dialog only when the screen has no room beside it.
  QScreen* on = dialog_->screen() ? dialog_->screen() : QGuiApplication::primaryScreen();
  const QRect area = on->availableGeometry();
  const QRect dialog = dialog_->frameGeometry();
  const int gap = 4, minWidth = 320;
  QSize size = report_->size().boundedTo(area.size() - QSize(16, 48));
  const int border = 12;  // the report's own frame
  const int right = area.right() - dialog.right() - gap - border, left = dialog.left() - area.left() - gap - border;
  int x;
  if (right >= std::min(size.width(), minWidth) && right >= left) {
    size.setWidth(std::min(size.width(), right));
    x = dialog.right() + gap;
  } else if (left >= std::min(size.width(), minWidth)) {
    size.setWidth(std::min(size.width(), left));
    x = dialog.left() - gap - border - size.width();
  } else {
    x = area.right() - border - size.width();
  }
  const int y = std::clamp(dialog.top(), area.top(), std::max(area.top(), area.bottom() - size.height() - 32));
  report_->resize(size);
  report_->move(x, y);
}

void RuleTestPanel::StartOrCancel() {
  if (test_) {
    test_->RequestStop();  // its report, cancelled, still comes
    return;
  }
  testButton_->setText(QStringLiteral("取消测试"));
  report_->setPlainText(QStringLiteral("正在测试..."));
  if (!report_->isVisible()) PlaceReport();
  report_->show();
  report_->raise();
  proposed_ = RuleTestResult();
  useProposedButton_->setEnabled(false);
  test_ = std::make_shared<RuleTestJob>(typed_());
  connect(test_.get(), &RuleTestJob::finished, this, &RuleTestPanel::ShowResult);
  test_->Start();
}

void RuleTestPanel::ShowResult(const RuleTestResult& result) {
  ReleaseAfterDelivery(test_, this);
  testButton_->setText(QStringLiteral("测试规则"));
  report_->setPlainText(QString::fromStdString(result.text));
  proposed_ = result;
  proposed_.text.clear();  // only the markers are kept
  useProposedButton_->setEnabled(BothSet(proposed_.titleStart, proposed_.titleEnd) ||
                                 BothSet(proposed_.bodyStart, proposed_.bodyEnd));
}

}  // namespace moling
