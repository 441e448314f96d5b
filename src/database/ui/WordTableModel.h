#pragma once
// The rows of data1 for a QTableView, fetched a page at a time as the view
// scrolls, filtered by the search text in the statement itself.
#include <QAbstractTableModel>

#include <vector>

#include "database/WordTableEditor.h"

namespace moling {

// Hover text of a row whose word spinning never looks up.
QString UnusedWordTip();

class WordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kPageRows = 256;

  explicit WordTableModel(const std::string& dbPath, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // Starts over with another search text (empty: every row), counts, and
  // fetches the first page.
  void SetSearch(const QString& text);
  // Starts over with the same search (after edits and imports).
  void Refresh() { SetSearch(search_); }

  const QString& search() const { return search_; }
  // Matches are counted up to this many; past it the count is a floor.
  static constexpr long kCountAtMost = 10000;

  // Rows matching the search (at most kCountAtMost + 1), and rows in the
  // table, as of the last reset.
  long matches() const { return matches_; }
  bool matchesCapped() const { return matches_ > kCountAtMost; }
  long total() const { return total_; }
  const WordTableRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }

  WordTableEditor& editor() { return editor_; }

 signals:
  // A read failed (engine message); the model stops fetching.
  void failed(const QString& message);

 private:
  WordTableEditor editor_;
  QString search_;
  std::vector<WordTableRow> rows_;
  bool atEnd_ = false;
  long matches_ = 0;
  long total_ = 0;
};

}  // namespace moling
