#pragma once
// "测试规则" of the settings dialog on a worker thread of its own: the rules
// as typed in, the report out as a signal. Stopped, it ends at once with
// the report of a cancelled test.
#include <QObject>

#include <memory>
#include <string>

#include "collect/RuleSets.h"
#include "runtime/Job.h"

namespace moling {

struct RuleTestParams {
  RuleSet rules{};
  std::string dbPath{};  // the categories, and the WordPress password beside it
};

struct RuleTestResult {
  // The report and, unless cancelled, the notes on the rules (UTF-8).
  std::string text;
  // The markers detection proposes (GBK); empty where it proposes none.
  std::string titleStart, titleEnd, bodyStart, bodyEnd;
};

class RuleTestJob : public QObject, public Job<RuleTestJob> {
  Q_OBJECT
 public:
  explicit RuleTestJob(RuleTestParams params) : params_(std::move(params)) {}

  // The test on the calling thread; ends with finished.
  void Run();

 signals:
  void finished(const moling::RuleTestResult& result);

 private:
  const RuleTestParams params_;
};

}  // namespace moling
