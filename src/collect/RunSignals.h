#pragma once
// A collection run's events as Qt signals, for a window: connected with the
// window as context, they arrive on its thread in the order the run made
// them, and a window gone by then simply never gets them. A box is a signal
// and an answer: the run waits for Answer (or a stop) on its own thread,
// never for the window's.
#include <QObject>

#include <atomic>
#include <memory>
#include <string>

#include "collect/CollectionJob.h"
#include "runtime/Job.h"
#include "runtime/JobControl.h"

namespace moling {

class RunSignals : public QObject, public CollectionEvents {
  Q_OBJECT
 public:
  RunSignals() = default;
  // The run has let go of its events: its progress reads as ended by now.
  ~RunSignals() override;

  // CollectionEvents, on the run's thread.
  void Line(const std::string& text) override;
  void Stage(RunStage stage) override;
  void Counts(const RunProgress&) override;
  // Emits boxAsked, then waits until Answer is called or nobody listens.
  void Box(RunBox kind, const std::string& title, const std::string& text) override;
  void Ended(RunOutcome outcome, const std::string& summary) override;
  bool Listening() const override { return !control_.StopRequested(); }

  // Any thread: the box was closed; the run goes on.
  void Answer() { control_.Answer(); }
  // Any thread: nobody takes the events any more (the window closed); the
  // run stops at its next step, a box's wait included.
  void StopListening() { control_.RequestStop(); }

  // Made for a window: the run lets go of its events on its own thread, and
  // they go on the UI thread then (see LetGoOnUiThread).
  static std::shared_ptr<RunSignals> ForWindow();

 signals:
  // Texts are GBK.
  void line(const std::string& text);
  void stage(moling::RunStage stage);
  void counts();
  void boxAsked(moling::RunBox kind, const std::string& title, const std::string& text);
  void ended(moling::RunOutcome outcome, const std::string& summary);
  void released();

 private:
  JobControl control_;
  std::atomic<bool> handover_{false};
};

}  // namespace moling
