// The word-table window: paged rows, search, edits, import and export.
#include <gtest/gtest.h>

#include <QAction>
#include <QScrollBar>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "database/Database.h"
#include "database/WordTableEditor.h"
#include "database/ui/WordTableManager.h"
#include "document/ui/DocumentWindow.h"
#include "shell/ui/MainWindow.h"
#include "runtime/Workers.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

// Distinct two-character words; none of them is 聪明, 美丽 or 漂亮.
std::string Word(long i) { return Utf8Char(0x5000 + i % 3000) + Utf8Char(0x6000 + i / 3000); }

// Each test builds its own database in a fresh folder; the fixture also turns UTF-8 text into a
// spin result, so a test can check that table edits reach spinning.
class WordTableManagerTest : public ::testing::Test {
 protected:
  // A cancelled import may still be rolling back: it ends, and is let go on
  // this thread, before its folder and the test's windows go.
  void TearDown() override {
    // WaitIdle returns false if the workers are still busy after 60 seconds, which is then
    // reported as a failure.
    EXPECT_TRUE(moling::Workers::Instance().WaitIdle(std::chrono::seconds(60)));
    QCoreApplication::sendPostedEvents();
  }
  // Builds rows pairs of Word(i) with Word(i + 1), then adds 聪明 with 聪慧, so the table holds rows +
  // 1 entries; for example Make(3) gives a count of 4.
  void Make(long rows) {
    std::vector<std::pair<std::string, std::string>> words;
    for (long i = 0; i < rows; ++i) words.emplace_back(Word(i), Word(i + 1));
    words.emplace_back("聪明", "聪慧");
    MakeDb(db, words);
  }
  QString Label(WordTableManager& w) { return Named<QLabel>(w, "CountLabel")->text(); }
  // Opens a new connection on every call, so it sees only what the window has committed; the
  // cancel callback always returns false, and the result is turned from GBK back to UTF-8.
  std::string Spin(const char* utf8) {
    DbConnection q(db);
    FastLookup lookup(q);
    return GbkToUtf8(SpinText(G(utf8), "", [] { return false; }, lookup));
  }

  TempDir dir;
  std::string db = dir.file("db1.mdb");
  FakeBoxes boxes;
  Workplace place{dir.path()};  // what the test's windows are given
};

}  // namespace

TEST_F(WordTableManagerTest, OpensOnceFromTheSettingsMenu) {
  Make(3);
  place.databasePath = db;
  {
    MainWindow main(place);
    EXPECT_EQ(Named<QAction>(main, "WordTableAction")->text(), QStringLiteral("词库管理..."));
    EXPECT_TRUE(Named<QMenu>(main, "N1")->actions().contains(Named<QAction>(main, "WordTableAction")));
    // The action opens a non-modal window, and the main window keeps a pointer to it.
    Named<QAction>(main, "WordTableAction")->trigger();
    WordTableManager* w = main.wordTableManager();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("词库管理"));
    EXPECT_EQ(Label(*w), QStringLiteral("共 4 条"));
    // A second trigger reuses the open window and does not make a second one.
    Named<QAction>(main, "WordTableAction")->trigger();
    EXPECT_EQ(main.wordTableManager(), w);
    w->close();
    // The pointer is cleared after the window closes, and that may happen later than close
    // returns, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return main.wordTableManager() == nullptr; }, 2000));
  }
}

