#pragma once
// The settings dialog's rule test: "测试规则" tests the fields as typed on a
// worker while the dialog stays usable, its report shows in a window of its
// own, and "采用建议标志" hands on the markers the test proposed.
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

#include "collect/RuleTestJob.h"

class QPlainTextEdit;
class QPushButton;

namespace moling {

// Its buttons sit on the dialog itself, at the dialog's coordinates.
class RuleTestPanel : public QObject {
  Q_OBJECT
 public:
  // typed: what to test, read when the test starts.
  // The report's size is kept in workFolder.
  RuleTestPanel(QWidget* dialog, std::filesystem::path workFolder, std::function<RuleTestParams()> typed);
  // A test under way stops; its report is dropped.
  ~RuleTestPanel() override;

  // "测试规则": starts a test; while one runs ("取消测试"), cancels it.
  void StartOrCancel();
  bool Testing() const { return test_ != nullptr; }
  // A test under way ends at its next step; its report, cancelled, still
  // comes.
  void Stop();
  // The report's place on opening: beside the dialog, inside the screen.
  void PlaceReport();

  QPushButton* UseProposedButton() const { return useProposedButton_; }

 signals:
  // "采用建议标志": the markers the last test proposed (GBK; empty where it
  // proposed none).
  void useMarkers(const moling::RuleTestResult& proposed);

 protected:
  // Keeps the report's size when it is closed.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowResult(const RuleTestResult& result);

  QWidget* dialog_;
  // Kept: the report's size is saved there when it hides, which may be
  // while the dialog's owner is going.
  std::filesystem::path workFolder_;
  std::function<RuleTestParams()> typed_;
  QPushButton* testButton_;        // "测试规则"; "取消测试" while one runs
  QPlainTextEdit* report_;         // the last test's report, a window of its own
  QPushButton* useProposedButton_;  // "采用建议标志"
  std::shared_ptr<RuleTestJob> test_;  // the test under way
  RuleTestResult proposed_;            // its markers, once it has ended
};

}  // namespace moling
