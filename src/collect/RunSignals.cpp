#include "collect/RunSignals.h"

namespace moling {

std::shared_ptr<RunSignals> RunSignals::ForWindow() {
  return std::shared_ptr<RunSignals>(new RunSignals, [](RunSignals* events) {
    LetGoOnUiThread(std::shared_ptr<RunSignals>(events), events->handover_);
  });
}

RunSignals::~RunSignals() { emit released(); }

void RunSignals::Line(const std::string& text) {
  if (!Listening()) return;
  emit line(text);
  // A line is a count too ("异常1" is a failure): the counts shown keep up
  // with the lines, retries without a new stage included.
  emit counts();
}

void RunSignals::Stage(RunStage s) {
  if (Listening()) emit stage(s);
}

void RunSignals::Counts(const RunProgress&) {
  if (Listening()) emit counts();
}

void RunSignals::Box(RunBox kind, const std::string& title, const std::string& text) {
  if (!Listening()) return;
  emit boxAsked(kind, title, text);
  control_.AwaitAnswer();
}

void RunSignals::Ended(RunOutcome outcome, const std::string& summary) {
  if (Listening()) emit ended(outcome, summary);
}

}  // namespace moling
