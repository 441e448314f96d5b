#pragma once
// What a document's collection run shares with its window (or the command
// line): whether a run goes, the request to stop it, its counts so far and
// the summary line after its end. Only atomics and one locked string: the UI
// thread reads it without ever waiting for the run.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace moling {

class RunProgress {
 public:
  // Claims the document for a new run and clears the counts; false while a
  // run still goes (one run per document).
  bool TryBegin();
  // The run has ended; summary is shown from now on.
  void Finish(std::string summary);
  bool Running() const { return running_.load(); }

  // Asks the run to end before its next request; a request under way is cut
  // short at once.
  void RequestStop() { stop_.store(true); }
  const std::atomic<bool>& StopFlag() const { return stop_; }
  bool StopRequested() const { return stop_.load(); }

  // Counts, updated by the run's thread.
  std::atomic<long> pageNumber{0};  // list page number (crawl) or list pages so far
  std::atomic<long> pages{0};      // list pages fetched
  std::atomic<long> collected{0};  // articles listed in the document
  std::atomic<long> skipped{0};    // articles passed over without a request
  std::atomic<long> failed{0};     // failed requests (one per "异常" line)
  std::atomic<long> uploaded{0};   // articles uploaded
  std::atomic<long> replaced{0};   // characters of the pages that became '?' in GBK
  std::atomic<long> noBody{0};     // articles without a body (counted in failed too)
  std::atomic<long> unconfirmed{0};  // articles whose earlier post is unconfirmed: not posted again
  std::atomic<long> unanswered{0};   // articles of this run whose post may have arrived unanswered
  // The list page under way: articles it gives, articles handled so far, and
  // whether the run ends with it (then the time left can be told).
  std::atomic<long> pageArticles{0};
  std::atomic<long> pageDone{0};
  std::atomic<bool> lastPage{false};

  // The cause of the last failed article (GBK), shown with the counts.
  void SetLastProblem(std::string text);
  std::string LastProblem() const;

  // The list page address last fetched (GBK).
  void SetPageReached(std::string url);
  std::string PageReached() const;

  // The label's text (GBK): the counts while running, the summary after.
  std::string Text() const;

  // A failed request: its cause and address (GBK, as FailureCause says it)
  // become the last cause and a line of the run's log.
  // The log line has the failure's document line ("异常1/2/3") in front
  // when one is given.
  void NoteFailure(std::string causeAndAddress, std::string_view line = {});
  std::string LastCause() const;
  // A line of the run's log (GBK), with the time of day in front.
  void Log(const std::string& line);
  // The log lines from index from on (the log keeps the last kMaxLogLines).
  std::vector<std::string> LogSince(size_t from, size_t* total = nullptr) const;
  static constexpr size_t kMaxLogLines = 2000;

  // Time since the run began (until its end, once it has ended).
  std::chrono::milliseconds Elapsed() const;

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::string summary_;
  std::string pageReached_;
  std::string lastProblem_;
  std::string lastCause_;
  std::vector<std::string> log_;
  size_t logDropped_ = 0;  // lines dropped from the front
  std::chrono::steady_clock::time_point began_{}, ended_{};
};

// The counts the rate is told from, read at one moment: a window holds them
// from one of the run's counts events to the next while the time goes on.
struct RateCounts {
  long collected = 0, skipped = 0, unconfirmed = 0;
  long pageArticles = 0, pageDone = 0;
  bool lastPage = false;
};
RateCounts RateCountsOf(const RunProgress& p);

// "用时 m:ss, 每分钟 n 篇" (UTF-8), and ", 约剩 m:ss" while the run is on
// its last list page with articles handled; empty before the first second.
std::string RateLine(const RateCounts& counts, std::chrono::milliseconds elapsed);

// "第N页 已采集X 跳过Y 失败Z", then " (cause of the last failed article)"
// when there is one (GBK).
std::string ProgressLine(const RunProgress& p);
// "共N页 采集X篇 上传Y篇 失败Z次", then " 未找到正文N篇", " 跳过N篇",
// " 未确认N篇" and " 转为?的字符N个" when there were any, and, when known, " 到: address" (GBK).
std::string SummaryLine(const RunProgress& p);

}  // namespace moling
