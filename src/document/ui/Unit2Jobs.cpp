// Starting the workers of a document window.
#include "collect/CollectionRun.h"
#include "document/ui/Unit2.h"
#include "shell/ui/Boxes.h"

namespace moling {

void TForm2::StartSpin() {}

void TForm2::StartCollection() {
  if (moling::StartCollection(Port(), DatabasePath().toStdString()) == StartResult::RulesMissing)
    Ui().Standalone(QStringLiteral("标题"), QStringLiteral("请先设置采集规则"));
}

}  // namespace moling
