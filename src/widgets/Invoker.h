#pragma once
// Carries a worker's operation out on the UI thread and makes the worker wait
// for it (a blocking hand-over), or for an answer the UI thread gives later
// (a box). At shutdown every waiting worker is released with WindowGone
// instead of waiting for a loop that no longer runs.
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace moling {

class Invoker : public QObject {
  Q_OBJECT
 public:
  // Made on the UI thread before any worker starts.
  static Invoker& Instance();

  // Runs fn on the UI thread and waits for it; rethrows what fn throws.
  // Throws WindowGone when the program is closing.
  void Call(const std::function<void()>& fn);
  // Runs fn on the UI thread later and returns at once; dropped when the
  // program is closing. The task goes through the same locked queue as
  // Call's, so the worker's writes are seen by the UI thread.
  void Post(std::function<void()> fn);
  // From a worker: runs start on the UI thread, which goes back to its loop
  // at once, and waits until the answer start was given is called (on the UI
  // thread, whenever: a box closed). Throws what start throws, and
  // WindowGone when the program is closing.
  using Answer = std::function<void()>;
  void Await(const std::function<void(Answer)>& start);

  // Releases all waiting and future callers (program closing).
  void Shutdown();

 private:
  struct Task;
  Invoker();
  Q_INVOKABLE void Drain();

  std::mutex m_;
  std::deque<std::shared_ptr<Task>> queue_;
  std::condition_variable answered_;
  bool shutdown_ = false;
};

}  // namespace moling
