#pragma once
// "采集记录": the collection history of the working folder's database in a
// window: search over title and address, title, address, dates and upload
// state, forget the selected rows (they are collected again next time), and
// export the rows shown as CSV.
#include <QAbstractTableModel>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <string>
#include <unordered_map>
#include <vector>

#include "database/History.h"
#include "runtime/Workplace.h"

namespace moling {

class HistoryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Title, address, collected, upload state, file, where the upload went.
  static constexpr int kColumns = 6;

  // All rows (as stored, UTF-8) with the links of their WordPress posts by
  // address, then the ones matching filter.
  void SetRows(std::vector<HistoryEntry> rows, std::unordered_map<std::string, std::string> links = {});
  void SetFilter(const QString& filter);
  const HistoryEntry& Row(int shown) const { return rows_[shown_[static_cast<size_t>(shown)]]; }
  std::vector<HistoryEntry> Shown() const;
  int total() const { return static_cast<int>(rows_.size()); }

 private:
  std::vector<HistoryEntry> rows_;
  std::unordered_map<std::string, std::string> links_;
  std::vector<size_t> shown_;
  QString filter_;
};

class HistoryWindow : public QDialog {
  Q_OBJECT
 public:
  // The history of place's database; nothing is forgotten when place is read-only.
  HistoryWindow(const Workplace& place, QWidget* owner);

  HistoryModel* model() const { return model_; }

  // Reads the rows again from the database.
  void Reload();
  void ApplySearch();
  // Forgets the selected rows, after asking.
  void ForgetSelected();
  void ExportShown();

 private:
  QLineEdit* searchEdit_;
  QTableView* rowsView_;
  QLabel* countLabel_;
  QPushButton* forgetButton_;   // "忘记所选"
  QPushButton* exportButton_;   // "导出..."
  QPushButton* refreshButton_;  // "刷新"

  void ShowCount();
  std::string dbPath_;
  std::filesystem::path folder_;  // where the export is proposed and the size kept
  HistoryModel* model_;
  QTimer* searchTimer_;
};

}  // namespace moling
