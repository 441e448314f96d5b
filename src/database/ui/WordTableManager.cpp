/*
 * A modeless window over one database's word table. A WordTableModel feeds the table view; the
 * search line reaches it through a single-shot timer, and the add, edit and delete buttons write
 * through the model's editor and then Refresh it. An import reads a whole file into shared bytes,
 * detects its format once, and re-parses the first lines for the preview whenever an option
 * changes. It then runs a WordImportJob whose progress, finished, cancelled and failed signals
 * drive the handlers here. import_ is set from StartImportSkipping until EndImport, and
 * SetImporting disables the writing controls for that span. Export writes all rows, or the search
 * result, as TAB-separated lines through QSaveFile.
 */
#include "database/ui/WordTableManager.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>

#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace moling {

namespace {

// Files larger than this are refused before reading: no word list is.
constexpr qint64 kMaxImportBytes = 512ll * 1024 * 1024;
// Only this many lines of the file are parsed for the preview table.
constexpr int kPreviewLines = 20;

// Why a pair typed into the window cannot be stored, or empty.
QString PairProblem(const QString& a, const QString& b) {
  // An empty field is reported first; an empty return means the pair is acceptable.
  if (a.isEmpty() || b.isEmpty()) return QStringLiteral("词语和替换词都不能为空");
  for (QChar c : a)
    if (c.unicode() < 0x21) return QStringLiteral("词语不能含空格或控制字符");
  // A character that GBK cannot hold does not survive the round trip, so the stored text would
  // differ from what was typed.
  if (FromGbk(ToGbk(a)) != a || FromGbk(ToGbk(b)) != b) return QStringLiteral("含有GBK没有的字符");
  return {};
}

// A word spinning never looks up: marked, with the reason on hover.
void MarkUnusedWord(QTableWidgetItem* item) {
  // A red foreground plus a hover tip, set on the preview's word cell.
  item->setForeground(QColor(200, 0, 0));
  item->setToolTip(UnusedWordTip());
}


}  // namespace

