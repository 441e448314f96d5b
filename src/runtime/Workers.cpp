/*
 * Runs each worker on a detached thread, counted under m_ so closing can wait for zero, and lists
 * the jobs blocked in AwaitAnswer so the program's stop wakes them.
 */
#include "runtime/Workers.h"

#include <algorithm>
#include <thread>

#include "runtime/JobControl.h"

namespace moling {

Workers& Workers::Instance() {
  // Never destroyed: a worker may still finish after main has returned.
  static Workers* w = new Workers;
  return *w;
}

void Workers::Start(std::function<void()> body) {
  {
    std::lock_guard lock(m_);
    // Counted before the thread exists, so WaitIdle never sees zero while a worker is about to
    // run.
    ++running_;
  }
  std::thread([this, body = std::move(body)] {
    try {
      body();
    } catch (...) {
    }
    // Reached only after body, even one that threw: the decrement and notify release WaitIdle.
    std::lock_guard lock(m_);
    --running_;
    cv_.notify_all();
  }).detach();
}

bool Workers::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void Workers::RequestStop() {
  stopping_ = true;
  std::lock_guard lock(m_);
  for (JobControl* c : waiting_) c->Wake();
}

void Workers::Register(JobControl* waiting) {
  std::lock_guard lock(m_);
  waiting_.push_back(waiting);
}

void Workers::Unregister(JobControl* waiting) {
  std::lock_guard lock(m_);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), waiting), waiting_.end());
}

int Workers::Running() const {
  std::lock_guard lock(m_);
  return running_;
}

}  // namespace moling
