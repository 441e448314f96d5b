#include "database/ui/WordTableManager.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>

#include <mutex>

#include "runtime/Workers.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace moling {

namespace {

// Files larger than this are refused before reading: no word list is.
constexpr qint64 kMaxImportBytes = 512ll * 1024 * 1024;
constexpr int kPreviewLines = 20;

// Why a pair typed into the window cannot be stored, or empty.
QString PairProblem(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return QStringLiteral("词语和替换词都不能为空");
  for (QChar c : a)
    if (c.unicode() < 0x21) return QStringLiteral("词语不能含空格或控制字符");
  if (FromGbk(ToGbk(a)) != a || FromGbk(ToGbk(b)) != b) return QStringLiteral("含有GBK没有的字符");
  return {};
}

// A word spinning never looks up: marked, with the reason on hover.
void MarkUnusedWord(QTableWidgetItem* item) {
  item->setForeground(QColor(200, 0, 0));
  item->setToolTip(UnusedWordTip());
}

QString LineMessage(const WordListError& e) {
  const QString m = QString::fromUtf8(e.message);
  return e.line > 0 ? QStringLiteral("第 %1 行: %2").arg(e.line).arg(m) : m;
}

}  // namespace

// Shared by the window and its import worker. The worker leaves its news
// here under the lock and wakes the window, which takes it on the UI thread;
// the window unhooks itself under the same lock before it goes away.
struct WordTableManager::ImportJob {
  std::atomic<bool> cancel{false};
  std::mutex m;
  WordTableManager* window = nullptr;  // null once the window is gone
  long done = 0, total = 0;
  bool finished = false, ok = false, cancelled = false;
  std::string message;  // UTF-8
  long added = 0, duplicates = 0;
  long skippedOdd = 0;  // rows whose word spinning never uses

  // With m held.
  void Wake() {
    if (window) QMetaObject::invokeMethod(window, "DrainImport", Qt::QueuedConnection);
  }
};

