#include "spin/SpinJob.h"

#include "database/DatabaseProblem.h"
#include "runtime/Workers.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

namespace moling {

SpinJob::SpinJob(std::shared_ptr<DocumentPort> owner, std::string dbPath)
    : OwnerDocument(std::move(owner)), dbPath_(std::move(dbPath)) {}

void SpinJob::Start() {
  if (started_) return;
  started_ = true;
  Workers::Instance().Start([self = shared_from_this()] { self->Execute(); });
}

void SpinJob::Execute() {
  // Threads are new per job, but a job must start from the same random state
  // whatever thread it lands on.
  ResetSpinRandom();
  DocumentPort& doc = *OwnerDocument;
  const std::atomic<bool>& stopping = Workers::Instance().Stopping();
  auto gone = [&doc, &stopping] { return stopping.load() || !doc.Alive(); };
  if (gone()) return;

  bool disabled = false;
  try {
    const std::string keywords = doc.Keywords();
    DbConnection query(dbPath_);  // this thread's own connection
    FastLookup lookup(query);
    lookup.SetCancelCheck(gone);
    // A table that cannot be read whole would give the text back unchanged
    // without a word: say so instead, naming the file, and touch nothing.
    std::string problem;
    try {
      query.LookupWord("");
      if (lookup.Load() == WordTable::Status::Failed) problem = lookup.error();
    } catch (const SpinCancelled&) {
      throw;
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) {
      doc.ShowMessage(Utf8ToGbk("错误"), Utf8ToGbk(DatabaseProblemText(dbPath_, problem)));
      return;
    }
    doc.SetTextEnabled(false);
    disabled = true;
    const std::string text = doc.Text();
    const std::string spun =
        SpinText(text, keywords, [&doc] { return doc.InsertKeywordsChecked(); }, lookup);
    if (gone()) return;  // the window closed meanwhile: drop the result
    // Enabled only once the result is in place, so nothing typed is overwritten.
    doc.SetText(spun);
    doc.SetTextEnabled(true);
  } catch (const WindowGone&) {
  } catch (const SpinCancelled&) {
  } catch (...) {
    // Keep the text as it was, but do not leave it locked.
    if (disabled && !gone()) {
      try {
        doc.SetTextEnabled(true);
      } catch (...) {
      }
    }
  }
}

SpinJobs& SpinJobs::Instance() {
  // Never destroyed: jobs may still be finishing when main returns.
  static SpinJobs* jobs = new SpinJobs;
  return *jobs;
}

int SpinJobs::FirstFree() const {
  for (int i = 0; i < kSlots; ++i)
    if (!slots_[static_cast<size_t>(i)]) return i;
  return -1;
}

int SpinJobs::Used() const {
  int n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

void SpinJobs::ResetForTest() {
  for (auto& s : slots_) s.reset();
}

bool StartSpinJob(std::shared_ptr<DocumentPort> doc, std::string dbPath) {
  if (!doc) return false;
  SpinJobs& jobs = SpinJobs::Instance();
  const int slot = jobs.FirstFree();
  if (slot < 0) return false;
  auto job = std::make_shared<SpinJob>(std::move(doc), std::move(dbPath));
  jobs.Fill(slot, job);
  job->Start();
  return true;
}

}  // namespace moling
