#include "collect/RunProgress.h"

#include "text/Gbk.h"

namespace moling {

bool RunProgress::TryBegin() {
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) return false;
  stop_ = false;
  page = pages = collected = skipped = failed = uploaded = replaced = noBody = unconfirmed = 0;
  std::lock_guard lock(m_);
  summary_.clear();
  lastProblem_.clear();
  pageReached_.clear();
  return true;
}

void RunProgress::Finish(std::string summary) {
  {
    std::lock_guard lock(m_);
    summary_ = std::move(summary);
  }
  running_ = false;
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
  return Utf8ToGbk("第" + std::to_string(p.page.load()) + "页 已采集" + std::to_string(p.collected.load()) +
                   " 跳过" + std::to_string(p.skipped.load()) + " 失败" + std::to_string(p.failed.load())) +
         (p.LastProblem().empty() ? std::string() : " (" + p.LastProblem() + ")");
}

std::string SummaryLine(const RunProgress& p) {
  std::string s = Utf8ToGbk("共" + std::to_string(p.pages.load()) + "页 采集" +
                            std::to_string(p.collected.load()) + "篇 上传" +
                            std::to_string(p.uploaded.load()) + "篇 失败" +
                            std::to_string(p.failed.load()) + "次");
  if (const long n = p.noBody.load(); n > 0) s += Utf8ToGbk(" 未找到正文" + std::to_string(n) + "篇");
  if (const long n = p.skipped.load(); n > 0) s += Utf8ToGbk(" 跳过" + std::to_string(n) + "篇");
  if (const long n = p.unconfirmed.load(); n > 0) s += Utf8ToGbk(" 未确认" + std::to_string(n) + "篇");
  if (const long n = p.replaced.load(); n > 0) s += Utf8ToGbk(" 转为?的字符" + std::to_string(n) + "个");
  const std::string reached = p.PageReached();
  if (!reached.empty()) s += Utf8ToGbk(" 到: ") + reached;
  return s;
}

}  // namespace moling