WordTableManager::WordTableManager(const QString& dbPath, QWidget* owner)
    : QDialog(owner), dbPath_(dbPath.toStdString()) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("词库管理"));
  setModal(false);
  resize(640, 640);
  setFixedSize(640, 640);

  countLabel = new QLabel(this);
  countLabel->setObjectName("CountLabel");
  countLabel->setGeometry(8, 8, 420, 21);
  searchEdit = new QLineEdit(this);
  searchEdit->setObjectName("SearchEdit");
  searchEdit->setGeometry(8, 36, 420, 23);
  searchEdit->setPlaceholderText(QStringLiteral("搜索: 词语开头或替换词中的文字"));
  searchEdit->setClearButtonEnabled(true);
  rowsView = new QTableView(this);
  rowsView->setObjectName("RowsView");
  rowsView->setGeometry(8, 66, 420, 330);

  wordLabel = new QLabel(QStringLiteral("词语"), this);
  wordLabel->setObjectName("WordLabel");
  wordLabel->setGeometry(440, 66, 190, 21);
  wordEdit = new QLineEdit(this);
  wordEdit->setObjectName("WordEdit");
  wordEdit->setGeometry(440, 88, 190, 23);
  partnerLabel = new QLabel(QStringLiteral("替换为"), this);
  partnerLabel->setObjectName("PartnerLabel");
  partnerLabel->setGeometry(440, 116, 190, 21);
  partnerEdit = new QLineEdit(this);
  partnerEdit->setObjectName("PartnerEdit");
  partnerEdit->setGeometry(440, 138, 190, 23);
  addButton = new QPushButton(QStringLiteral("添加"), this);
  addButton->setObjectName("AddButton");
  addButton->setGeometry(440, 172, 90, 25);
  editButton = new QPushButton(QStringLiteral("修改"), this);
  editButton->setObjectName("EditButton");
  editButton->setGeometry(540, 172, 90, 25);
  deleteButton = new QPushButton(QStringLiteral("删除"), this);
  deleteButton->setObjectName("DeleteButton");
  deleteButton->setGeometry(440, 204, 90, 25);
  importButton = new QPushButton(QStringLiteral("导入..."), this);
  importButton->setObjectName("ImportButton");
  importButton->setGeometry(440, 300, 90, 25);
  exportButton = new QPushButton(QStringLiteral("导出..."), this);
  exportButton->setObjectName("ExportButton");
  exportButton->setGeometry(540, 300, 90, 25);
  exportMatchesCheck = new QCheckBox(QStringLiteral("只导出搜索结果"), this);
  exportMatchesCheck->setObjectName("ExportMatchesCheck");
  exportMatchesCheck->setGeometry(440, 332, 190, 21);

  importGroup = new QGroupBox(QStringLiteral("导入"), this);
  importGroup->setObjectName("ImportGroup");
  importGroup->setGeometry(8, 404, 624, 228);
  formatLabel = new QLabel(QStringLiteral("请选择词库文件"), importGroup);
  formatLabel->setObjectName("FormatLabel");
  formatLabel->setGeometry(8, 20, 420, 21);
  skipOddCheck = new QCheckBox(QStringLiteral("跳过不是两个字的词"), importGroup);
  skipOddCheck->setObjectName("SkipOddCheck");
  skipOddCheck->setGeometry(436, 20, 180, 21);
  skipOddCheck->setChecked(true);
  skipOddCheck->setToolTip(QStringLiteral("伪原创按两个字查词, 别的长度的词永远用不上 (只在全文最末尾可能配上)"));
  separatorLabel = new QLabel(QStringLiteral("分隔"), importGroup);
  separatorLabel->setObjectName("SeparatorLabel");
  separatorLabel->setGeometry(8, 46, 28, 23);
  separatorCombo = new QComboBox(importGroup);
  separatorCombo->setObjectName("SeparatorCombo");
  separatorCombo->setGeometry(38, 46, 90, 23);
  for (const char* s : {"自动识别", "TAB", "逗号", "等号", "箭头", "空格"}) separatorCombo->addItem(QString::fromUtf8(s));
  encodingCombo = new QComboBox(importGroup);
  encodingCombo->setObjectName("EncodingCombo");
  encodingCombo->setGeometry(166, 46, 82, 23);
  encodingLabel = new QLabel(QStringLiteral("编码"), importGroup);
  encodingLabel->setObjectName("EncodingLabel");
  encodingLabel->setGeometry(136, 46, 28, 23);
  separatorLabel->setBuddy(separatorCombo);
  encodingLabel->setBuddy(encodingCombo);
  for (const char* s : {"自动识别", "UTF-8", "GBK"}) encodingCombo->addItem(QString::fromUtf8(s));
  bothWaysCheck = new QCheckBox(QStringLiteral("双向"), importGroup);
  bothWaysCheck->setObjectName("BothWaysCheck");
  bothWaysCheck->setGeometry(256, 46, 56, 23);
  groupsCheck = new QCheckBox(QStringLiteral("同组互换"), importGroup);
  groupsCheck->setObjectName("GroupsCheck");
  groupsCheck->setGeometry(316, 46, 90, 23);
  startImportButton = new QPushButton(QStringLiteral("开始导入"), importGroup);
  startImportButton->setObjectName("StartImportButton");
  startImportButton->setGeometry(430, 45, 90, 25);
  cancelImportButton = new QPushButton(QStringLiteral("取消"), importGroup);
  cancelImportButton->setObjectName("CancelImportButton");
  cancelImportButton->setGeometry(526, 45, 90, 25);
  previewTable = new QTableWidget(0, 3, importGroup);
  previewTable->setObjectName("PreviewTable");
  previewTable->setGeometry(8, 76, 608, 114);
  previewTable->setHorizontalHeaderLabels({QStringLiteral("行"), QStringLiteral("词语"), QStringLiteral("替换为")});
  previewTable->verticalHeader()->hide();
  previewTable->verticalHeader()->setDefaultSectionSize(20);
  previewTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  previewTable->setColumnWidth(0, 60);
  previewTable->horizontalHeader()->setStretchLastSection(true);
  importProgress = new QProgressBar(importGroup);
  importProgress->setObjectName("ImportProgress");
  importProgress->setGeometry(8, 196, 300, 21);
  importProgress->setRange(0, 1000);
  importProgress->setValue(0);
  importStatusLabel = new QLabel(importGroup);
  importStatusLabel->setObjectName("ImportStatusLabel");
  importStatusLabel->setGeometry(316, 196, 300, 21);
  startImportButton->setEnabled(false);
  cancelImportButton->setEnabled(false);
  for (QPushButton* b : {addButton, editButton, deleteButton, importButton, exportButton, startImportButton,
                         cancelImportButton})
    b->setAutoDefault(false);

  model_ = new WordTableModel(dbPath_, this);
  rowsView->setModel(model_);
  rowsView->setSelectionBehavior(QAbstractItemView::SelectRows);
  rowsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rowsView->horizontalHeader()->setStretchLastSection(true);
  rowsView->setColumnWidth(0, 150);
  rowsView->verticalHeader()->setDefaultSectionSize(20);

  // Search after a pause in typing, not at every key.
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(250);

  setTabOrder(searchEdit, rowsView);
  setTabOrder(rowsView, wordEdit);
  setTabOrder(wordEdit, partnerEdit);
  setTabOrder(partnerEdit, addButton);
  setTabOrder(addButton, editButton);
  setTabOrder(editButton, deleteButton);
  setTabOrder(deleteButton, importButton);
  setTabOrder(importButton, exportButton);
  setTabOrder(exportButton, exportMatchesCheck);
  setTabOrder(exportMatchesCheck, separatorCombo);
  setTabOrder(separatorCombo, encodingCombo);
  setTabOrder(encodingCombo, bothWaysCheck);
  setTabOrder(bothWaysCheck, groupsCheck);
  setTabOrder(groupsCheck, skipOddCheck);
  setTabOrder(skipOddCheck, startImportButton);
  setTabOrder(startImportButton, cancelImportButton);

  connect(searchEdit, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
  connect(searchTimer_, &QTimer::timeout, this, &WordTableManager::ApplySearch);
  connect(model_, &WordTableModel::failed, this, [](const QString& m) { Ui().Error(m); });
  connect(rowsView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &WordTableManager::ShowSelectedRow);
  connect(addButton, &QPushButton::clicked, this, &WordTableManager::AddRow);
  connect(editButton, &QPushButton::clicked, this, &WordTableManager::EditRow);
  connect(deleteButton, &QPushButton::clicked, this, &WordTableManager::DeleteRows);
  connect(importButton, &QPushButton::clicked, this, &WordTableManager::ChooseImportFile);
  connect(exportButton, &QPushButton::clicked, this, &WordTableManager::ExportRows);
  connect(startImportButton, &QPushButton::clicked, this, &WordTableManager::StartImport);
  connect(cancelImportButton, &QPushButton::clicked, this, &WordTableManager::CancelImport);
  connect(separatorCombo, &QComboBox::currentIndexChanged, this, &WordTableManager::UpdatePreview);
  connect(encodingCombo, &QComboBox::currentIndexChanged, this, &WordTableManager::UpdatePreview);
  connect(bothWaysCheck, &QCheckBox::toggled, this, &WordTableManager::UpdatePreview);
  connect(groupsCheck, &QCheckBox::toggled, this, &WordTableManager::UpdatePreview);

  model_->SetSearch(QString());
  ShowCounts();
}

