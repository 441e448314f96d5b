#pragma once
// How a retried step waits between its attempts. Plain values: the windows
// are given one at start (with their Workplace), a run takes it in its job.
#include <chrono>
#include <functional>

namespace moling {

// From firstWait, doubling, never more than maxWait. A wait ends early when
// the run is stopped.
struct RetryPolicy {
  std::chrono::milliseconds firstWait{500};
  std::chrono::milliseconds maxWait{4000};
  // Tests: called instead of waiting, with the wait that was due.
  std::function<void(std::chrono::milliseconds)> waitHook;
};

}  // namespace moling
