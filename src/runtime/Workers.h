#pragma once
// Worker threads (spin jobs, collection runs) are started through here so
// that closing the program can tell them to stop and wait a moment for them.
// Nothing else waits for a worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace moling {

class Workers {
 public:
  static Workers& Instance();

  // Runs body on a new thread of its own. Exceptions escaping body end the
  // worker silently.
  void Start(std::function<void()> body);

  // Set when the program is closing; workers stop at their next step.
  const std::atomic<bool>& Stopping() const { return stopping_; }
  void RequestStop() { stopping_ = true; }

  // Waits until no worker is running; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);
  int Running() const;

 private:
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace moling
