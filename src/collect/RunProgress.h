#pragma once
// What a document's collection run shares with its window (or the command
// line): whether a run goes, the request to stop it, its counts so far and
// the summary line after its end. Only atomics and one locked string: the UI
// thread reads it without ever waiting for the run.
#include <atomic>
#include <mutex>
#include <string>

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
  std::atomic<long> page{0};       // list page number (crawl) or list pages so far
  std::atomic<long> pages{0};      // list pages fetched
  std::atomic<long> collected{0};  // articles listed in the document
  std::atomic<long> skipped{0};    // articles passed over without a request
  std::atomic<long> failed{0};     // failed requests (one per "异常" line)
  std::atomic<long> uploaded{0};   // articles uploaded
  std::atomic<long> replaced{0};   // characters of the pages that became '?' in GBK
  std::atomic<long> noBody{0};     // articles without a body (counted in failed too)
  std::atomic<long> unconfirmed{0};  // articles whose earlier post is unconfirmed: not posted again

  // The cause of the last failed article (GBK), shown with the counts.
  void SetLastProblem(std::string text);
  std::string LastProblem() const;

  // The list page address last fetched (GBK).
  void SetPageReached(std::string url);
  std::string PageReached() const;

  // The label's text (GBK): the counts while running, the summary after.
  std::string Text() const;

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::string summary_;
  std::string pageReached_;
  std::string lastProblem_;
};

// "第N页 已采集X 跳过Y 失败Z", then " (cause of the last failed article)"
// when there is one (GBK).
std::string ProgressLine(const RunProgress& p);
// "共N页 采集X篇 上传Y篇 失败Z次", then " 未找到正文N篇", " 跳过N篇",
// " 未确认N篇" and " 转为?的字符N个" when there were any, and, when known, " 到: address" (GBK).
std::string SummaryLine(const RunProgress& p);

}  // namespace moling
