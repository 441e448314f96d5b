#include "spin/SpinJob.h"

#include "shell/Workers.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

namespace moling {

namespace {
// "提示"
constexpr const char* kTableErrorTitle = "\xCC\xE1\xCA\xBE";
}  // namespace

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
    doc.SetTextEnabled(false);
    disabled = true;
    Query query(dbPath_);  // this thread's own connection, opened on first use
    FastLookup lookup(query);
    lookup.SetCancelCheck(gone);
    const std::string text = doc.Text();
    if (lookup.Load() == WordTable::Status::Failed) {
      // Spinning would hand the text back unchanged as if it had worked.
      doc.SetTextEnabled(true);
      disabled = false;
      doc.ShowMessage(kTableErrorTitle, Utf8ToGbk(lookup.error()));
      return;
    }
    const std::string spun =
        SpinText(text, keywords, [&doc] { return doc.InsertKeywordsChecked(); }, lookup);
    if (gone()) return;  // the window closed meanwhile: drop the result
    doc.SetTextEnabled(true);
    doc.SetText(spun);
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