WordTableManager::~WordTableManager() {
  // A running import rolls back; its last news finds no window.
  if (import_) {
    std::lock_guard lock(import_->m);
    import_->window = nullptr;
    import_->cancel = true;
  }
}

void WordTableManager::closeEvent(QCloseEvent* event) {
  CancelImport();
  QDialog::closeEvent(event);
}

void WordTableManager::ShowCounts() {
  if (model_->search().isEmpty())
    countLabel->setText(QStringLiteral("共 %1 条").arg(model_->total()));
  else
    countLabel->setText(QStringLiteral("匹配 %1 条 / 共 %2 条")
                            .arg(model_->matchesCapped() ? QStringLiteral("%1+").arg(WordTableModel::kCountAtMost)
                                                         : QString::number(model_->matches()))
                            .arg(model_->total()));
}

void WordTableManager::ApplySearch() {
  searchTimer_->stop();
  model_->SetSearch(searchEdit->text());
  ShowCounts();
}

void WordTableManager::ShowSelectedRow() {
  const QModelIndex i = rowsView->currentIndex();
  if (!i.isValid()) return;
  const WordTableRow& r = model_->Row(i.row());
  wordEdit->setText(QString::fromUtf8(r.a));
  partnerEdit->setText(QString::fromUtf8(r.b));
}

void WordTableManager::AddRow() {
  const QString a = wordEdit->text(), b = partnerEdit->text();
  if (const QString p = PairProblem(a, b); !p.isEmpty()) {
    Ui().Plain(p);
    return;
  }
  try {
    model_->editor().Add(a.toStdString(), b.toStdString());
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  model_->Refresh();
  ShowCounts();
}

void WordTableManager::EditRow() {
  const QModelIndex i = rowsView->currentIndex();
  if (!i.isValid()) {
    Ui().Plain(QStringLiteral("请先选择要修改的行"));
    return;
  }
  const QString a = wordEdit->text(), b = partnerEdit->text();
  if (const QString p = PairProblem(a, b); !p.isEmpty()) {
    Ui().Plain(p);
    return;
  }
  const int row = i.row();
  try {
    if (!model_->editor().Update(model_->Row(row).rowid, a.toStdString(), b.toStdString()))
      Ui().Plain(QStringLiteral("该行已不存在"));
  } catch (const std::exception& e) {
    Ui().Error(QString::fromUtf8(e.what()));
    return;
  }
  model_->Refresh();
  ShowCounts();
}

void WordTableManager::DeleteRows() {
  const QModelIndexList selected = rowsView->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    Ui().Plain(QStringLiteral("请先选择要删除的行"));
    return;
  }
  if (selected.size() > 1 && !Ui().Confirm(QStringLiteral("确定删除选中的 %1 行?").arg(selected.size()))) return;
  std::vector<int64_t> ids;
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
  const QString path = Ui().OpenFile(this, QString(), QStringLiteral("词库文件 (*.txt *.tsv *.csv);;所有文件 (*)"));
  if (!path.isEmpty()) LoadImportFile(path);
}

