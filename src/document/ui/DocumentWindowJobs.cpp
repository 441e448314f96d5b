// Starting the workers of a document window.
#include <QTimer>

#include "collect/CollectionRun.h"
#include "collect/RulePlan.h"
#include "collect/RunProgress.h"
#include "collect/ui/RunStatusView.h"
#include "document/ui/DocumentWindow.h"
#include "io/WorkFolder.h"
#include "widgets/Boxes.h"
#include "spin/SpinJob.h"
#include "text/Gbk.h"

namespace moling {

void DocumentWindow::Spin() { StartSpinJob(Port(), DatabaseFile()); }

void DocumentWindow::StartCollection() {
  if (runProgress_->Running()) return;
  // The run posts the category's value as the database holds it now.
  RefreshCategoryValues();
  if (!missingCategory_.empty() && Rules().get(CollectionRules::UploadAfterCollect) &&
      !Ui().Question(QStringLiteral("开始采集"), QString::fromStdString(MissingCategoryText(missingCategory_)) +
                                                  QStringLiteral("\n仍然开始采集吗?")))
    return;
  // The job as the window shows it now; the rules stay shared, so an amount
  // changed mid-run counts from the run's next check.
  CollectionJob job;
  job.rules = rules_;
  job.uploadAddress = InterfaceAddress();
  job.categoryItem = SelectedCategoryItem();
  job.keywords = keywords_;
  job.dbPath = DatabaseFile();
  job.retry = place_.collectionRetry;
  auto run = std::make_shared<CollectionRun>(std::move(job), RunEvents());
  run->Progress = runProgress_;
  switch (moling::StartCollection(run)) {
    case StartResult::RulesMissing:
      Ui().Standalone(QStringLiteral("标题"), QStringLiteral("请先设置采集规则"));
      break;
    case StartResult::InterfaceMissing:
      Ui().Standalone(QStringLiteral("提示"),
                      rules_->get(CollectionRules::PublishToWordPress)
                          ? QStringLiteral("已选择采集后上传到 WordPress, 请先在“目标”中填写完整的站点地址 (以 http:// 或 https:// 开头)")
                          : QStringLiteral("已选择采集后上传, 请先填写完整的接口地址 (以 http:// 或 https:// 开头)"));
      break;
    case StartResult::FolderTaken:
      Ui().Standalone(QStringLiteral("提示"), QString::fromStdString(run->FolderTaken));
      break;
    case StartResult::AlreadyRunning:
    case StartResult::Started:
      break;
  }
  UpdateRunControls();
}

void DocumentWindow::StopCollection() {
  runProgress_->RequestStop();
  stopCollectionButton_->setEnabled(false);
}

void DocumentWindow::UpdateRunControls() {
  const bool running = runProgress_->Running();
  startCollectionButton_->setEnabled(!running && !WorkFolderReadOnly());
  if (!running || !runProgress_->StopRequested()) stopCollectionButton_->setEnabled(running);
  runStatus_->Show(*runProgress_);
  if (running && !runClock_->isActive()) runClock_->start();
  if (!running) runClock_->stop();
}

}  // namespace moling