TEST_F(WordTableManagerTest, PagesThroughALargeTableAndSearchesBothSides) {
  Make(200000);
  WordTableManager w(place, nullptr);
  w.show();
  WordTableModel* m = w.model();
  // The count label shows the table's total at once, without waiting for the rows to load.
  EXPECT_EQ(Label(w), QStringLiteral("共 200001 条"));
  // Only what the view needs was fetched, a page at a time.
  EXPECT_TRUE(WaitFor([&] { return m->rowCount() >= WordTableModel::kPageRows; }, 2000));
  // Right after opening, at most four pages are loaded out of 200001 rows.
  EXPECT_LE(m->rowCount(), 4 * WordTableModel::kPageRows);
  const int before = m->rowCount();
  // Scrolling to the bottom makes the model fetch further pages.
  Named<QTableView>(w, "RowsView")->scrollToBottom();
  WaitFor([&] { return m->rowCount() > before; }, 2000);
  EXPECT_GT(m->rowCount(), before);
  // Loaded rows keep table order, so row r holds Word(r).
  for (int r = 0; r < m->rowCount(); ++r) ASSERT_EQ(m->Row(r).a, Word(r)) << r;

  // Either side: a prefix of the word, any part of the partner.
  struct Case {
    std::string text;
    long matches;
    std::string firstA;
  } cases[] = {
      {Word(5), 2, Word(4)},              // the partner of row 4, the word of row 5
      {Utf8Char(0x6000 + 10), 3000, Word(29999)},  // a second character: partners only
      {"聪", 1, "聪明"},
      {"慧", 1, "聪明"},
      {"无此词", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Named<QLineEdit>(w, "SearchEdit")->setText(QString::fromStdString(c.text));
    w.ApplySearch();
    EXPECT_EQ(m->matches(), c.matches);
    EXPECT_EQ(Label(w), QStringLiteral("匹配 %1 条 / 共 200001 条").arg(c.matches));
    // With no match the model must be empty, not left holding the previous result.
    if (c.matches) {
      ASSERT_GT(m->rowCount(), 0);
      EXPECT_EQ(m->Row(0).a, c.firstA);
    } else {
      EXPECT_EQ(m->rowCount(), 0);
    }
  }
  // Typing searches after a pause.
  Named<QLineEdit>(w, "SearchEdit")->setText(QStringLiteral("聪明"));
  EXPECT_TRUE(WaitFor([&] { return m->search() == QStringLiteral("聪明"); }, 3000));
}

TEST_F(WordTableManagerTest, AddEditAndDeleteReachTheNextSpin) {
  Make(3);
  WordTableManager w(place, nullptr);
  w.show();
  WordTableModel* m = w.model();

  // Refused pairs, with the reason.
  struct Bad {
    QString a, b, message;
  } bad[] = {{"", "x", "词语和替换词都不能为空"},
             {"美 丽", "漂亮", "词语不能含空格或控制字符"},
             {"笑脸", QString::fromUtf8("\xF0\x9F\x98\x80"), "含有GBK没有的字符"}};
  for (const auto& b : bad) {
    Named<QLineEdit>(w, "WordEdit")->setText(b.a);
    Named<QLineEdit>(w, "PartnerEdit")->setText(b.b);
    Named<QPushButton>(w, "AddButton")->click();
    ASSERT_FALSE(boxes.Of("plain").empty());
    EXPECT_EQ(boxes.Of("plain").back().text, b.message);
  }
  // None of the three refused pairs was written, so the count stays at Make(3)'s 4.
  EXPECT_EQ(WordTableEditor(db).Count(), 4);

  Named<QLineEdit>(w, "WordEdit")->setText(QStringLiteral("美丽"));
  Named<QLineEdit>(w, "PartnerEdit")->setText(QStringLiteral("漂亮"));
  Named<QPushButton>(w, "AddButton")->click();
  EXPECT_EQ(Label(w), QStringLiteral("共 5 条"));
  // The new pair takes effect at once: 美丽 spins to 漂亮, and 聪明 to 聪慧 from the fixture row.
  EXPECT_EQ(Spin("美丽聪明"), "漂亮聪慧");
  // The very same pair again: refused, with the reason.
  Named<QPushButton>(w, "AddButton")->click();
  EXPECT_EQ(boxes.Of("plain").back().text, QStringLiteral("词库里已有这一对: 美丽 → 漂亮"));
  EXPECT_EQ(WordTableEditor(db).Count(), 5);

  // Selecting a row fills the fields; 修改 rewrites that row.
  const int last = m->rowCount() - 1;
  Named<QTableView>(w, "RowsView")->setCurrentIndex(m->index(last, 0));
  EXPECT_EQ(Named<QLineEdit>(w, "WordEdit")->text(), QStringLiteral("美丽"));
  Named<QLineEdit>(w, "PartnerEdit")->setText(QStringLiteral("好看"));
  Named<QPushButton>(w, "EditButton")->click();
  EXPECT_EQ(Spin("美丽聪明"), "好看聪慧");
  // The row stays selected with its fields: a second 修改 goes to it too.
  const size_t plainBefore = boxes.Of("plain").size();
  Named<QLineEdit>(w, "PartnerEdit")->setText(QStringLiteral("秀丽"));
  Named<QPushButton>(w, "EditButton")->click();
  // The second edit shows no box, so it went to the same selected row without asking.
  EXPECT_EQ(boxes.Of("plain").size(), plainBefore);
  EXPECT_EQ(Spin("美丽聪明"), "秀丽聪慧");
  EXPECT_EQ(WordTableEditor(db).Count(), 5);

  // Several rows: asked first; "no" keeps them.
  Named<QTableView>(w, "RowsView")->selectRow(3);
  Named<QTableView>(w, "RowsView")->selectionModel()->select(m->index(4, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The confirm queue is empty, which the fake treats as no, so the count stays 5.
  Named<QPushButton>(w, "DeleteButton")->click();
  ASSERT_EQ(boxes.Of("confirm").size(), 1u);
  EXPECT_EQ(boxes.Of("confirm")[0].text, QStringLiteral("确定删除选中的 2 行?"));
  EXPECT_EQ(WordTableEditor(db).Count(), 5);
  boxes.confirms.push_back(true);
  Named<QPushButton>(w, "DeleteButton")->click();
  EXPECT_EQ(WordTableEditor(db).Count(), 3);
  EXPECT_EQ(Label(w), QStringLiteral("共 3 条"));
  // With both pairs gone, spinning leaves the text unchanged.
  EXPECT_EQ(Spin("美丽聪明"), "美丽聪明");

  // One row is asked for too.
  Named<QTableView>(w, "RowsView")->selectRow(0);
  // The third confirm box comes from this click, and the empty queue again answers no.
  Named<QPushButton>(w, "DeleteButton")->click();
  ASSERT_EQ(boxes.Of("confirm").size(), 3u);
  EXPECT_EQ(boxes.Of("confirm")[2].text, QStringLiteral("确定删除选中的 1 行?"));
  EXPECT_EQ(WordTableEditor(db).Count(), 3);
  boxes.confirms.push_back(true);
  Named<QPushButton>(w, "DeleteButton")->click();
  EXPECT_EQ(WordTableEditor(db).Count(), 2);
}

TEST_F(WordTableManagerTest, ImportsACommaListWithPreviewAndProgress) {
  Make(3);
  // 100,000 pairs in comma shape, GBK, the last line with a full-width comma.
  std::string list;
  // Words start at Word(10) and partners at Word(500000), so none of them clash with the three
  // rows already in the table.
  for (long i = 0; i < 100000; ++i) list += Word(i + 10) + "," + Word(i + 500000) + "\r\n";
  list += "美丽，漂亮\r\n";
  const std::string file = dir.file("list.txt");
  WriteFile(file, Utf8ToGbk(list));

  WordTableManager w(place, nullptr);
  w.show();
  boxes.files.push_back(QString::fromStdString(file));
  Named<QPushButton>(w, "ImportButton")->click();
  EXPECT_EQ(Named<QLabel>(w, "FormatLabel")->text(), QStringLiteral("list.txt: 编码 GBK, 分隔符 ,"));
  // The preview holds 20 pairs even though the file has 100001.
  ASSERT_EQ(Named<QTableWidget>(w, "PreviewTable")->rowCount(), 20);
  EXPECT_EQ(Named<QTableWidget>(w, "PreviewTable")->item(0, 1)->text(), QString::fromStdString(Word(10)));
  EXPECT_EQ(Named<QTableWidget>(w, "PreviewTable")->item(0, 2)->text(), QString::fromStdString(Word(500000)));
  Named<QCheckBox>(w, "BothWaysCheck")->setChecked(true);
  // Both ways adds each pair reversed directly after it, giving 40 rows where row 1 has the
  // partner as its word.
  ASSERT_EQ(Named<QTableWidget>(w, "PreviewTable")->rowCount(), 40);
  EXPECT_EQ(Named<QTableWidget>(w, "PreviewTable")->item(1, 1)->text(), QString::fromStdString(Word(500000)));
  Named<QCheckBox>(w, "BothWaysCheck")->setChecked(false);
  ASSERT_TRUE(Named<QPushButton>(w, "StartImportButton")->isEnabled());

  std::vector<int> seen;
  QObject::connect(Named<QProgressBar>(w, "ImportProgress"), &QProgressBar::valueChanged, [&](int v) { seen.push_back(v); });
  Named<QPushButton>(w, "StartImportButton")->click();
  // The import runs in the background: the window stays usable while editing is turned off.
  EXPECT_TRUE(w.importing());
  EXPECT_FALSE(Named<QPushButton>(w, "AddButton")->isEnabled());
  // The window answers meanwhile: a search runs against the table as it was.
  Named<QLineEdit>(w, "SearchEdit")->setText(QStringLiteral("聪明"));
  w.ApplySearch();
  // A search during the import sees the table as it was before the import.
  EXPECT_EQ(w.model()->matches(), 1);
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 60000));
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(), QStringLiteral("已导入 100001 条, 跳过重复 0 条"));
  // The progress bar ends at 1000, and the values collected along the way show it moved in several
  // steps.
  EXPECT_EQ(Named<QProgressBar>(w, "ImportProgress")->value(), 1000);
  EXPECT_GT(seen.size(), 2u);
  EXPECT_TRUE(Named<QPushButton>(w, "AddButton")->isEnabled());
  // 4 original rows plus 100001 imported rows gives 100005.
  EXPECT_EQ(w.model()->total(), 100005);

  Named<QLineEdit>(w, "SearchEdit")->setText(QStringLiteral("美丽"));
  w.ApplySearch();
  ASSERT_EQ(w.model()->rowCount(), 1);
  // The full-width comma line was split like the others.
  EXPECT_EQ(w.model()->Row(0).b, "漂亮");
  EXPECT_EQ(Spin("美丽聪明"), "漂亮聪慧");

  // The same file again: all duplicates.
  Named<QPushButton>(w, "StartImportButton")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 60000));
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(), QStringLiteral("已导入 0 条, 跳过重复 100001 条"));
}

