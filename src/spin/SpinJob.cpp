#include "spin/SpinJob.h"

#include <exception>

#include "database/DatabaseProblem.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/ControlText.h"

namespace moling {

void SpinJob::Run() {
  // Threads are new per job, but a job must start from the same random state
  // whatever thread it lands on.
  ResetSpinRandom();
  auto stopped = [this] { return control_.StopRequested(); };
  if (stopped()) return;
  try {
    DbConnection query(params_.dbPath);  // this thread's own connection
    FastLookup lookup(query);
    lookup.SetCancelCheck(stopped);
    // A table that cannot be read whole would give the text back unchanged
    // without a word: say so instead, naming the file.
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
      if (!stopped()) emit failed(SpinFailure::WordTable, QString::fromStdString(DatabaseProblemText(params_.dbPath, problem)));
      return;
    }
    const std::shared_ptr<const std::atomic<bool>> insert = params_.insertKeywords;
    std::string spun = SpinText(CrLfGbk(params_.text), params_.keywords, [&insert] { return insert && insert->load(); }, lookup);
    if (stopped()) return;  // the window closed meanwhile: nobody takes the result
    emit finished(spun);
  } catch (const SpinCancelled&) {
  } catch (const std::exception& e) {
    if (!stopped()) emit failed(SpinFailure::Other, QString::fromUtf8(e.what()));
  } catch (...) {
    if (!stopped()) emit failed(SpinFailure::Other, QString());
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

std::shared_ptr<SpinJob> NewSpinJob(SpinParams params) {
  SpinJobs& jobs = SpinJobs::Instance();
  const int slot = jobs.FirstFree();
  if (slot < 0) return nullptr;
  auto job = std::make_shared<SpinJob>(std::move(params));
  jobs.Fill(slot, job);
  return job;
}

}  // namespace moling
