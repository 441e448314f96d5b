#pragma once
// What the windows are given when the program starts: the working folder
// (collected articles and rule sets are kept there), its database, whether
// the folder was opened read-only, and how collection runs wait between
// retries. main makes it once; tests give their own. The windows never look
// at the process's current folder.
#include <filesystem>
#include <string>
#include <utility>

#include "runtime/RetryPolicy.h"

namespace moling {

struct Workplace {
  // The folder's own db1.mdb unless told otherwise.
  explicit Workplace(std::filesystem::path workFolder)
      : folder(std::move(workFolder)), databasePath((folder / "db1.mdb").string()) {}

  std::filesystem::path folder;
  std::string databasePath;
  // Opened beside another program in the same folder: nothing that writes
  // the database or the folder can start.
  bool readOnly = false;
  RetryPolicy collectionRetry;

  const std::string& DatabaseFile() const { return databasePath; }
};

}  // namespace moling
