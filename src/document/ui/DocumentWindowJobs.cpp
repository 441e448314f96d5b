// Starting the workers of a document window.
#include "collect/CollectionRun.h"
#include "document/ui/DocumentWindow.h"
#include "shell/ui/Boxes.h"
#include "spin/SpinJob.h"

namespace moling {

void DocumentWindow::Spin() { StartSpinJob(Port(), DatabasePath().toStdString()); }

void DocumentWindow::StartCollection() {
  if (moling::StartCollection(Port(), DatabasePath().toStdString()) == StartResult::RulesMissing)
    Ui().Standalone(QStringLiteral("标题"), QStringLiteral("请先设置采集规则"));
}

}  // namespace moling