void WordTableManager::LoadImportFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    Ui().Error(QStringLiteral("无法打开文件: %1").arg(f.errorString()));
    return;
  }
  if (f.size() > kMaxImportBytes) {
    Ui().Error(QStringLiteral("文件太大, 不像词库文件"));
    return;
  }
  const QByteArray data = f.readAll();
  importBytes_ = std::make_shared<const std::string>(data.constData(), static_cast<size_t>(data.size()));
  importPath_ = path;
  detected_ = DetectWordListFormat(*importBytes_);
  {
    const QSignalBlocker b1(separatorCombo), b2(encodingCombo), b3(groupsCheck);
    separatorCombo->setCurrentIndex(0);
    encodingCombo->setCurrentIndex(0);
    groupsCheck->setChecked(false);
  }
  importProgress->setValue(0);
  UpdatePreview();
}

WordListOptions WordTableManager::ChosenOptions() const {
  WordListOptions o;
  o.format = detected_;
  if (separatorCombo->currentIndex() > 0)
    o.format.separator = static_cast<WordListSeparator>(separatorCombo->currentIndex() - 1);
  if (encodingCombo->currentIndex() > 0)
    o.format.encoding = encodingCombo->currentIndex() == 1 ? WordListEncoding::Utf8 : WordListEncoding::Gbk;
  o.bothWays = bothWaysCheck->isChecked();
  o.groups = groupsCheck->isChecked();
  return o;
}

void WordTableManager::UpdatePreview() {
  if (!importBytes_) return;
  WordListOptions o = ChosenOptions();
  const QString sep = o.format.separator == WordListSeparator::Blank ? QStringLiteral("空格")
                                                                     : QString::fromUtf8(SeparatorName(o.format.separator));
  QString text = QStringLiteral("%1: 编码 %2, 分隔符 %3")
                     .arg(QFileInfo(importPath_).fileName(), QString::fromUtf8(EncodingName(o.format.encoding)), sep);
  if (detected_.looksGrouped) text += QStringLiteral(", 有一行多个词的行 (同组互换)");
  formatLabel->setText(text);

  o.maxLines = kPreviewLines;
  const WordListParse p = ParseWordListText(*importBytes_, o);
  previewTable->setRowCount(0);
  previewTable->setRowCount(static_cast<int>(p.rows.size()));
  long odd = 0;
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const int r = static_cast<int>(i);
    previewTable->setItem(r, 0, new QTableWidgetItem(QString::number(p.lines[i])));
    previewTable->setItem(r, 1, new QTableWidgetItem(QString::fromUtf8(p.rows[i].a)));
    previewTable->setItem(r, 2, new QTableWidgetItem(QString::fromUtf8(p.rows[i].b)));
    if (!SpinUsesWord(p.rows[i].a)) {
      ++odd;
      MarkUnusedWord(previewTable->item(r, 1));
    }
  }
  QString status = p.ok ? QString() : LineMessage(p.error);
  if (p.ok && odd > 0)
    status = QStringLiteral("预览中 %1 行的词不是两个字%2").arg(odd).arg(
        skipOddCheck->isChecked() ? QStringLiteral(", 导入时跳过") : QStringLiteral(", 伪原创用不上"));
  importStatusLabel->setText(status);
  startImportButton->setEnabled(p.ok && !import_);
}

void WordTableManager::SetImporting(bool on) {
  startImportButton->setEnabled(!on && importBytes_);
  cancelImportButton->setEnabled(on);
  importButton->setEnabled(!on);
  // Single-row writes would wait behind the import's lock.
  addButton->setEnabled(!on);
  editButton->setEnabled(!on);
  deleteButton->setEnabled(!on);
  for (QWidget* w :
       std::initializer_list<QWidget*>{separatorCombo, encodingCombo, bothWaysCheck, groupsCheck, skipOddCheck})
    w->setEnabled(!on);
}

