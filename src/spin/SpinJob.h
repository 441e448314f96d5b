#pragma once
// The spin job of a document window ("伪原创"): rewrites a text with SpinText
// on a worker thread of its own. The window copies what the job needs into
// its parameters, and the job's end comes back as a signal; the job never
// touches a window.
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "database/Database.h"
#include "runtime/Job.h"

namespace moling {

struct SpinParams {
  // The text as the text control holds it (LF between lines); the job turns
  // it into GBK with CR LF on its own thread.
  QString text{};
  std::string keywords{};  // GBK, space-separated
  // "随机插入关键词", read at every found word, so a change while the job runs
  // counts from the next word. Null: never insert.
  std::shared_ptr<const std::atomic<bool>> insertKeywords{};
  std::string dbPath = kDefaultDbPath;
};

// Why a job gave no result.
enum class SpinFailure {
  WordTable,  // the word table cannot be read whole; the cause names the file
  Other,      // anything else; the text stays as it was
};

class SpinJob : public QObject, public Job<SpinJob> {
  Q_OBJECT
 public:
  // Created suspended: nothing runs until Start.
  explicit SpinJob(SpinParams params) : params_(std::move(params)) {}

  const SpinParams& Params() const { return params_; }

  // The job itself, on the calling thread: ends with finished or failed, or
  // with neither once stopped (its window closed, the program closing).
  void Run();

 signals:
  // The spun text, GBK with CR LF.
  void finished(const std::string& spun);
  void failed(moling::SpinFailure kind, const QString& cause);

 private:
  const SpinParams params_;
};

// The process-wide table of spin jobs: 255 slots, filled from slot 0 upward
// and never emptied, so at most 255 jobs start in one run of the program.
// The UI thread alone uses it, so it has no lock.
class SpinJobs {
 public:
  static constexpr int kSlots = 255;
  static SpinJobs& Instance();

  // First empty slot, -1 when all are filled.
  int FirstFree() const;
  int Used() const;
  const std::shared_ptr<SpinJob>& Slot(int i) const { return slots_.at(static_cast<size_t>(i)); }
  void Fill(int i, std::shared_ptr<SpinJob> job) { slots_.at(static_cast<size_t>(i)) = std::move(job); }

  // Tests only: empties every slot. Running jobs keep themselves alive.
  void ResetForTest();

 private:
  std::array<std::shared_ptr<SpinJob>, kSlots> slots_;
};

// "伪原创": the first empty slot gets a new job made of params; null, with
// nothing done, when all slots are filled. The caller connects the job's
// signals, then starts it. UI thread only.
std::shared_ptr<SpinJob> NewSpinJob(SpinParams params);

}  // namespace moling
