/*
 * Holds one run's progress, shared between the thread doing the run and the threads that show it.
 * Counters are atomics read and written without the lock, while the summary, problem texts, log
 * and times sit behind m_. TryBegin claims the object and resets it, and a failed claim changes
 * nothing. Finish stores the summary and then releases it. While running, Text gives the live
 * ProgressLine, and afterwards the stored summary. The log is capped, and its line numbers keep
 * counting past dropped lines so readers can ask only for new ones.
 */
#include "collect/RunProgress.h"

#include <cstdio>
#include <ctime>

#include "text/Gbk.h"

namespace moling {

bool RunProgress::TryBegin() {
  bool idle = false;
  // Fails without resetting anything when a run already holds the progress.
  if (!running_.compare_exchange_strong(idle, true)) return false;
  stop_ = false;
  pageNumber = pages = collected = skipped = failed = uploaded = replaced = noBody = unconfirmed = unanswered = 0;
  pageArticles = pageDone = 0;
  lastPage = false;
  std::lock_guard lock(m_);
  summary_.clear();
  lastProblem_.clear();
  pageReached_.clear();
  lastCause_.clear();
  log_.clear();
  logDropped_ = 0;
  // Both times start equal, so Elapsed is zero until the run ends or time passes.
  began_ = ended_ = std::chrono::steady_clock::now();
  return true;
}

void RunProgress::Finish(std::string summary) {
  {
    std::lock_guard lock(m_);
    summary_ = std::move(summary);
    ended_ = std::chrono::steady_clock::now();
  }
  // Cleared only after the summary is stored, so a reader that sees the run ended gets its
  // summary.
  running_ = false;
}

void RunProgress::NoteFailure(std::string causeAndAddress, std::string_view line) {
  // Log takes the lock itself, so it is called before the lock here is taken.
  Log(line.empty() ? causeAndAddress : std::string(line) + " " + causeAndAddress);
  std::lock_guard lock(m_);
  lastCause_ = std::move(causeAndAddress);
}

std::string RunProgress::LastCause() const {
  std::lock_guard lock(m_);
  return lastCause_;
}

void RunProgress::Log(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  // "HH:MM:SS " is 9 characters plus the terminator, well within 16.
  std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
  std::lock_guard lock(m_);
  if (log_.size() >= kMaxLogLines) {
    // When the cap is reached, the oldest quarter is dropped at once instead of one line per call.
    // logDropped_ keeps the absolute numbering.
    log_.erase(log_.begin(), log_.begin() + kMaxLogLines / 4);
    logDropped_ += kMaxLogLines / 4;
  }
  log_.push_back(stamp + line);
}

std::vector<std::string> RunProgress::LogSince(size_t from, size_t* total) const {
  std::lock_guard lock(m_);
  if (total) *total = logDropped_ + log_.size();
  const size_t start = from > logDropped_ ? from - logDropped_ : 0;
  if (start >= log_.size()) return {};
  return {log_.begin() + static_cast<std::ptrdiff_t>(start), log_.end()};
}

std::chrono::milliseconds RunProgress::Elapsed() const {
  std::lock_guard lock(m_);
  // While running, the time counts up to now. After Finish, it is frozen at the end time.
  const auto end = running_ ? std::chrono::steady_clock::now() : ended_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - began_);
}

void RunProgress::SetPageReached(std::string url) {
  std::lock_guard lock(m_);
  pageReached_ = std::move(url);
}

std::string RunProgress::PageReached() const {
  std::lock_guard lock(m_);
  return pageReached_;
}

void RunProgress::SetLastProblem(std::string text) {
  std::lock_guard lock(m_);
  lastProblem_ = std::move(text);
}

std::string RunProgress::LastProblem() const {
  std::lock_guard lock(m_);
  return lastProblem_;
}

std::string RunProgress::Text() const {
  if (running_) return ProgressLine(*this);
  std::lock_guard lock(m_);
  return summary_;
}

std::string ProgressLine(const RunProgress& p) {
  // The counters are formed in UTF-8 and converted to GBK. The last problem is appended without
  // conversion.
  return Utf8ToGbk("第" + std::to_string(p.pageNumber.load()) + "页 已采集" + std::to_string(p.collected.load()) +
                   " 跳过" + std::to_string(p.skipped.load()) + " 失败" + std::to_string(p.failed.load())) +
         (p.LastProblem().empty() ? std::string() : " (" + p.LastProblem() + ")");
}

std::string SummaryLine(const RunProgress& p) {
  std::string s = Utf8ToGbk("共" + std::to_string(p.pages.load()) + "页 采集" +
                            std::to_string(p.collected.load()) + "篇 上传" +
                            std::to_string(p.uploaded.load()) + "篇 失败" +
                            std::to_string(p.failed.load()) + "次");
  // Each optional part appears only when its count is above zero.
  if (const long n = p.noBody.load(); n > 0) s += Utf8ToGbk(" 未找到正文" + std::to_string(n) + "篇");
  if (const long n = p.skipped.load(); n > 0) s += Utf8ToGbk(" 跳过" + std::to_string(n) + "篇");
  // Posts left in doubt by this run and by earlier ones alike.
  if (const long n = p.unconfirmed.load() + p.unanswered.load(); n > 0)
    s += Utf8ToGbk(" 未确认" + std::to_string(n) + "篇");
  if (const long n = p.replaced.load(); n > 0) s += Utf8ToGbk(" 转为?的字符" + std::to_string(n) + "个");
  const std::string reached = p.PageReached();
  // The page reached is appended without conversion.
  if (!reached.empty()) s += Utf8ToGbk(" 到: ") + reached;
  return s;
}


namespace {

std::string Clock(long long seconds) {
  char buf[32];
  // Minutes are not wrapped into hours: 125 s gives "2:05" and 3725 s gives "62:05".
  std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
  return buf;
}

}  // namespace

RateCounts RateCountsOf(const RunProgress& p) {
  // Each counter is loaded on its own, so the snapshot is not taken at one single moment.
  return {.collected = p.collected.load(),
          .skipped = p.skipped.load(),
          .unconfirmed = p.unconfirmed.load(),
          .pageArticles = p.pageArticles.load(),
          .pageDone = p.pageDone.load(),
          .lastPage = p.lastPage.load()};
}

std::string RateLine(const RateCounts& c, std::chrono::milliseconds elapsed) {
  const long long ms = elapsed.count();
  // Nothing is shown in the first second, which also keeps the rate from dividing by zero.
  if (ms < 1000) return {};
  char rate[64];
  // Articles per minute: 30 collected in 90000 ms gives "20.0".
  std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(c.collected) * 60000.0 / static_cast<double>(ms));
  std::string s = "用时 " + Clock(ms / 1000) + ", 每分钟 " + rate + " 篇";
  // The time of the articles handled so far, for those still to come.
  const long handled = c.collected + c.skipped + c.unconfirmed;
  // The estimate covers only the rest of the last page. At 120000 ms with 40 handled, each article
  // took 3000 ms, so with 20 articles on the page and 15 done, 5 left give 15 s, shown as "0:15".
  if (c.lastPage && c.pageDone > 0 && c.pageArticles > c.pageDone && handled > 0)
    s += ", 约剩 " + Clock(ms / handled * (c.pageArticles - c.pageDone) / 1000);
  return s;
}

}  // namespace moling
