/*
 * Shows the word table in a QTableView, one page at a time. `SetSearch` resets the model, counts
 * the rows of the whole table and loads the first page at once. It then works out how many rows
 * match the search. After that, the view's `canFetchMore`/`fetchMore` calls add further pages at
 * the bottom until a page comes back short or a read fails. Every read goes through `editor_`. Its
 * exceptions never leave the model; they turn into the `failed` signal and stop further fetching.
 */
#include "database/ui/WordTableModel.h"

#include <QColor>

#include "database/WordListImport.h"

namespace moling {

WordTableModel::WordTableModel(const std::string& dbPath, QObject* parent)
    : QAbstractTableModel(parent), editor_(dbPath) {}

int WordTableModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has children, so any valid parent gets 0 rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int WordTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QString UnusedWordTip() {
  return QStringLiteral("不是两个字: 伪原创按两个字查词, 这一行用不上");
}

QVariant WordTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // The view asks only for rows below `rowCount`, so `at` stays in range.
  const WordTableRow& r = rows_.at(static_cast<size_t>(index.row()));
  // Only column 0 is marked, and only for the foreground and tool-tip roles. A word `SpinUsesWord`
  // rejects turns red and gets the hover text; every other role falls through to the display check
  // below.
  if (index.column() == 0 && (role == Qt::ForegroundRole || role == Qt::ToolTipRole) && !SpinUsesWord(r.a))
    return role == Qt::ForegroundRole ? QVariant(QColor(200, 0, 0)) : QVariant(UnusedWordTip());
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  // The stored bytes are decoded as UTF-8. Display and edit give the same text.
  return QString::fromUtf8(index.column() == 0 ? r.a : r.b);
}

QVariant WordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Vertical header numbers rows from 1 for section 0.
  if (orientation == Qt::Vertical) return section + 1;
  return section == 0 ? QStringLiteral("词语") : QStringLiteral("替换为");
}

bool WordTableModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !atEnd_; }

void WordTableModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || atEnd_) return;
  std::vector<WordTableRow> page;
  try {
    // Passes the search text, the rowid of the last row held (0 before any row) and the page size.
    page = editor_.Page({search_.toStdString()}, rows_.empty() ? 0 : rows_.back().rowid, kPageRows);
  } catch (const std::exception& e) {
    // A failed read ends fetching, so `canFetchMore` turns false and the view stops asking; rows
    // already held stay shown.
    atEnd_ = true;
    emit failed(QString::fromUtf8(e.what()));
    return;
  }
  // A short page marks the end. When the table ends exactly on a full page, the next call gets an
  // empty page, which sets `atEnd_` and inserts nothing.
  atEnd_ = page.size() < static_cast<size_t>(kPageRows);
  if (page.empty()) return;
  const int first = static_cast<int>(rows_.size());
  // The last index is inclusive: with 256 rows held and a page of 100, rows 256 to 355 are
  // announced.
  beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  endInsertRows();
}

void WordTableModel::SetSearch(const QString& text) {
  beginResetModel();
  search_ = text;
  rows_.clear();
  atEnd_ = false;
  QString error;
  try {
    // Counts the whole table, independent of the search.
    total_ = editor_.Count();
  } catch (const std::exception& e) {
    atEnd_ = true;
    total_ = 0;
    error = QString::fromUtf8(e.what());
  }
  // Zeroed inside the reset, so whoever reacts to the reset reads 0 until the count below is
  // known.
  matches_ = 0;
  endResetModel();
  // The signal goes out only after `endResetModel`, so its slots see a consistent, empty model.
  if (!error.isEmpty()) {
    emit failed(error);
    return;
  }
  // The first page now, so the rows are there as soon as the search returns.
  fetchMore({});
  if (text.isEmpty()) {
    matches_ = total_;
  } else if (atEnd_) {
    // The page scanned to the end: the count is known without a second scan.
    matches_ = static_cast<long>(rows_.size());
  } else {
    try {
      // Asks for at most one more than the cap, so `matchesCapped` can tell a count past
      // `kCountAtMost`. On failure `matches_` stays 0 while the fetched rows remain.
      matches_ = editor_.CountMatches({text.toStdString()}, kCountAtMost + 1);
    } catch (const std::exception& e) {
      emit failed(QString::fromUtf8(e.what()));
    }
  }
}

}  // namespace moling