TEST_F(WordTableManagerTest, BadLineAndCancelWriteNothing) {
  Make(3);
  WordTableManager w(place, nullptr);
  w.show();

  // A bad line inside the preview: shown in words; the import offers to
  // pass it over.
  const std::string early = dir.file("early.txt");
  WriteFile(early, "美丽,漂亮\n聪明\n");
  w.LoadImportFile(QString::fromStdString(early));
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(),
            QStringLiteral("第 2 行: 应为 词,替换词, 没有逗号 (导入时可跳过)"));
  // The pairs around it still show.
  ASSERT_EQ(Named<QTableWidget>(w, "PreviewTable")->rowCount(), 1);
  EXPECT_EQ(Named<QTableWidget>(w, "PreviewTable")->item(0, 1)->text(), QStringLiteral("美丽"));
  ASSERT_TRUE(Named<QPushButton>(w, "StartImportButton")->isEnabled());
  Named<QPushButton>(w, "StartImportButton")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 20000));
  // The answers queue is empty here, and the import still goes on, skipping the bad line and
  // writing the good one.
  ASSERT_EQ(boxes.Of("question").size(), 1u);
  EXPECT_EQ(boxes.Of("question")[0].text,
            QStringLiteral("第 2 行: 应为 词,替换词, 没有逗号\n跳过所有格式不对的行, 导入其余的吗?"));
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 20000));
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(),
            QStringLiteral("已导入 1 条, 跳过重复 0 条, 跳过格式不对的行 1 行"));
  // One pair is added to the four rows, giving 5.
  EXPECT_EQ(WordTableEditor(db).Count(), 5);
  EXPECT_TRUE(boxes.Of("error").empty());

  // Past the preview: found by the import, which writes nothing.
  std::string list;
  for (long i = 0; i < 50; ++i) list += Word(i + 10) + "=" + Word(i + 20) + "\n";
  list += Word(1) + "=\n";
  const std::string late = dir.file("late.txt");
  WriteFile(late, list);
  w.LoadImportFile(QString::fromStdString(late));
  ASSERT_TRUE(Named<QPushButton>(w, "StartImportButton")->isEnabled());
  // Refusing to skip the bad line makes the whole import write nothing, not even the 50 good lines
  // before it.
  boxes.answers.push_back(false);  // not passed over: nothing is written
  Named<QPushButton>(w, "StartImportButton")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 20000));
  ASSERT_EQ(boxes.Of("error").size(), 1u);
  EXPECT_EQ(boxes.Of("error")[0].text, QStringLiteral("第 51 行: 替换词为空\n未导入任何内容"));
  EXPECT_EQ(WordTableEditor(db).Count(), 5);

  // Cancelled: rolled back.
  list.clear();
  // 200000 tab-separated lines are enough that the cancel arrives while the import is still
  // running.
  for (long i = 0; i < 200000; ++i) list += Word(i + 10) + "\t" + Word(i + 20) + "\n";
  const std::string big = dir.file("big.txt");
  WriteFile(big, list);
  w.LoadImportFile(QString::fromStdString(big));
  Named<QPushButton>(w, "StartImportButton")->click();
  EXPECT_TRUE(Named<QPushButton>(w, "CancelImportButton")->isEnabled());
  Named<QPushButton>(w, "CancelImportButton")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 60000));
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(), QStringLiteral("已取消, 未导入任何内容"));
  EXPECT_EQ(WordTableEditor(db).Count(), 5);
  // Both the database and the model's total keep the 5 rows from before the cancelled import.
  EXPECT_EQ(w.model()->total(), 5);
}

