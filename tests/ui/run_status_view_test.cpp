// The progress line of a document window: the counts as the run's last
// event left them, the clock moving only the time and rate.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "TestSupport.h"
#include "collect/RunProgress.h"
#include "collect/ui/RunStatusView.h"

using namespace moling;
using namespace testsupport;

TEST(RunStatusView, CountsChangeOnlyWithTheRunsEvents) {
  QWidget owner;
  auto* label = new QLabel(&owner);
  auto* view = new RunStatusView(label, &owner);
  RunProgress p;
  ASSERT_TRUE(p.TryBegin());
  p.pageNumber = 1;
  p.collected = 3;
  view->Show(p);  // the run's counts event
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("第1页 已采集3 跳过0 失败0"))) << label->text().toStdString();
  auto* clock = view->findChild<QTimer*>();
  ASSERT_NE(clock, nullptr);
  EXPECT_TRUE(clock->isActive());

  // Counted, not yet reported: a tick of the clock keeps the counts shown.
  p.collected = 5;
  p.failed = 1;
  QMetaObject::invokeMethod(clock, "timeout");
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("第1页 已采集3 跳过0 失败0"))) << label->text().toStdString();
  view->Show(p);
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("第1页 已采集5 跳过0 失败1"))) << label->text().toStdString();

  // The end: the summary, and the clock stops.
  p.Finish(G("共1页 采集5篇 上传0篇 失败1次"));
  view->Show(p);
  EXPECT_EQ(label->text(), QStringLiteral("共1页 采集5篇 上传0篇 失败1次"));
  EXPECT_FALSE(clock->isActive());
}
