// The document window never loses the user's text: undo across whole-text
// replacements, the save question, file encodings, a missing word table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <QPointer>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "database/Database.h"
#include "database/ui/CategoryEditor.h"
#include "texttools/TextTools.h"
#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "runtime/Workers.h"
#include "shell/ui/MainWindow.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

// Each test gets a fresh temporary folder, a FakeBoxes that records every box and answers from its
// queues, and a Workplace whose database SetUp builds. The members are built in the order
// declared, and place is given dir.path(), so dir must stay declared before place.
class TextSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Twenty-three category values "v0" to "v22", except that index 4 holds "社会 42". This lets
    // CategoryEditorShowsTheChosenCategorysValue tell the chosen row from its neighbours. The two
    // word pairs are the ones the 伪原创 step expects to swap: 今天很美丽 becomes 今日很漂亮.
    std::vector<std::string> cats(23);
    for (int i = 0; i < 23; ++i) cats[i] = "v" + std::to_string(i);
    cats[4] = "社会 42";
    MakeDb(dir.file("db1.mdb"), {{"美丽", "漂亮"}, {"今天", "今日"}}, {ConfRow{cats, "", false}});
    place.databasePath = dir.file("db1.mdb");
  }
  void TearDown() override {
    // The result is ignored. Background jobs a test left running get up to 20 s to finish before
    // the fixture's folder and boxes are destroyed.
    WaitFor([] { return Workers::Instance().Running() == 0; }, 20000);
  }

  // Sends only a key press, with Ctrl held and no release. So Key(w, Qt::Key_Z) acts as Ctrl+Z and
  // Key(w, Qt::Key_Y) as Ctrl+Y.
  static void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(w, &press);
  }
  // Waits until no whole-text replacement is on its way.
  static bool Settled(DocumentWindow& doc) {
    // Two waits, in order. The first lasts until the history has nothing pending and no worker
    // runs; the second until the editor is enabled again. Each waits up to WaitFor's 10 s default,
    // and a timeout in either makes the result false.
    return WaitFor([&] { return !doc.History().Pending() && Workers::Instance().Running() == 0; }) &&
           WaitFor([&] { return Named<QPlainTextEdit>(doc, "RichEdit1")->isEnabled(); });
  }
  // Writes the bytes, then queues the path as the answer of the next file dialog. It then opens
  // the file, waits for it to settle and returns the text shown. The queued path is only used if
  // OpenFromFile reaches its file dialog.
  QString OpenFile(DocumentWindow& doc, const std::string& name, const std::string& bytes) {
    WriteFile(dir.file(name), bytes);
    boxes.files.push_back(QString::fromStdString(dir.file(name)));
    doc.OpenFromFile();
    EXPECT_TRUE(Settled(doc));
    return Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText();
  }

  TempDir dir;
  FakeBoxes boxes;
  Workplace place{dir.path()};  // what the test's windows are given
};

}  // namespace

