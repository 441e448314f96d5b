#pragma once
// Worker threads (spin jobs, collection runs) are started through here so
// that closing the program can tell them to stop and wait a moment for them.
// Nothing else waits for a worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace moling {

class JobControl;

class Workers {
 public:
  static Workers& Instance();

  // Runs body on a new thread of its own. Exceptions escaping body end the
  // worker silently.
  void Start(std::function<void()> body);

  // Set when the program is closing; workers stop at their next step, and a
  // job waiting for an answer stops waiting.
  const std::atomic<bool>& Stopping() const { return stopping_; }
  void RequestStop();

  // Waits until no worker is running; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);
  int Running() const;

 private:
  friend class JobControl;
  // The jobs waiting for an answer now, woken by RequestStop.
  void Register(JobControl* waiting);
  void Unregister(JobControl* waiting);

  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  int running_ = 0;
  std::vector<JobControl*> waiting_;
};

}  // namespace moling
