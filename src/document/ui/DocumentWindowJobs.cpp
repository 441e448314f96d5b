// Starting the workers of a document window.

#include "collect/CollectionRun.h"
#include "collect/RulePlan.h"
#include "collect/RunProgress.h"
#include "collect/RunSignals.h"
#include "collect/ui/RunStatusView.h"
#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "widgets/Boxes.h"
#include "spin/SpinJob.h"
#include "text/ControlText.h"
#include "text/Gbk.h"

namespace moling {

void DocumentWindow::Spin() {
  std::shared_ptr<SpinJob> job = NewSpinJob({.text = textEdit_->toPlainText(),
                                             .keywords = keywords_,
                                             .insertKeywords = insertKeywordsFlag_,
                                             .dbPath = DatabaseFile()});
  if (!job) return;
  // Nothing typed from now on is lost under the result.
  SetTextEnabled(false);
  connect(job.get(), &SpinJob::finished, this, &DocumentWindow::PutSpinResult);
  connect(job.get(), &SpinJob::failed, this, &DocumentWindow::ShowSpinFailure);
  std::erase_if(spins_, [](const std::weak_ptr<SpinJob>& s) { return s.expired(); });
  spins_.push_back(job);
  job->Start();
}

void DocumentWindow::PutSpinResult(const std::string& spun) {
  // Converted and laid out on a worker: only the swap runs on the UI thread.
  auto doc = std::make_shared<std::unique_ptr<QTextDocument>>();
  history_->RunOffUi([doc, text = spun, look = history_->CurrentLook()] { *doc = TextHistory::Build(LfText(text), look); },
                     [this, doc] {
                       // Enabled only once the result is in place, so nothing typed is overwritten.
                       if (*doc) history_->Replace(std::move(*doc));
                       SetTextEnabled(true);
                     });
}

void DocumentWindow::ShowSpinFailure(SpinFailure kind, const QString& cause) {
  SetTextEnabled(true);  // the text stays as it was
  if (kind == SpinFailure::WordTable) Ui().OwnedBy(this, QStringLiteral("错误"), cause);
}

std::shared_ptr<CollectionEvents> DocumentWindow::RunEvents() {
  std::shared_ptr<RunSignals> events = RunSignals::ForWindow();
  connect(events.get(), &RunSignals::line, this, &DocumentWindow::AppendLineGbk);
  connect(events.get(), &RunSignals::stage, this,
          [this](RunStage stage) { statusLabel_->setText(FromGbk(StageText(stage))); });
  connect(events.get(), &RunSignals::counts, this, &DocumentWindow::UpdateRunControls);
  connect(events.get(), &RunSignals::boxAsked, this,
          [this, weak = std::weak_ptr<RunSignals>(events)](RunBox, const std::string& title, const std::string& text) {
            // Modal to this document window only: the others keep working
            // meanwhile, and the run waits on its own thread until it is
            // closed (closing the window closes it too).
            Ui().OwnedBy(this, FromGbk(title), FromGbk(text), [weak] {
              if (auto e = weak.lock()) e->Answer();
            });
          });
  connect(events.get(), &RunSignals::ended, this, &DocumentWindow::ShowRunEnd);
  // The run lets go of its events only once its progress reads as ended:
  // then the buttons and the summary show the end.
  connect(events.get(), &RunSignals::released, this, &DocumentWindow::UpdateRunControls);
  runEvents_ = events;
  return events;
}

void DocumentWindow::StartCollection() {
  if (runProgress_->Running()) return;
  // The run posts the category's value as the database holds it now.
  RefreshCategoryValues();
  if (!missingCategory_.empty() && Rules().get(CollectionRules::UploadAfterCollect) &&
      !Ui().Question(QStringLiteral("开始采集"), QString::fromStdString(MissingCategoryText(missingCategory_)) +
                                                  QStringLiteral("\n仍然开始采集吗?")))
    return;
  // A form post with an empty category value files every article nowhere.
  if (missingCategory_.empty() && Rules().get(CollectionRules::UploadAfterCollect) &&
      !Rules().get(CollectionRules::PublishToWordPress)) {
    const std::string empty = EmptyCategoryText(SelectedCategoryItem());
    if (!empty.empty() &&
        !Ui().Question(QStringLiteral("开始采集"), QString::fromStdString(empty) + QStringLiteral("\n仍然开始采集吗?")))
      return;
  }
  // The job as the window shows it now; the rules stay shared, so an amount
  // changed mid-run counts from the run's next check.
  CollectionJob job;
  job.rules = rules_;
  job.uploadAddress = InterfaceAddress();
  job.categoryItem = SelectedCategoryItem();
  // A change of either counts from the next post that has not gone out.
  postTarget_ = std::make_shared<PostTarget>(job.uploadAddress, job.categoryItem);
  job.postTarget = postTarget_;
  job.keywords = keywords_;
  job.folder = place_.folder;
  job.dbPath = DatabaseFile();
  job.retry = place_.collectionRetry;
  auto run = std::make_shared<CollectionRun>(std::move(job), RunEvents());
  run->Progress = runProgress_;
  switch (moling::StartCollection(run)) {
    case StartResult::RulesMissing:
      Ui().Standalone(QStringLiteral("标题"), QStringLiteral("请先设置采集规则"));
      break;
    case StartResult::AddressBad:
      Ui().Standalone(QStringLiteral("提示"), QString::fromStdString(SourceAddressProblem(rules_->get(CollectionRules::SourceUrl))));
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

void DocumentWindow::UpdatePostTarget() {
  if (postTarget_) postTarget_->Set(InterfaceAddress(), SelectedCategoryItem());
}

void DocumentWindow::StopCollection() {
  runProgress_->RequestStop();
  stopCollectionButton_->setEnabled(false);
}

void DocumentWindow::UpdateRunControls() {
  const bool running = runProgress_->Running();
  startCollectionButton_->setEnabled(!running && !place_.readOnly);
  if (!running || !runProgress_->StopRequested()) stopCollectionButton_->setEnabled(running);
  runStatus_->Show(*runProgress_);
}

}  // namespace moling