// Every kind of whole-text change is run on a fresh window holding the same text. The test then
// checks that one Ctrl+Z restores it and one Ctrl+Y brings the change back. Typing after an undo
// must start a new line of history.
TEST_F(TextSafetyTest, EachWholeTextChangeIsOneUndoStep) {
  struct Step {
    const char* name;
    std::function<void(DocumentWindow&)> run;
    QString after;
  };
  const QString before = QStringLiteral("今天很美丽\nab");
  // The expected text of 执行 is computed with InsertAtLineLength on the GBK bytes and converted
  // back, rather than written out by hand.
  const std::vector<Step> steps = {
      {"伪原创", [](DocumentWindow& d) { d.Spin(); }, QStringLiteral("今日很漂亮\nab")},
      {"执行",
       [](DocumentWindow& d) {
         // Edit1 gives the line length (3) and Edit2 the text to insert ("X").
         Named<QLineEdit>(d, "Edit1")->setText("3");
         Named<QLineEdit>(d, "Edit2")->setText("X");
         d.InsertAtLongLines();
       },
       FromGbk(InsertAtLineLength(G("今天很美丽\nab"), 3, "X", false))},
      {"每行行尾插入换行标签", [](DocumentWindow& d) { d.AppendBrToLines(); },
       QStringLiteral("今天很美丽<br>\nab<br>")},
      {"打开",
       [this](DocumentWindow& d) {
         // The file is GBK with a CRLF line end, and the expected text has only "\n": opening
         // turns CRLF into a plain newline.
         WriteFile(dir.file("a.txt"), G("文件\r\n内容"));
         boxes.files.push_back(QString::fromStdString(dir.file("a.txt")));
         d.OpenFromFile();
       },
       QStringLiteral("文件\n内容")},
      {"采集的一行", [](DocumentWindow& d) { d.AppendLineGbk(G("新行")); }, QStringLiteral("今天很美丽\nab\n新行")},
  };
  // Each step uses a new window, so no step's history leaks into the next.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    DocumentWindow doc(place);
    doc.show();
    Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(before);
    Named<QPlainTextEdit>(doc, "RichEdit1")->setFocus();
    s.run(doc);
    ASSERT_TRUE(Settled(doc));
    // The shown text is printed when the wait fails.
    ASSERT_TRUE(WaitFor([&] { return Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText() == s.after; })) << Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText().toStdString();
    Key(Named<QPlainTextEdit>(doc, "RichEdit1"), Qt::Key_Z);
    EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), before);
    Key(Named<QPlainTextEdit>(doc, "RichEdit1"), Qt::Key_Y);
    EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), s.after);
    // Typing after an undo goes on from there; undo takes it back step by step.
    Key(Named<QPlainTextEdit>(doc, "RichEdit1"), Qt::Key_Z);
    // After the undo the text is `before` again; the cursor goes to the end so "!" lands after
    // "ab".
    Named<QPlainTextEdit>(doc, "RichEdit1")->moveCursor(QTextCursor::End);
    Named<QPlainTextEdit>(doc, "RichEdit1")->insertPlainText("!");
    EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), before + "!");
    // Passes when at least one of the two histories, the whole-text one or the editor's own, has
    // no redo left after typing.
    EXPECT_FALSE(doc.History().CanRedo() && Named<QPlainTextEdit>(doc, "RichEdit1")->document()->isRedoAvailable());
    Key(Named<QPlainTextEdit>(doc, "RichEdit1"), Qt::Key_Z);
    EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), before);
  }
}

// Two successive replacements must be two undo steps. Here they are driven through History()
// directly, not through keys.
TEST_F(TextSafetyTest, TwoReplacementsUndoInTurn) {
  DocumentWindow doc(place);
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText("a");
  doc.AppendBrToLines();
  ASSERT_TRUE(Settled(doc));
  doc.AppendBrToLines();
  ASSERT_TRUE(Settled(doc));
  // "a" has one line, so each run appends one <br>: "a" becomes "a<br>", then "a<br><br>".
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), "a<br><br>");
  doc.History().Undo();
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), "a<br>");
  doc.History().Undo();
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), "a");
  doc.History().Redo();
  doc.History().Redo();
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), "a<br><br>");
}