TEST_F(WordTableManagerTest, ExportsEveryRowOrTheSearchResult) {
  Make(3);
  WordTableManager w(place, nullptr);
  const std::string all = dir.file("all.txt"), found = dir.file("found.txt");
  boxes.files.push_back(QString::fromStdString(all));
  Named<QPushButton>(w, "ExportButton")->click();
  std::string expected;
  // Every row is exported in table order as word, tab, partner, with the fixture's 聪明 row last.
  for (long i = 0; i < 3; ++i) expected += Word(i) + "\t" + Word(i + 1) + "\n";
  EXPECT_EQ(ReadFile(all), expected + "聪明\t聪慧\n");
  EXPECT_EQ(boxes.Of("plain").back().text, QStringLiteral("已导出 4 条"));

  Named<QLineEdit>(w, "SearchEdit")->setText(QStringLiteral("聪"));
  w.ApplySearch();
  // With matches only checked, the export writes just the search result.
  Named<QCheckBox>(w, "ExportMatchesCheck")->setChecked(true);
  boxes.files.push_back(QString::fromStdString(found));
  Named<QPushButton>(w, "ExportButton")->click();
  EXPECT_EQ(ReadFile(found), "聪明\t聪慧\n");

  // Cancelled dialog: nothing written.
  Named<QPushButton>(w, "ExportButton")->click();
  EXPECT_EQ(boxes.Of("plain").size(), 2u);
}

