#pragma once
// A job's stop flag, and the one wait a job may have beside it: for an answer
// its window gives later (a box closed). A stop, or the program closing,
// ends the wait too, so a job never waits for a window that is gone.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace moling {

class JobControl {
 public:
  JobControl() = default;
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  // Any thread. The job stops at its next step; a wait ends at once.
  void RequestStop();
  // This job's stop, or the program's.
  bool StopRequested() const;
  // This job's own flag, for code that watches one flag (HTTP requests).
  const std::atomic<bool>& StopFlag() const { return stop_; }

  // The job's thread: waits until Answer is called; false when the job or
  // the program was stopped first. One wait at a time.
  bool AwaitAnswer();
  // Any thread: releases the wait (an answer given before the wait counts).
  void Answer();

 private:
  friend class Workers;
  void Wake();

  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool answered_ = false;
};

}  // namespace moling
