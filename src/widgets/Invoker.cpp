#include "widgets/Invoker.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <exception>

#include "runtime/WindowGone.h"

namespace moling {

struct Invoker::Task {
  std::function<void()> fn;
  std::exception_ptr error;
  bool done = false;
  bool running = false;  // on the UI thread now: its worker must wait
  std::condition_variable cv;
};

Invoker& Invoker::Instance() {
  // Never destroyed: workers may still call it while the program ends.
  static Invoker* inv = new Invoker;
  return *inv;
}

Invoker::Invoker() { moveToThread(QCoreApplication::instance()->thread()); }

void Invoker::Call(const std::function<void()>& fn) {
  if (QThread::currentThread() == thread()) {
    fn();  // already on the UI thread
    return;
  }
  auto task = std::make_shared<Task>();
  task->fn = fn;
  std::unique_lock lock(m_);
  if (shutdown_) throw WindowGone();
  queue_.push_back(task);
  QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
  task->cv.wait(lock, [&] { return task->done || (shutdown_ && !task->running); });
  if (!task->done) throw WindowGone();
  if (task->error) std::rethrow_exception(task->error);
}

void Invoker::Post(std::function<void()> fn) {
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  std::lock_guard lock(m_);
  if (shutdown_) return;
  queue_.push_back(task);
  QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void Invoker::Await(const std::function<void(Answer)>& start) {
  if (QThread::currentThread() == thread()) {
    start([] {});  // the UI thread never waits
    return;
  }
  auto given = std::make_shared<bool>(false);  // guarded by m_
  Call([&] {
    start([this, given] {
      std::lock_guard lock(m_);
      *given = true;
      answered_.notify_all();
    });
  });
  std::unique_lock lock(m_);
  answered_.wait(lock, [&] { return *given || shutdown_; });
  if (!*given) throw WindowGone();
}

void Invoker::Drain() {
  // One task per pass: a task may open a modal box whose nested loop drains
  // the following ones.
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(m_);
      if (queue_.empty() || shutdown_) return;
      task = queue_.front();
      queue_.pop_front();
      task->running = true;
    }
    std::exception_ptr error;
    try {
      task->fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(m_);
    task->error = error;
    task->done = true;
    task->cv.notify_all();
  }
}

void Invoker::Shutdown() {
  std::lock_guard lock(m_);
  shutdown_ = true;
  for (auto& t : queue_) t->cv.notify_all();
  queue_.clear();
  answered_.notify_all();
}

}  // namespace moling