// Each case answers the save question and, if saveDialogAnswered, the file dialog that follows. A
// window closes when the text was saved or the user chose Discard. It stays open when the save
// dialog is cancelled or the answer is Cancel.
TEST_F(TextSafetyTest, ClosingAChangedWindowAsks) {
  struct Case {
    SaveAnswer answer;
    bool saveDialogAnswered;
    bool closed;
    bool saved;
  };
  const std::vector<Case> cases = {
      {SaveAnswer::Save, true, true, true},
      {SaveAnswer::Save, false, false, false},  // save dialog cancelled: stays open
      {SaveAnswer::Discard, false, true, false},
      {SaveAnswer::Cancel, false, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    boxes.calls.clear();
    // Each case gets its own file name, so a file saved by an earlier case cannot meet a later
    // case's check. SCOPED_TRACE shows n before this increment.
    const std::string file = dir.file("saved" + std::to_string(n++) + ".txt");
    // Created with new and watched through a QPointer: the pointer becomes null once a closed
    // window has been deleted, and that is how "closed" is observed.
    QPointer<DocumentWindow> doc = new DocumentWindow(place);
    doc->setWindowTitle(QStringLiteral("文章"));
    doc->show();
    Named<QPlainTextEdit>(*doc, "RichEdit1")->insertPlainText(QStringLiteral("新的文字"));
    boxes.saveAnswers.push_back(c.answer);
    if (c.saveDialogAnswered) boxes.files.push_back(QString::fromStdString(file));
    doc->close();
    // Runs the pending deferred deletions now, so a closed window is actually gone before
    // doc.isNull() is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(boxes.Of("ask").size(), 1u);
    EXPECT_EQ(boxes.Of("ask")[0].text, QStringLiteral("是否保存对“文章”的修改?"));
    EXPECT_EQ(doc.isNull(), c.closed);
    EXPECT_EQ(ReadFile(file), c.saved ? G("新的文字") : "");
    // Deletes the windows left open. For a closed window the QPointer is null and the delete does
    // nothing.
    delete doc.data();
  }
}

// Three windows with nothing to save: one never edited, one saved, and one whose only edit was
// undone. None may ask on closing.
TEST_F(TextSafetyTest, UnchangedOrSavedWindowClosesWithoutAsking) {
  QPointer<DocumentWindow> fresh = new DocumentWindow(place);
  fresh->close();
  QPointer<DocumentWindow> saved = new DocumentWindow(place);
  Named<QPlainTextEdit>(*saved, "RichEdit1")->insertPlainText("x");
  boxes.files.push_back(QString::fromStdString(dir.file("x.txt")));
  // SaveToFile takes its path from the file-dialog answer queued just above.
  ASSERT_TRUE(saved->SaveToFile());
  saved->close();
  QPointer<DocumentWindow> undone = new DocumentWindow(place);
  Named<QPlainTextEdit>(*undone, "RichEdit1")->insertPlainText("x");
  undone->History().Undo();
  undone->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(boxes.Of("ask").empty());
  EXPECT_TRUE(fresh.isNull() && saved.isNull() && undone.isNull());
}

// Three documents are named 一, 二 and 三 through the input-box answers, and only the first and third
// are then changed.
TEST_F(TextSafetyTest, MainWindowAsksOncePerChangedDocument) {
  auto main = std::make_unique<MainWindow>(place);
  main->show();
  std::vector<DocumentWindow*> docs;
  for (const char* t : {"一", "二", "三"}) {
    boxes.inputs.push_back(QString::fromUtf8(t));
    main->NewDocument();
    docs.push_back(main->LastDocument());
  }
  Named<QPlainTextEdit>(*docs[0], "RichEdit1")->insertPlainText("a");
  Named<QPlainTextEdit>(*docs[2], "RichEdit1")->insertPlainText("c");
  // 不保存 for the first, 取消 for the third: the main window stays.
  boxes.saveAnswers = {SaveAnswer::Discard, SaveAnswer::Cancel};
  EXPECT_FALSE(main->close());
  auto asked = boxes.Of("ask");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, QStringLiteral("是否保存对“一”的修改?"));
  EXPECT_EQ(asked[1].text, QStringLiteral("是否保存对“三”的修改?"));
  EXPECT_EQ(Named<QMdiArea>(*main, "MdiArea")->subWindowList().size(), 3);
  // The second close asks again about both changed documents, because the earlier Discard saved
  // nothing. That makes four questions in total.
  boxes.saveAnswers = {SaveAnswer::Discard, SaveAnswer::Discard};
  EXPECT_TRUE(main->close());
  EXPECT_EQ(boxes.Of("ask").size(), 4u);
}