WordTableManager::WordTableManager(const Workplace& place, QWidget* owner)
    : QDialog(owner), dbPath_(place.DatabaseFile()), folder_(place.folder) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("词库管理"));
  setModal(false);
  resize(640, 640);
  // Every control has absolute geometry, so the window cannot be resized.
  setFixedSize(640, 640);

  countLabel_ = new QLabel(this);
  countLabel_->setObjectName("CountLabel");
  countLabel_->setGeometry(8, 8, 420, 21);
  searchEdit_ = new QLineEdit(this);
  searchEdit_->setObjectName("SearchEdit");
  searchEdit_->setGeometry(8, 36, 420, 23);
  searchEdit_->setPlaceholderText(QStringLiteral("搜索: 词语开头或替换词中的文字"));
  searchEdit_->setClearButtonEnabled(true);
  rowsView_ = new QTableView(this);
  rowsView_->setObjectName("RowsView");
  rowsView_->setGeometry(8, 66, 420, 330);

  wordLabel_ = new QLabel(QStringLiteral("词语"), this);
  wordLabel_->setObjectName("WordLabel");
  wordLabel_->setGeometry(440, 66, 190, 21);
  wordEdit_ = new QLineEdit(this);
  wordEdit_->setObjectName("WordEdit");
  wordEdit_->setGeometry(440, 88, 190, 23);
  partnerLabel_ = new QLabel(QStringLiteral("替换为"), this);
  partnerLabel_->setObjectName("PartnerLabel");
  partnerLabel_->setGeometry(440, 116, 190, 21);
  partnerEdit_ = new QLineEdit(this);
  partnerEdit_->setObjectName("PartnerEdit");
  partnerEdit_->setGeometry(440, 138, 190, 23);
  addButton_ = new QPushButton(QStringLiteral("添加"), this);
  addButton_->setObjectName("AddButton");
  addButton_->setGeometry(440, 172, 90, 25);
  editButton_ = new QPushButton(QStringLiteral("修改"), this);
  editButton_->setObjectName("EditButton");
  editButton_->setGeometry(540, 172, 90, 25);
  deleteButton_ = new QPushButton(QStringLiteral("删除"), this);
  deleteButton_->setObjectName("DeleteButton");
  deleteButton_->setGeometry(440, 204, 90, 25);
  importButton_ = new QPushButton(QStringLiteral("导入..."), this);
  importButton_->setObjectName("ImportButton");
  importButton_->setGeometry(440, 300, 90, 25);
  exportButton_ = new QPushButton(QStringLiteral("导出..."), this);
  exportButton_->setObjectName("ExportButton");
  exportButton_->setGeometry(540, 300, 90, 25);
  exportMatchesCheck_ = new QCheckBox(QStringLiteral("只导出搜索结果"), this);
  exportMatchesCheck_->setObjectName("ExportMatchesCheck");
  exportMatchesCheck_->setGeometry(440, 332, 190, 21);

  importGroup_ = new QGroupBox(QStringLiteral("导入"), this);
  importGroup_->setObjectName("ImportGroup");
  importGroup_->setGeometry(8, 404, 624, 228);
  formatLabel_ = new QLabel(QStringLiteral("请选择词库文件"), importGroup_);
  formatLabel_->setObjectName("FormatLabel");
  formatLabel_->setGeometry(8, 20, 420, 21);
  skipOddCheck_ = new QCheckBox(QStringLiteral("跳过不是两个字的词"), importGroup_);
  skipOddCheck_->setObjectName("SkipOddCheck");
  skipOddCheck_->setGeometry(436, 20, 180, 21);
  skipOddCheck_->setChecked(true);
  skipOddCheck_->setToolTip(QStringLiteral("伪原创按两个字查词, 别的长度的词永远用不上 (只在全文最末尾可能配上)"));
  separatorLabel_ = new QLabel(QStringLiteral("分隔"), importGroup_);
  separatorLabel_->setObjectName("SeparatorLabel");
  separatorLabel_->setGeometry(8, 46, 28, 23);
  separatorCombo_ = new QComboBox(importGroup_);
  separatorCombo_->setObjectName("SeparatorCombo");
  separatorCombo_->setGeometry(38, 46, 90, 23);
  // The item order matters: index 0 means the detected separator, and index k maps to
  // WordListSeparator value k-1 in ChosenOptions.
  for (const char* s : {"自动识别", "TAB", "逗号", "等号", "箭头", "空格"}) separatorCombo_->addItem(QString::fromUtf8(s));
  encodingCombo_ = new QComboBox(importGroup_);
  encodingCombo_->setObjectName("EncodingCombo");
  encodingCombo_->setGeometry(166, 46, 82, 23);
  encodingLabel_ = new QLabel(QStringLiteral("编码"), importGroup_);
  encodingLabel_->setObjectName("EncodingLabel");
  encodingLabel_->setGeometry(136, 46, 28, 23);
  separatorLabel_->setBuddy(separatorCombo_);
  encodingLabel_->setBuddy(encodingCombo_);
  // Index 0 keeps the detected encoding, 1 forces UTF-8 and 2 forces GBK.
  for (const char* s : {"自动识别", "UTF-8", "GBK"}) encodingCombo_->addItem(QString::fromUtf8(s));
  bothWaysCheck_ = new QCheckBox(QStringLiteral("双向"), importGroup_);
  bothWaysCheck_->setObjectName("BothWaysCheck");
  bothWaysCheck_->setGeometry(256, 46, 56, 23);
  groupsCheck_ = new QCheckBox(QStringLiteral("同组互换"), importGroup_);
  groupsCheck_->setObjectName("GroupsCheck");
  groupsCheck_->setGeometry(316, 46, 90, 23);
  startImportButton_ = new QPushButton(QStringLiteral("开始导入"), importGroup_);
  startImportButton_->setObjectName("StartImportButton");
  startImportButton_->setGeometry(430, 45, 90, 25);
  cancelImportButton_ = new QPushButton(QStringLiteral("取消"), importGroup_);
  cancelImportButton_->setObjectName("CancelImportButton");
  cancelImportButton_->setGeometry(526, 45, 90, 25);
  previewTable_ = new QTableWidget(0, 3, importGroup_);
  previewTable_->setObjectName("PreviewTable");
  previewTable_->setGeometry(8, 76, 608, 114);
  previewTable_->setHorizontalHeaderLabels({QStringLiteral("行"), QStringLiteral("词语"), QStringLiteral("替换为")});
  previewTable_->verticalHeader()->hide();
  previewTable_->verticalHeader()->setDefaultSectionSize(20);
  previewTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  previewTable_->setColumnWidth(0, 60);
  previewTable_->horizontalHeader()->setStretchLastSection(true);
  importProgress_ = new QProgressBar(importGroup_);
  importProgress_->setObjectName("ImportProgress");
  importProgress_->setGeometry(8, 196, 300, 21);
  // The bar counts in thousandths; ShowImportProgress scales done/total to this range.
  importProgress_->setRange(0, 1000);
  importProgress_->setValue(0);
  importStatusLabel_ = new QLabel(importGroup_);
  importStatusLabel_->setObjectName("ImportStatusLabel");
  importStatusLabel_->setGeometry(316, 196, 300, 21);
  // Start becomes usable only once a loaded file previews acceptably, and Cancel only while a job
  // runs.
  startImportButton_->setEnabled(false);
  cancelImportButton_->setEnabled(false);
  // With autoDefault off, Enter in a line edit presses none of these buttons.
  for (QPushButton* b : {addButton_, editButton_, deleteButton_, importButton_, exportButton_, startImportButton_,
                         cancelImportButton_})
    b->setAutoDefault(false);

  model_ = new WordTableModel(dbPath_, this);
  rowsView_->setModel(model_);
  rowsView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rowsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rowsView_->horizontalHeader()->setStretchLastSection(true);
  rowsView_->setColumnWidth(0, 150);
  rowsView_->verticalHeader()->setDefaultSectionSize(20);

  // Search after a pause in typing, not at every key.
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  // Each textChanged restarts the timer, so the search runs 250 ms after the last keystroke.
  searchTimer_->setInterval(250);

  setTabOrder(searchEdit_, rowsView_);
  setTabOrder(rowsView_, wordEdit_);
  setTabOrder(wordEdit_, partnerEdit_);
  setTabOrder(partnerEdit_, addButton_);
  setTabOrder(addButton_, editButton_);
  setTabOrder(editButton_, deleteButton_);
  setTabOrder(deleteButton_, importButton_);
  setTabOrder(importButton_, exportButton_);
  setTabOrder(exportButton_, exportMatchesCheck_);
  setTabOrder(exportMatchesCheck_, separatorCombo_);
  setTabOrder(separatorCombo_, encodingCombo_);
  setTabOrder(encodingCombo_, bothWaysCheck_);
  setTabOrder(bothWaysCheck_, groupsCheck_);
  setTabOrder(groupsCheck_, skipOddCheck_);
  setTabOrder(skipOddCheck_, startImportButton_);
  setTabOrder(startImportButton_, cancelImportButton_);

  connect(searchEdit_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
  connect(searchTimer_, &QTimer::timeout, this, &WordTableManager::ApplySearch);
  // Errors the model meets while fetching rows come up as error boxes.
  connect(model_, &WordTableModel::failed, this, [](const QString& m) { Ui().Error(m); });
  // Moving the current row copies that row into the word and replacement fields.
  connect(rowsView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &WordTableManager::ShowSelectedRow);
  connect(addButton_, &QPushButton::clicked, this, &WordTableManager::AddRow);
  connect(editButton_, &QPushButton::clicked, this, &WordTableManager::EditRow);
  connect(deleteButton_, &QPushButton::clicked, this, &WordTableManager::DeleteRows);
  connect(importButton_, &QPushButton::clicked, this, &WordTableManager::ChooseImportFile);
  connect(exportButton_, &QPushButton::clicked, this, &WordTableManager::ExportRows);
  connect(startImportButton_, &QPushButton::clicked, this, &WordTableManager::StartImport);
  connect(cancelImportButton_, &QPushButton::clicked, this, &WordTableManager::CancelImport);
  // Any option change re-parses the preview. LoadImportFile blocks these signals while it resets
  // the options, so the preview is built once per file.
  connect(separatorCombo_, &QComboBox::currentIndexChanged, this, &WordTableManager::UpdatePreview);
  connect(encodingCombo_, &QComboBox::currentIndexChanged, this, &WordTableManager::UpdatePreview);
  connect(bothWaysCheck_, &QCheckBox::toggled, this, &WordTableManager::UpdatePreview);
  connect(groupsCheck_, &QCheckBox::toggled, this, &WordTableManager::UpdatePreview);

  // An empty search puts the model into its unfiltered state before ShowCounts reads its totals.
  model_->SetSearch(QString());
  ShowCounts();
}

