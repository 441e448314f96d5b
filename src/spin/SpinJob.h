#pragma once
// The spin job of a document window ("伪原创"): a worker that rewrites the
// window's whole text with SpinText and puts the result back.
#include <array>
#include <memory>
#include <string>

#include "database/Database.h"
#include "spin/DocumentPort.h"

namespace moling {

class SpinJob : public std::enable_shared_from_this<SpinJob> {
 public:
  // Created suspended: nothing runs until Start.
  explicit SpinJob(std::shared_ptr<DocumentPort> owner, std::string dbPath = kDefaultDbPath);

  // The window this job works on; set at creation, never changed.
  const std::shared_ptr<DocumentPort> OwnerDocument;

  // Runs Execute on a worker thread of its own. Once only.
  void Start();

  // The job itself, on the calling thread: copy the keywords, disable the
  // text, read it, spin it (the check box read at every found word), enable
  // the text and replace it. When the window goes away (or the program
  // closes) the job stops and touches nothing more; a word table that cannot
  // be read is shown in a box naming the file; any other failure leaves the
  // text as it was and enables it again.
  void Execute();

 private:
  const std::string dbPath_;
  bool started_ = false;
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

// "伪原创": takes the first empty slot, creates the job suspended for doc,
// puts it into the slot and starts it. False, with nothing done, when all
// slots are filled (or doc is null). UI thread only.
bool StartSpinJob(std::shared_ptr<DocumentPort> doc, std::string dbPath = kDefaultDbPath);

}  // namespace moling