// Cancel on the save question stops the open before its file dialog. The queued path is therefore
// still waiting when the second open, answered with Discard, reaches the dialog.
TEST_F(TextSafetyTest, OpenOverChangedTextAsksFirst) {
  DocumentWindow doc(place);
  doc.setWindowTitle("t");
  Named<QPlainTextEdit>(doc, "RichEdit1")->insertPlainText(QStringLiteral("我的"));
  WriteFile(dir.file("b.txt"), "file");
  boxes.files.push_back(QString::fromStdString(dir.file("b.txt")));
  boxes.saveAnswers.push_back(SaveAnswer::Cancel);
  doc.OpenFromFile();
  EXPECT_TRUE(boxes.Of("open").empty());  // nothing replaced, no dialog
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), QStringLiteral("我的"));
  boxes.saveAnswers.push_back(SaveAnswer::Discard);
  doc.OpenFromFile();
  ASSERT_TRUE(Settled(doc));
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), "file");
  EXPECT_FALSE(doc.History().Changed());  // just opened
  EXPECT_EQ(boxes.Of("ask").size(), 2u);
}

// Each encoding is opened through OpenFile. When characters have no GBK form, a single standalone
// box reports how many were replaced by "?".
TEST_F(TextSafetyTest, OpenReadsUtf8AndGbkAndReportsLostCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    QString shown;
    int replaced;  // 0: no message
  };
  const std::string utf8 = "今天\r\n美丽";
  const std::vector<Case> cases = {
      {"GBK", G("今天\r\n美丽"), QStringLiteral("今天\n美丽"), 0},
      {"UTF-8", utf8, QStringLiteral("今天\n美丽"), 0},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, QStringLiteral("今天\n美丽"), 0},
      {"BOM and ASCII", "\xEF\xBB\xBF" "abc", QStringLiteral("abc"), 0},
      {"ASCII", "abc?", QStringLiteral("abc?"), 0},
      {"UTF-8 beyond GBK", "a😀ñ한국어?" + utf8, QStringLiteral("a?????\?今天\n美丽"), 5},
      // GBK bytes that happen to be no valid UTF-8 stay GBK
      {"GBK not UTF-8", G("中文"), QStringLiteral("中文"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.calls.clear();
    DocumentWindow doc(place);
    // In "UTF-8 beyond GBK" the five characters after "a" each become "?", and the file's own "?"
    // follows. "\?" in the expected string is just a question mark.
    EXPECT_EQ(OpenFile(doc, "f.txt", c.bytes), c.shown);
    auto msgs = boxes.Of("standalone");
    if (c.replaced) {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0].text, QStringLiteral("%1 个字符无法用GBK表示，已替换为?").arg(c.replaced));
    } else {
      EXPECT_TRUE(msgs.empty());
    }
  }
}

// A file of 20000 lines makes the replacement likely to still be pending just after OpenFromFile.
// The check holds either way: the editor is read-only while the replacement is pending, or the
// replacement has already arrived.
TEST_F(TextSafetyTest, TextIsReadOnlyWhileAResultIsOnItsWay) {
  DocumentWindow doc(place);
  std::string big;
  for (int i = 0; i < 20000; ++i) big += G("今天很美丽，我们去公园。\r\n");
  WriteFile(dir.file("big.txt"), big);
  boxes.files.push_back(QString::fromStdString(dir.file("big.txt")));
  doc.OpenFromFile();
  EXPECT_TRUE(Named<QPlainTextEdit>(doc, "RichEdit1")->isReadOnly() || !doc.History().Pending());
  ASSERT_TRUE(Settled(doc));
  EXPECT_FALSE(Named<QPlainTextEdit>(doc, "RichEdit1")->isReadOnly());
  // TextGbk gives back the file's exact bytes, so line ends shown as "\n" come out as "\r\n"
  // again.
  EXPECT_TRUE(doc.TextGbk() == big);
}

