// Starting the workers of a document window.
#include "collect/CollectionRun.h"
#include "document/ui/Unit2.h"
#include "shell/ui/Boxes.h"
#include "spin/SpinJob.h"

namespace moling {

void TForm2::StartSpin() { StartSpinJob(Port(), DatabasePath().toStdString()); }

void TForm2::StartCollection() {
  if (moling::StartCollection(Port(), DatabasePath().toStdString()) == StartResult::RulesMissing)
    Ui().Standalone(QStringLiteral("标题"), QStringLiteral("请先设置采集规则"));
}

}  // namespace moling