WordTableManager::~WordTableManager() {
  // A running import rolls back; its signals find no window.
  if (import_) {
    // Besides asking the job to stop, the job's signals are disconnected so none arrives at this
    // window as it is destroyed.
    import_->RequestStop();
    disconnect(import_.get(), nullptr, this, nullptr);
  }
}

void WordTableManager::closeEvent(QCloseEvent* event) {
  // Closing only requests a stop and does not wait. The job's cancelled signal later restores the
  // controls.
  CancelImport();
  QDialog::closeEvent(event);
}

void WordTableManager::ShowCounts() {
  // Without a search only the total shows. With one, a capped match count is shown as kCountAtMost
  // followed by "+".
  if (model_->search().isEmpty())
    countLabel_->setText(QStringLiteral("共 %1 条").arg(model_->total()));
  else
    countLabel_->setText(QStringLiteral("匹配 %1 条 / 共 %2 条")
                            .arg(model_->matchesCapped() ? QStringLiteral("%1+").arg(WordTableModel::kCountAtMost)
                                                         : QString::number(model_->matches()))
                            .arg(model_->total()));
}

void WordTableManager::ApplySearch() {
  // Stopping the timer keeps a pending timeout from repeating the search when this is called
  // directly.
  searchTimer_->stop();
  model_->SetSearch(searchEdit_->text());
  ShowCounts();
}

