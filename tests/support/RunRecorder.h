#pragma once
// A collection run's surroundings in a test, a benchmark or a fuzz target:
// the job it is given and every event it reports, in order. Events read as
// UTF-8: "S status", "L line", "M title|first line of the text". Header only,
// so that targets without the test library can use it too.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collect/CollectionJob.h"
#include "collect/CollectionRun.h"
#include "text/Gbk.h"

namespace testsupport {

class RunRecorder : public moling::CollectionEvents, public std::enable_shared_from_this<RunRecorder> {
 public:
  // keep = false: only the counts and the last status (for benchmarks).
  explicit RunRecorder(bool keep = true) : keep_(keep) {}

  // The job; set it up before the run.
  moling::CollectionJob job;
  moling::CollectionRules& Rules() { return *job.rules; }
  void SetItem(std::string item) { job.categoryItem = std::move(item); }
  void SetAddress(std::string address) { job.uploadAddress = std::move(address); }
  void SetKeywords(std::string keywords) { job.keywords = std::move(keywords); }

  // A run of this job reporting here; the caller may still change its other settings.
  std::shared_ptr<moling::CollectionRun> NewRun() {
    return std::make_shared<moling::CollectionRun>(job, shared_from_this());
  }

  // Nobody listens from now on, as when the window closes.
  void Close() { listening_ = false; }
  // Called after every recorded event, on the run's thread.
  void OnEvent(std::function<void(RunRecorder&, const std::string&)> f) { onEvent_ = std::move(f); }

  void Line(const std::string& line) override {
    ++lineCount_;
    if (!keep_) return;
    {
      std::lock_guard lock(m_);
      rawLines_.push_back(line);
    }
    Record("L " + moling::GbkToUtf8(line));
  }
  void Stage(moling::RunStage stage) override {
    const std::string status = moling::StageText(stage);
    {
      std::lock_guard lock(m_);
      lastStatus_ = status;
    }
    if (keep_) Record("S " + moling::GbkToUtf8(status));
  }
  void Box(moling::RunBox kind, const std::string& title, const std::string& text) override {
    ++boxCount_;
    if (!keep_) return;
    // Events keep the first line; the whole text is kept apart.
    const std::string all = moling::GbkToUtf8(text);
    {
      std::lock_guard lock(m_);
      messages_.push_back(all);
      boxKinds_.push_back(kind);
    }
    Record("M " + moling::GbkToUtf8(title) + "|" + all.substr(0, all.find('\n')));
  }
  void Ended(moling::RunOutcome outcome, const std::string& summary) override {
    std::lock_guard lock(m_);
    outcome_ = outcome;
    summary_ = summary;
    ended_ = true;
  }
  bool Listening() const override { return listening_; }

  std::vector<std::string> Events() {
    std::lock_guard lock(m_);
    return events_;
  }
  // The lines as the GBK bytes the run reported.
  std::vector<std::string> RawLines() {
    std::lock_guard lock(m_);
    return rawLines_;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& e : Events())
      if (e.rfind("L ", 0) == 0) out.push_back(e.substr(2));
    return out;
  }
  // The boxes' whole texts (UTF-8) and kinds.
  std::vector<std::string> Messages() {
    std::lock_guard lock(m_);
    return messages_;
  }
  std::vector<moling::RunBox> BoxKinds() {
    std::lock_guard lock(m_);
    return boxKinds_;
  }
  long LineCount() const { return lineCount_; }
  long BoxCount() const { return boxCount_; }
  std::string LastStatus() {
    std::lock_guard lock(m_);
    return lastStatus_;
  }
  // The summary the run ended with (GBK); empty before its end.
  std::string Summary() {
    std::lock_guard lock(m_);
    return summary_;
  }
  bool HasEnded() {
    std::lock_guard lock(m_);
    return ended_;
  }
  // How the run ended; meaningful once HasEnded.
  moling::RunOutcome Outcome() {
    std::lock_guard lock(m_);
    return outcome_;
  }

 private:
  void Record(std::string e) {
    {
      std::lock_guard lock(m_);
      events_.push_back(e);
    }
    if (onEvent_) onEvent_(*this, e);
  }

  const bool keep_;
  std::mutex m_;
  std::atomic<bool> listening_{true};
  std::atomic<long> lineCount_{0}, boxCount_{0};
  std::vector<std::string> events_, rawLines_, messages_;
  std::vector<moling::RunBox> boxKinds_;
  std::string lastStatus_, summary_;
  bool ended_ = false;
  moling::RunOutcome outcome_ = moling::RunOutcome::kNotStarted;
  std::function<void(RunRecorder&, const std::string&)> onEvent_;
};

}  // namespace testsupport