void WordTableManager::StartImport() {
  if (!importBytes_ || import_) return;
  auto job = std::make_shared<ImportJob>();
  import_ = job;
  SetImporting(true);
  importProgress->setValue(0);
  importStatusLabel->setText(QStringLiteral("正在导入..."));

  job->window = this;
  Workers::Instance().Start([job, bytes = importBytes_, options = ChosenOptions(), db = dbPath_,
                             skipOdd = skipOddCheck->isChecked()] {
    auto finish = [&](bool ok, bool cancelled, std::string message, long added, long duplicates) {
      std::lock_guard lock(job->m);
      job->finished = true;
      job->ok = ok;
      job->cancelled = cancelled;
      job->message = std::move(message);
      job->added = added;
      job->duplicates = duplicates;
      job->Wake();
    };
    WordListParse parsed = ParseWordListText(*bytes, options);
    if (parsed.ok && skipOdd) {
      const long odd = DropWordsSpinSkips(parsed);
      std::lock_guard lock(job->m);
      job->skippedOdd = odd;
    }
    if (!parsed.ok) {
      finish(false, false, LineMessage(parsed.error).toStdString(), 0, 0);
      return;
    }
    long shown = -1;
    try {
      const auto r = WordTableEditor(db).Import(
          parsed.rows,
          [&](long done, long total) {
            const long permille = total > 0 ? done * 1000 / total : 0;
            if (permille == shown) return;
            shown = permille;
            std::lock_guard lock(job->m);
            const bool pending = job->total > 0;  // a wake-up is already on its way
            job->done = done;
            job->total = total;
            if (!pending) job->Wake();
          },
          [&] { return job->cancel.load() || Workers::Instance().Stopping().load(); });
      finish(true, false, {}, r.added, r.duplicates);
    } catch (const ImportCancelled&) {
      finish(false, true, {}, 0, 0);
    } catch (const std::exception& e) {
      finish(false, false, e.what(), 0, 0);
    }
  });
}

void WordTableManager::DrainImport() {
  if (!import_) return;
  long done, total;
  bool finished, ok, cancelled;
  std::string message;
  long added, duplicates;
  {
    std::lock_guard lock(import_->m);
    done = import_->done;
    total = import_->total;
    import_->total = 0;
    finished = import_->finished;
    ok = import_->ok;
    cancelled = import_->cancelled;
    message = import_->message;
    added = import_->added;
    duplicates = import_->duplicates;
    skippedOdd_ = import_->skippedOdd;
  }
  if (total > 0) OnImportProgress(done, total);
  if (finished) OnImportFinished(ok, cancelled, QString::fromUtf8(message), added, duplicates);
}

void WordTableManager::CancelImport() {
  if (import_) import_->cancel = true;
}

void WordTableManager::OnImportProgress(long done, long total) {
  importProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
}

void WordTableManager::OnImportFinished(bool ok, bool cancelled, const QString& message, long added,
                                        long duplicates) {
  import_.reset();
  SetImporting(false);
  if (ok) {
    importProgress->setValue(1000);
    QString done = QStringLiteral("已导入 %1 条, 跳过重复 %2 条").arg(added).arg(duplicates);
    if (skippedOdd_ > 0) done += QStringLiteral(", 跳过不是两个字的词 %1 条").arg(skippedOdd_);
    importStatusLabel->setText(done);
  } else if (cancelled) {
    importProgress->setValue(0);
    importStatusLabel->setText(QStringLiteral("已取消, 未导入任何内容"));
  } else {
    importProgress->setValue(0);
    importStatusLabel->setText(QStringLiteral("未导入任何内容"));
    Ui().Error(message + QStringLiteral("\n未导入任何内容"));
  }
  model_->Refresh();
  ShowCounts();
}

void WordTableManager::ExportRows() {
  const QString path = Ui().SaveFile(this, QStringLiteral("words.txt"), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
  if (path.isEmpty()) return;
  std::string out;
  long rows = 0;
  auto add = [&](const std::string& a, const std::string& b) {
    out += a;
    out += '\t';
    out += b;
    out += '\n';
    ++rows;
  };
  try {
    WordTableEditor editor(dbPath_);
    if (exportMatchesCheck->isChecked() && !model_->search().isEmpty()) {
      const WordSearch search{model_->search().toStdString()};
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
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()) ||
      !f.commit()) {
    Ui().Error(QStringLiteral("无法写入文件: %1").arg(f.errorString()));
    return;
  }
  Ui().Plain(QStringLiteral("已导出 %1 条").arg(rows));
}

}  // namespace moling