TEST_F(WordTableManagerTest, RowsSpinningNeverUsesAreCountedSkippedAndMarked) {
  // The table starts with just the fixture's 聪明 row.
  Make(0);
  WordTableManager w(place, nullptr);
  w.show();
  const std::string file = dir.file("odd.txt");
  // 关键词 has three characters and 好 one, so two of the three pairs are not two-character words;
  // only 美丽 is.
  WriteFile(file, "关键词,关键字\n美丽,漂亮\n好,佳\n");
  w.LoadImportFile(QString::fromStdString(file));
  ASSERT_EQ(Named<QTableWidget>(w, "PreviewTable")->rowCount(), 3);
  EXPECT_TRUE(Named<QCheckBox>(w, "SkipOddCheck")->isChecked());
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(), QStringLiteral("预览中 2 行的词不是两个字, 导入时跳过"));
  // Rows with odd-length words get a tooltip in the preview, and normal rows have none.
  EXPECT_FALSE(Named<QTableWidget>(w, "PreviewTable")->item(0, 1)->toolTip().isEmpty());
  EXPECT_TRUE(Named<QTableWidget>(w, "PreviewTable")->item(1, 1)->toolTip().isEmpty());

  // Skipped by default, with the count said.
  Named<QPushButton>(w, "StartImportButton")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 20000));
  EXPECT_EQ(Named<QLabel>(w, "ImportStatusLabel")->text(), QStringLiteral("已导入 1 条, 跳过重复 0 条, 跳过不是两个字的词 2 条"));
  // Only 美丽 is added, giving 2 rows.
  EXPECT_EQ(WordTableEditor(db).Count(), 2);

  // Kept on request, and then marked in the table.
  Named<QCheckBox>(w, "SkipOddCheck")->setChecked(false);
  Named<QPushButton>(w, "StartImportButton")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.importing(); }, 20000));
  // With skipping turned off, the two odd pairs are added and 美丽 counts as a duplicate, giving 4.
  EXPECT_EQ(WordTableEditor(db).Count(), 4);
  Named<QLineEdit>(w, "SearchEdit")->setText(QStringLiteral("关键词"));
  w.ApplySearch();
  ASSERT_EQ(w.model()->rowCount(), 1);
  const QModelIndex word = w.model()->index(0, 0);
  // An odd-length row is marked with a foreground colour and a tooltip.
  EXPECT_TRUE(w.model()->data(word, Qt::ForegroundRole).isValid());
  EXPECT_FALSE(w.model()->data(word, Qt::ToolTipRole).toString().isEmpty());
  Named<QLineEdit>(w, "SearchEdit")->setText(QStringLiteral("美丽"));
  w.ApplySearch();
  ASSERT_EQ(w.model()->rowCount(), 1);
  // A normal row has no foreground role set.
  EXPECT_FALSE(w.model()->data(w.model()->index(0, 0), Qt::ForegroundRole).isValid());
}