// With no database file, Spin reports the missing path in a standalone box titled 错误. The text
// stays as it was and the editor ends up enabled.
TEST_F(TextSafetyTest, SpinWithoutReadableDatabaseSaysSoAndKeepsTheText) {
  const std::string missing = dir.file("gone.mdb");
  place.databasePath = missing;
  DocumentWindow doc(place);
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(QStringLiteral("今天很美丽"));
  doc.Spin();
  // The box can arrive after Spin returns, so the test waits for it before settling.
  ASSERT_TRUE(WaitFor([&] { return !boxes.Of("standalone").empty(); }));
  ASSERT_TRUE(Settled(doc));
  auto msg = boxes.Of("standalone")[0];
  EXPECT_EQ(msg.title, QStringLiteral("错误"));
  EXPECT_EQ(msg.text, QString::fromStdString("无法读取数据库文件“" + missing + "”：文件不存在"));
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), QStringLiteral("今天很美丽"));
  EXPECT_TRUE(Named<QPlainTextEdit>(doc, "RichEdit1")->isEnabled());
}

// Indices 4, 0 and 22 are the distinct value, the first and the last. activated is emitted by hand
// because setCurrentIndex alone does not emit it.
TEST_F(TextSafetyTest, CategoryEditorShowsTheChosenCategorysValue) {
  CategoryEditor editor(QString::fromStdString(place.databasePath), nullptr);
  for (int i : {4, 0, 22}) {
    Named<QComboBox>(editor, "ComboBox1")->setCurrentIndex(i);
    emit Named<QComboBox>(editor, "ComboBox1")->activated(i);
    EXPECT_EQ(Named<QLineEdit>(editor, "Edit1")->text(), i == 4 ? QStringLiteral("社会 42") : QStringLiteral("v%1").arg(i));
  }
  // The combo is still at 22 from the loop, so "new" is saved as category 22. Moving to 0 and back
  // shows the saved value rather than the old "v22".
  Named<QLineEdit>(editor, "Edit1")->setText("new");
  editor.SaveCategoryValue();
  Named<QComboBox>(editor, "ComboBox1")->setCurrentIndex(0);
  emit Named<QComboBox>(editor, "ComboBox1")->activated(0);
  Named<QComboBox>(editor, "ComboBox1")->setCurrentIndex(22);
  emit Named<QComboBox>(editor, "ComboBox1")->activated(22);
  EXPECT_EQ(Named<QLineEdit>(editor, "Edit1")->text(), "new");
}

TEST_F(TextSafetyTest, MenuUndoAndViewFollowAWholeTextChange) {
  DocumentWindow doc(place);
  // A fixed size and 400 lines give the scroll bar a range that reaches 200.
  doc.resize(746, 542);
  doc.show();
  QString text;
  for (int i = 0; i < 400; ++i) text += QStringLiteral("第%1行\n").arg(i);
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(text);
  Named<QPlainTextEdit>(doc, "RichEdit1")->verticalScrollBar()->setValue(200);
  doc.AppendBrToLines();
  ASSERT_TRUE(Settled(doc));
  ASSERT_TRUE(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText().startsWith(QStringLiteral("第0行<br>")));
  // The view stays where it was.
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->verticalScrollBar()->value(), 200);

  // The right-click menu's 撤消 and 重做 follow the whole-text history.
  auto action = [](QMenu* menu, const char* name) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
  };
  // The test owns the menu that ContextMenu returns; the unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(doc.History().ContextMenu());
  QAction* undo = action(menu.get(), "edit-undo");
  QAction* redo = action(menu.get(), "edit-redo");
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(redo, nullptr);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  undo->trigger();
  EXPECT_EQ(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(), text);
  // reset deletes the old menu, which makes its undo and redo pointers dangle. Only redo is looked
  // up again and used.
  menu.reset(doc.History().ContextMenu());
  redo = action(menu.get(), "edit-redo");
  ASSERT_NE(redo, nullptr);
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_EQ(redo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
  redo->trigger();
  EXPECT_TRUE(Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText().startsWith(QStringLiteral("第0行<br>")));
}
