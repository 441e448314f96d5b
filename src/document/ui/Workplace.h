#pragma once
// What the windows are given when the program starts: the working folder
// (collected articles and rule sets are kept there), its database, and how
// collection runs wait between retries. Tests give their own.
#include <QDir>
#include <QString>

#include "collect/CollectionJob.h"
#include "database/Database.h"

namespace moling {

struct Workplace {
  QString folder = QDir::currentPath();
  QString databasePath = QString::fromLatin1(kDefaultDbPath);
  RetryPolicy collectionRetry;

  std::string DatabaseFile() const { return databasePath.toStdString(); }
};

}  // namespace moling
