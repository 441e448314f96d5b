#pragma once
// "词库管理": the word table data1 in a window. Search as you type over both
// sides, the matching rows fetched a page at a time, single-row add, edit and
// delete, import of a word list (shape detected, preview, progress, cancel)
// on a worker, and export to a TAB-separated UTF-8 file.
//
// A modeless tool window rather than an MDI child: the frame's MDI area is
// the documents' place, and the table is one per database, not per document;
// being modeless, the documents (and their spins) stay usable meanwhile.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

#include "database/WordImportJob.h"
#include "database/WordListImport.h"
#include "database/ui/WordTableModel.h"
#include "runtime/Workplace.h"

namespace moling {

class WordTableManager : public QDialog {
  Q_OBJECT
 public:
  // The word table of place's database; its files are proposed in place's folder.
  WordTableManager(const Workplace& place, QWidget* owner);
  ~WordTableManager() override;

  WordTableModel* model() const { return model_; }
  bool importing() const { return static_cast<bool>(import_); }

  // Runs the search now instead of after the typing pause.
  void ApplySearch();
  // "添加", "修改", "删除".
  void AddRow();
  void EditRow();
  void DeleteRows();
  // "导入...": asks for a file and shows its preview.
  void ChooseImportFile();
  // Reads a word list and previews it with the detected format.
  void LoadImportFile(const QString& path);
  // The preview again with the options as set.
  void UpdatePreview();
  // "开始导入": the whole file on a worker.
  void StartImport() { StartImportSkipping(false); }
  // "取消" while importing.
  void CancelImport();
  // "导出...": every row, or the search result when chosen.
  void ExportRows();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Controls, found by their objectNames ("CountLabel", "SearchEdit", ...).
  QLabel* countLabel_;
  QLineEdit* searchEdit_;
  QTableView* rowsView_;
  QLabel* wordLabel_;
  QLineEdit* wordEdit_;
  QLabel* partnerLabel_;
  QLineEdit* partnerEdit_;
  QPushButton* addButton_;
  QPushButton* editButton_;
  QPushButton* deleteButton_;
  QPushButton* importButton_;
  QPushButton* exportButton_;
  QCheckBox* exportMatchesCheck_;
  QGroupBox* importGroup_;
  QLabel* formatLabel_;
  QCheckBox* skipOddCheck_;  // "跳过不是两个字的词", on by default
  QLabel* separatorLabel_;
  QComboBox* separatorCombo_;
  QLabel* encodingLabel_;
  QComboBox* encodingCombo_;
  QCheckBox* bothWaysCheck_;
  QCheckBox* groupsCheck_;
  QTableWidget* previewTable_;
  QPushButton* startImportButton_;
  QPushButton* cancelImportButton_;
  QProgressBar* importProgress_;
  QLabel* importStatusLabel_;

  WordListOptions ChosenOptions() const;
  void ShowCounts();
  void ShowSelectedRow();
  void SetImporting(bool on);
  // The import's signals.
  void ShowImportProgress(long done, long total);
  void StartImportSkipping(bool badLines);
  void ShowImportDone(long added, long duplicates, long skippedOdd, long skippedBad);
  // Selects the row of this rowid again, when the view holds it.
  void SelectRowOf(int64_t rowid);
  void ShowImportCancelled();
  void ShowImportFailed(const QString& message, bool badLine);
  // After any end: the controls back; then the table and its counts again.
  void EndImport();
  void ShowRows();

  std::string dbPath_;
  std::filesystem::path folder_;
  WordTableModel* model_;
  QTimer* searchTimer_;
  std::shared_ptr<const std::string> importBytes_;
  QString importPath_;
  WordListFormat detected_;
  std::shared_ptr<WordImportJob> import_;  // the import under way
};

}  // namespace moling
