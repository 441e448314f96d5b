#include "collect/RuleTestJob.h"

#include <vector>

#include "collect/RulePlan.h"
#include "collect/RuleTest.h"
#include "runtime/Workers.h"

namespace moling {

namespace {

// What the report adds in plain words: settings that mislead, how much a run
// as set fetches, and a category the database no longer offers (UTF-8).
std::string RuleNotes(const RuleSet& rules, const RuleTestReport& report, const std::string& db) {
  std::string t = PlanNotes(rules, report.list.ok, report.linkCount);
  std::vector<std::string> items;
  if (ReadCategoryItems(db, items)) {
    const std::string missing = MissingCategory(rules, items);
    if (!missing.empty()) t += "注意: " + MissingCategoryText(missing) + "\n";
    if (const std::string empty = EmptyCategoryText(rules, items); !empty.empty()) t += "注意: " + empty + "\n";
  }
  return t;
}

}  // namespace

void RuleTestJob::Run() {
  // An address no request can reach is said before anything is fetched.
  if (std::string problem = SourceAddressProblem(params_.rules.texts[CollectionRules::SourceUrl]); !problem.empty()) {
    RuleTestResult result;
    result.text = problem + "\n";
    emit finished(result);
    return;
  }
  const RuleTestReport report =
      TestRules(params_.rules, &control_.StopFlag(), {}, &Workers::Instance().Stopping(), params_.dbPath);
  RuleTestResult result;
  result.text = report.Text();
  if (!report.cancelled) result.text += RuleNotes(params_.rules, report, params_.dbPath);
  result.titleStart = report.listDetection.proposedStart;
  result.titleEnd = report.listDetection.proposedEnd;
  result.bodyStart = report.bodyDetection.proposedStart;
  result.bodyEnd = report.bodyDetection.proposedEnd;
  emit finished(result);
}

}  // namespace moling
