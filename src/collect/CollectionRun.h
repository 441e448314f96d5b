#pragma once
// The collection run: fetches the list pages of a site, walks the article
// links between the title markers and hands every article page to the
// article steps. Runs on a worker thread of its own with its own HTTP client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/Database.h"
#include "document/DocumentPort.h"
#include "shell/Workers.h"

namespace moling {

class CollectionRun {
 public:
  std::shared_ptr<DocumentPort> OwnerDocument;
  // The database the spin lookups read (only read).
  std::string DbPath = kDefaultDbPath;
  // Set when the program closes: the run stops at its next step and a
  // request under way is cut short.
  const std::atomic<bool>* Stopping = &Workers::Instance().Stopping();
  // Extra CA bundle to trust for https (tests); empty = the system's.
  std::string CaFile;

  // The whole run; returns at its end, when the window is gone or when the
  // program closes.
  void Execute();
};

enum class StartResult { Started, RulesMissing };

// The check of "开始采集": RulesMissing (show "请先设置采集规则", titled "标题")
// when SourceUrl is empty, exactly "http://" or "https://", or when crawling
// is on and SourceUrl holds no "{i}". Otherwise starts a run on its own
// worker thread and returns at once.
StartResult StartCollection(std::shared_ptr<DocumentPort> doc, std::string dbPath = kDefaultDbPath);

// The list region: from the first titleStart up to the byte before the
// first titleEnd.
std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd);

}  // namespace moling
