#pragma once
// The shape every job of the windows has: made of a plain parameter struct,
// started on a worker thread of its own, stopped by its flag, its ends and
// progress sent as Qt signals of the job (a QObject too). The window connects
// them with itself as context, so they arrive on its thread, and a window
// gone by then simply never gets them; the job never touches a window.
//   class SpinJob : public QObject, public Job<SpinJob> { ... void Run(); };
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <utility>

#include "runtime/JobControl.h"
#include "runtime/Workers.h"

namespace moling {

// Lets go of obj's last hold off the UI thread: the QObject goes on the UI
// thread, never on a worker while its window may be going there. The atomic
// (a member of obj, made on the UI thread) carries the worker's writes over,
// in a way the thread checker sees. Without an application there is no
// other thread: obj goes here.
template <class T>
void LetGoOnUiThread(std::shared_ptr<T> obj, std::atomic<bool>& handover) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return;
  handover.store(true, std::memory_order_release);
  QMetaObject::invokeMethod(
      app,
      [obj = std::move(obj), &handover]() mutable {
        (void)handover.load(std::memory_order_acquire);
        obj.reset();
      },
      Qt::QueuedConnection);
}

template <class J>
class Job : public std::enable_shared_from_this<J> {
 public:
  // Runs J::Run on a worker thread of its own; the job keeps itself alive
  // until Run returns. Once only; connect the signals first.
  void Start() {
    if (std::exchange(started_, true)) return;
    Workers::Instance().Start([self = this->shared_from_this()]() mutable {
      self->Run();
      std::atomic<bool>& handover = self->handover_;
      LetGoOnUiThread(std::move(self), handover);
    });
  }
  // Any thread: the job stops at its next step (a request under way is cut
  // short, a wait for an answer ends).
  void RequestStop() { control_.RequestStop(); }

 protected:
  JobControl control_;

 private:
  bool started_ = false;
  std::atomic<bool> handover_{false};
};

// Lets go of a job from inside the slot of one of its own signals: the job
// goes only once that delivery is over, on context's thread (Qt must not
// lose a sender while it delivers its signal).
template <class J>
void ReleaseAfterDelivery(std::shared_ptr<J>& job, QObject* context) {
  QMetaObject::invokeMethod(context, [gone = std::move(job)] {}, Qt::QueuedConnection);
}

}  // namespace moling