void WordTableManager::ShowSelectedRow() {
  const QModelIndex i = rowsView_->currentIndex();
  // No current row, for instance after a refresh cleared it, leaves the fields as they are.
  if (!i.isValid()) return;
  const WordTableRow& r = model_->Row(i.row());
  wordEdit_->setText(QString::fromUtf8(r.a));
  partnerEdit_->setText(QString::fromUtf8(r.b));
}

void WordTableManager::AddRow() {
  const QString a = wordEdit_->text(), b = partnerEdit_->text();
  // The pair is checked before any database access.
  if (const QString p = PairProblem(a, b); !p.isEmpty()) {
    Ui().Plain(p);
    return;
  }
  try {
    // Only the exact pair counts as a duplicate; the same word with another replacement is
    // accepted.
    if (model_->editor().HasPair(a.toStdString(), b.toStdString())) {
      Ui().Plain(QStringLiteral("词库里已有这一对: %1 → %2").arg(a, b));
      return;
    }
    model_->editor().Add(a.toStdString(), b.toStdString());
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  // Refresh runs only after a successful write, so a new row shows if it matches the current
  // search.
  model_->Refresh();
  ShowCounts();
}

void WordTableManager::EditRow() {
  const QModelIndex i = rowsView_->currentIndex();
  if (!i.isValid()) {
    Ui().Plain(QStringLiteral("请先选择要修改的行"));
    return;
  }
  // The edit takes the fields' text, not the row's stored text.
  const QString a = wordEdit_->text(), b = partnerEdit_->text();
  if (const QString p = PairProblem(a, b); !p.isEmpty()) {
    Ui().Plain(p);
    return;
  }
  // The rowid is taken before Refresh, because row positions can shift once the model reloads.
  const int64_t rowid = model_->Row(i.row()).rowid;
  try {
    // false means no row had this rowid any more; the table is still refreshed afterwards.
    if (!model_->editor().Update(rowid, a.toStdString(), b.toStdString()))
      Ui().Plain(QStringLiteral("该行已不存在"));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  model_->Refresh();
  ShowCounts();
  // The fields still show the row: the next 修改 goes to it as well.
  SelectRowOf(rowid);
}

void WordTableManager::SelectRowOf(int64_t rowid) {
  // A linear scan over the rows the model holds; if none has the rowid, the selection stays as
  // Refresh left it.
  for (int r = 0; r < model_->rowCount(); ++r) {
    if (model_->Row(r).rowid != rowid) continue;
    rowsView_->selectionModel()->setCurrentIndex(model_->index(r, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return;
  }
}

void WordTableManager::DeleteRows() {
  // Because the view selects whole rows, each selected row shows up here once.
  const QModelIndexList selected = rowsView_->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    Ui().Plain(QStringLiteral("请先选择要删除的行"));
    return;
  }
  if (!Ui().Confirm(QStringLiteral("确定删除选中的 %1 行?").arg(selected.size()))) return;
  std::vector<int64_t> ids;
  // Rowids are gathered before the delete, since positions mean nothing after the model refreshes.
  for (const QModelIndex& i : selected) ids.push_back(model_->Row(i.row()).rowid);
  try {
    model_->editor().Delete(ids);
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  model_->Refresh();
  ShowCounts();
}

void WordTableManager::ChooseImportFile() {
  const QString path = Ui().OpenFile(this, DialogStart(folder_), QStringLiteral("词库文件 (*.txt *.tsv *.csv);;所有文件 (*)"));
  // An empty path means the dialog was dismissed.
  if (!path.isEmpty()) LoadImportFile(path);
}

void WordTableManager::LoadImportFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    Ui().Error(QStringLiteral("无法打开文件: %1").arg(f.errorString()));
    return;
  }
  // The size is checked after opening but before readAll, so an oversized file is never loaded
  // into memory.
  if (f.size() > kMaxImportBytes) {
    Ui().Error(QStringLiteral("文件太大, 不像词库文件"));
    return;
  }
  const QByteArray data = f.readAll();
  // The bytes are immutable and shared: the preview and a running job read the same buffer, and
  // the job's copy of the pointer keeps it alive even if another file is loaded meanwhile.
  importBytes_ = std::make_shared<const std::string>(data.constData(), static_cast<size_t>(data.size()));
  importPath_ = path;
  // Format detection runs once per file; the "自动识别" choices fall back to this result.
  detected_ = DetectWordListFormat(*importBytes_);
  {
    // The blockers keep each reset from triggering its own preview. bothWaysCheck_ keeps its state
    // from the previous file.
    const QSignalBlocker b1(separatorCombo_), b2(encodingCombo_), b3(groupsCheck_);
    separatorCombo_->setCurrentIndex(0);
    encodingCombo_->setCurrentIndex(0);
    groupsCheck_->setChecked(false);
  }
  importProgress_->setValue(0);
  UpdatePreview();
}

WordListOptions WordTableManager::ChosenOptions() const {
  WordListOptions o;
  o.format = detected_;
  // Example: separator item 3 gives enum value 2, while item 0 leaves the detected separator in
  // place.
  if (separatorCombo_->currentIndex() > 0)
    o.format.separator = static_cast<WordListSeparator>(separatorCombo_->currentIndex() - 1);
  if (encodingCombo_->currentIndex() > 0)
    o.format.encoding = encodingCombo_->currentIndex() == 1 ? WordListEncoding::Utf8 : WordListEncoding::Gbk;
  o.bothWays = bothWaysCheck_->isChecked();
  o.groups = groupsCheck_->isChecked();
  return o;
}

void WordTableManager::UpdatePreview() {
  // Nothing is previewed until a file has been loaded.
  if (!importBytes_) return;
  WordListOptions o = ChosenOptions();
  const QString sep = o.format.separator == WordListSeparator::Blank ? QStringLiteral("空格")
                                                                     : QString::fromUtf8(SeparatorName(o.format.separator));
  QString text = QStringLiteral("%1: 编码 %2, 分隔符 %3")
                     .arg(QFileInfo(importPath_).fileName(), QString::fromUtf8(EncodingName(o.format.encoding)), sep);
  if (detected_.looksGrouped) text += QStringLiteral(", 有一行多个词的行 (同组互换)");
  formatLabel_->setText(text);

  // Only the first kPreviewLines lines are parsed, and lines that are not a pair are skipped so
  // the rows around them still show.
  o.maxLines = kPreviewLines;
  // The rows around a line that is no pair still show; the line is named.
  o.skipBadLines = true;
  const WordListParse p = ParseWordListText(*importBytes_, o);
  // Resetting the count to 0 first drops the previous file's items.
  previewTable_->setRowCount(0);
  previewTable_->setRowCount(static_cast<int>(p.rows.size()));
  long odd = 0;
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const int r = static_cast<int>(i);
    // p.lines runs parallel to p.rows and holds each row's line number in the file.
    previewTable_->setItem(r, 0, new QTableWidgetItem(QString::number(p.lines[i])));
    previewTable_->setItem(r, 1, new QTableWidgetItem(QString::fromUtf8(p.rows[i].a)));
    previewTable_->setItem(r, 2, new QTableWidgetItem(QString::fromUtf8(p.rows[i].b)));
    // Words that SpinUsesWord rejects are counted and marked in red.
    if (!SpinUsesWord(p.rows[i].a)) {
      ++odd;
      MarkUnusedWord(previewTable_->item(r, 1));
    }
  }
  // Preview lines that are no pair are named, the first of them; the
  // import offers to pass them over.
  QString status = p.skippedBad > 0 ? WordListErrorText(p.firstSkipped) + QStringLiteral(" (导入时可跳过)")
                   : p.ok           ? QString()
                                    : WordListErrorText(p.error);
  // The note about words that are not two characters replaces an empty status only, and says
  // whether the import will skip them.
  if (p.ok && p.skippedBad == 0 && odd > 0)
    status = QStringLiteral("预览中 %1 行的词不是两个字%2").arg(odd).arg(
        skipOddCheck_->isChecked() ? QStringLiteral(", 导入时跳过") : QStringLiteral(", 伪原创用不上"));
  importStatusLabel_->setText(status);
  importStatusLabel_->setToolTip(status);
  // Importing is possible when the preview parsed, or failed only on lines the import can skip,
  // and never while a job runs.
  startImportButton_->setEnabled((p.ok || p.skippedBad > 0) && !import_);
}

void WordTableManager::SetImporting(bool on) {
  // Start needs a loaded file as well as no running job.
  startImportButton_->setEnabled(!on && importBytes_);
  cancelImportButton_->setEnabled(on);
  importButton_->setEnabled(!on);
  // Single-row writes would wait behind the import's lock.
  addButton_->setEnabled(!on);
  editButton_->setEnabled(!on);
  deleteButton_->setEnabled(!on);
  for (QWidget* w :
       std::initializer_list<QWidget*>{separatorCombo_, encodingCombo_, bothWaysCheck_, groupsCheck_, skipOddCheck_})
    w->setEnabled(!on);
}

void WordTableManager::StartImportSkipping(bool badLines) {
  // A second start while a job exists, or before any file is loaded, is ignored.
  if (!importBytes_ || import_) return;
  SetImporting(true);
  importProgress_->setValue(0);
  importStatusLabel_->setText(QStringLiteral("正在导入..."));
  WordListOptions options = ChosenOptions();
  // badLines is false from the button and true only from the retry offered in ShowImportFailed.
  options.skipBadLines = badLines;
  // The parameters are a snapshot: shared bytes, the chosen options, the database path and the
  // skip-odd choice as they are now.
  import_ = std::make_shared<WordImportJob>(WordImportParams{
      .bytes = importBytes_, .options = options, .dbPath = dbPath_, .skipOdd = skipOddCheck_->isChecked()});
  // Every signal is connected before Start, so none emitted early can be missed.
  connect(import_.get(), &WordImportJob::progress, this, &WordTableManager::ShowImportProgress);
  connect(import_.get(), &WordImportJob::finished, this, &WordTableManager::ShowImportDone);
  connect(import_.get(), &WordImportJob::cancelled, this, &WordTableManager::ShowImportCancelled);
  connect(import_.get(), &WordImportJob::failed, this, &WordTableManager::ShowImportFailed);
  import_->Start();
}

void WordTableManager::CancelImport() {
  if (import_) import_->RequestStop();  // its end, cancelled, still comes
}

void WordTableManager::ShowImportProgress(long done, long total) {
  // Example: done 250 of total 1000 gives 250, a quarter of the bar. A total of 0 shows 0 instead
  // of dividing by zero.
  importProgress_->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
}

void WordTableManager::ShowImportDone(long added, long duplicates, long skippedOdd, long skippedBad) {
  // EndImport comes first so the controls are usable again before the table reloads.
  EndImport();
  importProgress_->setValue(1000);
  QString done = QStringLiteral("已导入 %1 条, 跳过重复 %2 条").arg(added).arg(duplicates);
  if (skippedOdd > 0) done += QStringLiteral(", 跳过不是两个字的词 %1 条").arg(skippedOdd);
  if (skippedBad > 0) done += QStringLiteral(", 跳过格式不对的行 %1 行").arg(skippedBad);
  importStatusLabel_->setText(done);
  ShowRows();
}

void WordTableManager::ShowImportCancelled() {
  EndImport();
  importProgress_->setValue(0);
  importStatusLabel_->setText(QStringLiteral("已取消, 未导入任何内容"));
  ShowRows();
}

void WordTableManager::ShowImportFailed(const QString& message, bool badLine) {
  // EndImport runs before the retry, because StartImportSkipping refuses while import_ is still
  // set.
  EndImport();
  importProgress_->setValue(0);
  importStatusLabel_->setText(QStringLiteral("未导入任何内容"));
  // One odd line need not cost the whole list: offered, never done unasked.
  if (badLine && Ui().Question(QStringLiteral("导入词库"),
                               message + QStringLiteral("\n跳过所有格式不对的行, 导入其余的吗?"))) {
    // The retry reuses the same bytes and options, with skipping of bad lines switched on.
    StartImportSkipping(true);
    return;
  }
  Ui().Error(message + QStringLiteral("\n未导入任何内容"));
  ShowRows();
}

void WordTableManager::EndImport() {
  // These handlers run from the job's own signals; import_ is handed to ReleaseAfterDelivery
  // together with this window rather than being reset right here.
  ReleaseAfterDelivery(import_, this);
  SetImporting(false);
}

void WordTableManager::ShowRows() {
  model_->Refresh();
  ShowCounts();
}

void WordTableManager::ExportRows() {
  const QString path = Ui().SaveFile(this, DialogStart(folder_, QStringLiteral("words.txt")), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
  if (path.isEmpty()) return;
  std::string out;
  long rows = 0;
  // Each row becomes "word TAB replacement LF", with the stored bytes copied unchanged.
  auto add = [&](const std::string& a, const std::string& b) {
    out += a;
    out += '\t';
    out += b;
    out += '\n';
    ++rows;
  };
  try {
    // A separate editor is used for the export, so reading here does not touch the model's state.
    WordTableEditor editor(dbPath_);
    // The search result is exported only when the box is checked and a search is active; otherwise
    // every row is.
    if (exportMatchesCheck_->isChecked() && !model_->search().isEmpty()) {
      const WordSearch search{model_->search().toStdString()};
      // Keyset paging: each page starts after the last rowid of the previous one, and a short page
      // ends the loop. Example: 10000 matches come as 4096, 4096 and 1808 rows. An exact multiple
      // of 4096 ends with one empty page.
      for (int64_t after = 0;;) {
        const auto page = editor.Page(search, after, 4096);
        for (const auto& r : page) add(r.a, r.b);
        if (page.size() < 4096) break;
        after = page.back().rowid;
      }
    } else {
      editor.ForEach(add);
    }
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
  // export leaves any existing file intact.
  QSaveFile f(path);
  // A short write counts as failure just like a failed open or commit.
  if (!f.open(QIODevice::WriteOnly) || f.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()) ||
      !f.commit()) {
    Ui().Error(QStringLiteral("无法写入文件: %1").arg(f.errorString()));
    return;
  }
  // rows counts the lines actually written into out.
  Ui().Plain(QStringLiteral("已导出 %1 条").arg(rows));
}

}  // namespace moling
