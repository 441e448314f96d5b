#pragma once
// The collection run: fetches the list pages of a site, walks the article
// links between the title markers and hands every article page to the
// article steps. Runs on a worker thread of its own with its own HTTP client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collect/ArticleSteps.h"
#include "collect/Publisher.h"
#include "collect/RunProgress.h"
#include "database/Database.h"
#include "document/DocumentPort.h"
#include "runtime/Workers.h"
#include "text/PageEncoding.h"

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
  // Counts, stop request and summary shared with the window; made by the
  // run when nobody gave one.
  std::shared_ptr<RunProgress> Progress;
  // The retry rule's waits.
  RetryPolicy Retry;
  // Longest time one request may take in all.
  long RequestTimeLimitMs = 5 * 60 * 1000;
  // Where uploads go; null: the form post to the 接口 address.
  std::shared_ptr<Publisher> Publish;

  // The whole run; returns at its end, when the window is gone or when the
  // program closes.
  void Execute();
};

enum class StartResult { Started, RulesMissing, AlreadyRunning, InterfaceMissing };

// The check of "开始采集": RulesMissing (show "请先设置采集规则", titled "标题")
// when SourceUrl is empty, exactly "http://" or "https://", or when crawling
// is on and SourceUrl holds no "{i}". Otherwise starts a run on its own
// worker thread and returns at once.
StartResult StartCollection(std::shared_ptr<DocumentPort> doc, std::string dbPath = kDefaultDbPath);

// The same with the document's run state (one run per document: a second
// start while one goes is AlreadyRunning) and its 接口 address: with
// 采集后上传 on, an address without http(s) scheme and host is
// InterfaceMissing and nothing starts. run carries further settings (waits,
// time limit); its document, database and progress are filled in here.
StartResult StartCollection(std::shared_ptr<DocumentPort> doc, std::string dbPath,
                            std::shared_ptr<RunProgress> progress, const std::string& interfaceAddress,
                            std::shared_ptr<CollectionRun> run = nullptr);

// The check of the start alone (no run state): RulesMissing,
// InterfaceMissing or Started.
StartResult CheckStart(const CollectionRules& rules, const std::string& interfaceAddress);

// A fetched page as the run reads it, in GBK: kept as it is (gbk), converted
// from UTF-8 as ever (utf8), or in the charset the page itself gives (auto).
// unmapped + invalid count the characters that became '?'.
GbkPage ReadFetchedPage(PageEncodingMode mode, std::string_view contentType, std::string page);

inline constexpr long kDefaultConnections = 4;
inline constexpr long kMaxConnections = 16;

// Article requests a run keeps in flight: "并发连接数" (1 to 16, 4 when it is
// not a whole number), 1 whenever "采集间隔" asks for a pause.
long ConnectionsOf(const CollectionRules& rules);

// The list region: from the first titleStart up to the byte before the
// first titleEnd.
std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd);

}  // namespace moling
