#include "runtime/JobControl.h"

#include <utility>

#include "runtime/Workers.h"

namespace moling {

void JobControl::RequestStop() {
  stop_.store(true);
  Wake();
}

bool JobControl::StopRequested() const { return stop_.load() || Workers::Instance().Stopping().load(); }

bool JobControl::AwaitAnswer() {
  Workers& workers = Workers::Instance();
  // Registered first, so that the program's stop cannot slip in between the
  // check and the wait.
  workers.Register(this);
  bool answered;
  {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return answered_ || StopRequested(); });
    answered = std::exchange(answered_, false);
  }
  workers.Unregister(this);
  return answered && !StopRequested();
}

void JobControl::Answer() {
  std::lock_guard lock(m_);
  answered_ = true;
  cv_.notify_all();
}

void JobControl::Wake() {
  std::lock_guard lock(m_);
  cv_.notify_all();
}

}  // namespace moling
