/*
 * HistoryModel keeps every history row in rows_ and keeps the positions of the rows that match the
 * filter in shown_. Every row the view sees, and every Row(i) call, goes through shown_.
 * HistoryWindow's Reload reads all rows from the database, puts them newest first, looks up the
 * WordPress post link of each uploaded row, and hands both to the model. Typing in the search box
 * restarts a 250 ms single-shot timer, so filtering waits until typing pauses. Forget and export
 * act on the rows as shown, and forgetting reloads the list afterwards.
 */
#include "collect/ui/HistoryWindow.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "widgets/Boxes.h"
#include "widgets/UiSettings.h"

namespace moling {

namespace {

// Passing the size lets the conversion take the whole string without searching it for a
// terminator.
QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

int HistoryModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invalid root index has rows, so views never look for children.
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  // The tooltip role returns the same text as the cell, so a title or address cut off by the
  // column can still be read in full.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  // index.row() is a position in shown_; Row maps it to the entry in rows_.
  const HistoryEntry& e = Row(index.row());
  switch (index.column()) {
    case 0: return Utf8(e.title);
    case 1: return Utf8(e.address);
    case 2: return Utf8(e.collectedAt);
    case 3:
      // An upload date wins over the unconfirmed state; only rows without one are checked with
      // Unconfirmed.
      if (!e.uploadedAt.empty()) return QStringLiteral("已上传 ") + Utf8(e.uploadedAt);
      // A post went out and its answer was never recorded: it may be on the site.
      return e.Unconfirmed() ? QStringLiteral("未确认") : QStringLiteral("未上传");
    case 4: return Utf8(e.fileName);
    case 5: {
      // Where the upload went: the WordPress post, else the form post.
      const auto link = links_.find(e.address);
      if (link != links_.end()) return Utf8(link->second);
      // Uploaded rows with no stored post show "表单接口". Rows never uploaded show an empty cell.
      return e.uploadedAt.empty() ? QString() : QStringLiteral("表单接口");
    }
  }
  return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row numbers count from 1 in the order shown, so they change with the filter.
  if (orientation == Qt::Vertical) return section + 1;
  static const char* const names[kColumns] = {"标题", "地址", "采集时间", "上传", "文件", "发布到"};
  return section >= 0 && section < kColumns ? QString::fromUtf8(names[section]) : QVariant();
}

void HistoryModel::SetRows(std::vector<HistoryEntry> rows, std::unordered_map<std::string, std::string> links) {
  rows_ = std::move(rows);
  links_ = std::move(links);
  // Applying the kept filter again means a reload or refresh keeps the current search. SetFilter
  // also does the model reset, so views pick up the new rows.
  SetFilter(filter_);
}

void HistoryModel::SetFilter(const QString& filter) {
  // The reset must begin before shown_ changes, so views drop indices into the old list before
  // they could point past its end.
  beginResetModel();
  filter_ = filter;
  shown_.clear();
  // The trimmed filter becomes UTF-8 and is matched as a case-sensitive substring of the UTF-8
  // title or address. For example, " news " matches any title containing "news", and an empty
  // filter keeps every row.
  const std::string f = filter.trimmed().toStdString();
  for (size_t i = 0; i < rows_.size(); ++i)
    if (f.empty() || rows_[i].title.find(f) != std::string::npos || rows_[i].address.find(f) != std::string::npos)
      shown_.push_back(i);
  endResetModel();
}

// Copies of the shown rows in display order (newest first, filtered), which is what the export
// writes.
std::vector<HistoryEntry> HistoryModel::Shown() const {
  std::vector<HistoryEntry> out;
  out.reserve(shown_.size());
  for (size_t i : shown_) out.push_back(rows_[i]);
  return out;
}

HistoryWindow::HistoryWindow(const Workplace& place, QWidget* owner)
    : QDialog(owner), dbPath_(place.DatabaseFile()), folder_(place.folder) {
  setObjectName("HistoryWindow");
  setWindowTitle(QStringLiteral("采集记录"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  searchEdit_ = new QLineEdit(this);
  searchEdit_->setObjectName("SearchEdit");
  searchEdit_->setPlaceholderText(QStringLiteral("搜索标题或地址"));
  searchEdit_->setClearButtonEnabled(true);
  rowsView_ = new QTableView(this);
  rowsView_->setObjectName("RowsView");
  countLabel_ = new QLabel(this);
  countLabel_->setObjectName("CountLabel");
  forgetButton_ = new QPushButton(QStringLiteral("忘记所选"), this);
  forgetButton_->setObjectName("ForgetButton");
  forgetButton_->setToolTip(QStringLiteral("从记录中删去所选文章: 下次采集时它们会被重新采集 (和上传)"));
  forgetButton_->setEnabled(!place.readOnly);  // another program writes this folder
  exportButton_ = new QPushButton(QStringLiteral("导出..."), this);
  exportButton_->setObjectName("ExportButton");
  exportButton_->setToolTip(QStringLiteral("把列出的记录存为 CSV 文件 (UTF-8)"));
  refreshButton_ = new QPushButton(QStringLiteral("刷新"), this);
  refreshButton_->setObjectName("RefreshButton");
  // With auto-default off, Enter in the search box triggers none of these buttons.
  for (QPushButton* b : {forgetButton_, exportButton_, refreshButton_}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(countLabel_, 1);
  buttons->addWidget(refreshButton_);
  buttons->addWidget(forgetButton_);
  buttons->addWidget(exportButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(searchEdit_);
  layout->addWidget(rowsView_, 1);
  layout->addLayout(buttons);

  model_ = new HistoryModel(this);
  rowsView_->setModel(model_);
  rowsView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rowsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rowsView_->verticalHeader()->setDefaultSectionSize(20);
  // The dates and the upload state whole in the font shown; the post
  // address takes what is left.
  const QFontMetrics fm(rowsView_->font());
  // Padding of two average characters plus 8 pixels, so each sample string fits with some margin.
  const int pad = 2 * fm.averageCharWidth() + 8;
  // Widths for the first five columns only. The sixth column, "发布到", stretches to fill what is
  // left.
  const int widths[] = {180, 220, fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + pad,
                        fm.horizontalAdvance(QStringLiteral("已上传 0000-00-00 00:00:00")) + pad, 140};
  int columns = 0;
  for (int c = 0; c < static_cast<int>(std::size(widths)); ++c) {
    rowsView_->setColumnWidth(c, widths[c]);
    columns += widths[c];
  }
  rowsView_->horizontalHeader()->setStretchLastSection(true);
  // Room for the post address too, as far as the screen goes.
  resize(columns + 260, 520);
  RestoreSize(this, QStringLiteral("history/size"), folder_);
  FitToScreen(this);

  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(250);
  // Each text change restarts the single-shot timer; qOverload picks the start() that takes no
  // arguments.
  connect(searchEdit_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
  connect(searchTimer_, &QTimer::timeout, this, &HistoryWindow::ApplySearch);
  connect(forgetButton_, &QPushButton::clicked, this, &HistoryWindow::ForgetSelected);
  connect(exportButton_, &QPushButton::clicked, this, &HistoryWindow::ExportShown);
  connect(refreshButton_, &QPushButton::clicked, this, &HistoryWindow::Reload);
  // The size is saved on finished, so it is kept however the dialog is closed.
  connect(this, &QDialog::finished, this, [this] { SaveSize(this, QStringLiteral("history/size"), folder_); });
  Reload();
}

void HistoryWindow::Reload() {
  std::vector<HistoryEntry> rows;
  std::unordered_map<std::string, std::string> links;
  // If reading fails partway, the rows read before the error are still passed to the model after
  // the box, so the list may be partial or empty.
  try {
    History history(dbPath_);
    history.ForEachStored({}, [&](const HistoryEntry& e) { rows.push_back(e); });
    long id;
    std::string link;
    // Links are looked up only for uploaded rows. emplace keeps the first link when an address
    // appears more than once.
    for (const HistoryEntry& e : rows)
      if (!e.uploadedAt.empty() && history.PostOf(e.address, id, link)) links.emplace(e.address, link);
  } catch (const std::exception& e) {
    Ui().Standalone(QStringLiteral("采集记录"), QStringLiteral("无法读取采集记录:\n") + QString::fromUtf8(e.what()));
  }
  std::reverse(rows.begin(), rows.end());  // newest first
  model_->SetRows(std::move(rows), std::move(links));
  ShowCount();
}

void HistoryWindow::ApplySearch() {
  // Stopping the timer means a direct call, or the refresh after a pause, does not filter a second
  // time when a pending timeout fires.
  searchTimer_->stop();
  model_->SetFilter(searchEdit_->text());
  ShowCount();
}

void HistoryWindow::ShowCount() {
  // rowCount is the number of rows shown after filtering, and total is the number of all rows
  // read.
  const int shown = model_->rowCount(), total = model_->total();
  countLabel_->setText(shown == total ? QStringLiteral("共 %1 条").arg(total)
                                     : QStringLiteral("列出 %1 条, 共 %2 条").arg(shown).arg(total));
}

void HistoryWindow::ForgetSelected() {
  std::set<int> rows;
  // selectedIndexes returns one index per selected cell, so the set merges them: a whole selected
  // row of six cells counts once.
  for (const QModelIndex& i : rowsView_->selectionModel()->selectedIndexes()) rows.insert(i.row());
  if (rows.empty()) {
    Ui().Standalone(QStringLiteral("采集记录"), QStringLiteral("请先选择要忘记的记录"));
    return;
  }
  if (!Ui().Question(QStringLiteral("采集记录"),
                     QStringLiteral("要忘记所选的 %1 条记录吗?\n下次采集时这些文章会被重新采集.").arg(rows.size())))
    return;
  long gone = 0;
  try {
    History history(dbPath_);
    // Row positions are mapped to addresses before Reload replaces the rows. gone adds up what
    // ForgetAddress returns, so it can differ from the number selected.
    for (int r : rows) gone += history.ForgetAddress(model_->Row(r).address);
  } catch (const std::exception& e) {
    Ui().Standalone(QStringLiteral("采集记录"), QString::fromUtf8(e.what()));
  }
  // Reload and the report run even after an error, so any forgets done before it show up in the
  // list and in the count.
  Reload();
  Ui().Standalone(QStringLiteral("采集记录"), QStringLiteral("已忘记 %1 条记录").arg(gone));
}

void HistoryWindow::ExportShown() {
  const QString path = Ui().SaveFile(this, DialogStart(folder_, QStringLiteral("采集记录.csv")), QStringLiteral("CSV (*.csv)"));
  // An empty path means the save dialog was cancelled.
  if (path.isEmpty()) return;
  const std::string csv = HistoryCsv(model_->Shown());
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
  // export leaves any existing file as it was.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(csv.data(), static_cast<qint64>(csv.size())) < 0 || !f.commit()) {
    Ui().Standalone(QStringLiteral("文件保存时出错"), path);
    return;
  }
  // The reported count is the shown row count, which matches the rows passed to HistoryCsv.
  Ui().Standalone(QStringLiteral("采集记录"), QStringLiteral("已导出 %1 条记录").arg(model_->rowCount()));
}

}  // namespace moling
