#pragma once
// The collection run: fetches the list pages of a site, walks the article
// links between the title markers and hands every article page to the
// article steps. It takes a job and reports events; it runs on a worker
// thread of its own with its own HTTP client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collect/ArticleSteps.h"
#include "collect/CollectionJob.h"
#include "collect/Publisher.h"
#include "collect/RunProgress.h"
#include "database/Database.h"
#include "io/FolderLock.h"
#include "runtime/Workers.h"
#include "text/PageEncoding.h"

namespace moling {

class CollectionRun {
 public:
  CollectionRun() = default;
  CollectionRun(CollectionJob job, std::shared_ptr<CollectionEvents> events)
      : Job(std::move(job)), Events(std::move(events)) {}

  CollectionJob Job;
  std::shared_ptr<CollectionEvents> Events;
  // Set when the program closes: the run stops at its next step and a
  // request under way is cut short.
  const std::atomic<bool>* Stopping = &Workers::Instance().Stopping();
  // Counts, stop request and summary shared with the window; made by the
  // run when nobody gave one.
  std::shared_ptr<RunProgress> Progress;
  // The lock on the run's folder, taken by StartCollection and let go as the
  // run ends; when the folder is taken, who holds it (or why it cannot be
  // locked), as the box says it (UTF-8).
  std::shared_ptr<FolderLock> FolderHold;
  std::string FolderTaken;

  // The whole run on the calling thread; returns at its end, when nobody
  // listens any more or when the program closes.
  void Execute();
};

enum class StartResult { Started, RulesMissing, AddressBad, AlreadyRunning, InterfaceMissing, FolderTaken };

// The check of "开始采集" (CheckStart), then the run on a worker thread of its
// own; returns at once. With a progress given, one run per progress: a
// second start while one goes is AlreadyRunning. A folder another program
// collects in (moling-cli collect) is FolderTaken: two runs there would post
// the same articles; run->FolderTaken says who holds it.
StartResult StartCollection(std::shared_ptr<CollectionRun> run);

// The check of the start alone: RulesMissing (show "请先设置采集规则",
// titled "标题") when SourceUrl is empty, exactly "http://" or "https://",
// or when crawling is on and SourceUrl holds no "{i}"; AddressBad when its
// host is none a request can reach (UsableHost); with 采集后上传 on,
// an upload address without http(s) scheme and host is InterfaceMissing.
// Otherwise Started.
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

// The largest page a run takes, in bytes once decoded: "MaxPageMB" (1 to
// 1024), 32 MB when it is not a whole number in that range. Memory per
// request in flight stays within it.
size_t PageLimitOf(const CollectionRules& rules);

// Form posts a run keeps in flight: "上传连接数" (1 to 16, 1 when it is not a
// whole number), 1 whenever "采集间隔" asks for a pause.
long UploadConnectionsOf(const CollectionRules& rules);

// The list region: from the first titleStart up to the byte before the
// first titleEnd.
std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd);

}  // namespace moling
