// Main window, document window creation and the category editor.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <map>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "database/Database.h"
#include "collect/ui/HistoryWindow.h"
#include "database/History.h"
#include "database/ui/CategoryEditor.h"
#include "document/ui/DocumentWindow.h"
#include "widgets/ClickLabel.h"
#include "shell/ui/MainWindow.h"
#include "widgets/UiSettings.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

// Each test gets a fresh temporary folder holding a database with 23 category values and one
// keyword row, so no test sees another's edits.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values v0 to v22 let each combo item be traced to its row, for example the item at index
    // 16 must end in v16.
    std::vector<std::string> cats(23);
    for (int i = 0; i < 23; ++i) cats[i] = "v" + std::to_string(i);
    // The quote and the non-ASCII text in value 1 check that values are quoted and converted on
    // their way into and out of the database.
    cats[1] = "O'Neil 国";
    ConfRow row{cats, "甲 乙", true};
    MakeDb(dir.file("db1.mdb"), {}, {row});
    place.databasePath = dir.file("db1.mdb");
  }

  // Queues the title as the answer to the next input box, then reports success by whether the
  // window's last document changed, so a refused or cancelled creation returns nullptr.
  DocumentWindow* Create(MainWindow& main, const QString& title) {
    boxes.inputs.push_back(title);
    DocumentWindow* before = main.LastDocument();
    main.NewDocument();
    // Comparing against the document that was last before the call keeps this correct even when
    // earlier documents exist.
    return main.LastDocument() == before ? nullptr : main.LastDocument();
  }

  TempDir dir;
  FakeBoxes boxes;
  // The database path is filled in by SetUp, and a test may point it elsewhere before building a
  // window.
  Workplace place{dir.path()};  // what the test's windows are given
};

// Collects every item text of the document's category combo in order, for comparing single entries
// by index.
QStringList Items(DocumentWindow* f) {
  QStringList out;
  for (int i = 0; i < Named<QComboBox>(*f, "ComboBox1")->count(); ++i) out << Named<QComboBox>(*f, "ComboBox1")->itemText(i);
  return out;
}

}  // namespace

TEST_F(WindowsTest, MainWindowLayout) {
  MainWindow main(place);
  EXPECT_EQ(main.windowTitle(), QStringLiteral("墨翎SEO自动采集伪原创系统 1.1"));
  EXPECT_EQ(Named<QMdiArea>(main, "MdiArea")->size(), QSize(869, 596));
  EXPECT_EQ(Named<QMenu>(main, "N1")->title(), QStringLiteral("设置"));
  EXPECT_EQ(Named<QAction>(main, "N4")->text(), QStringLiteral("新闻分类值及关键词..."));
  EXPECT_EQ(Named<QAction>(main, "N6")->text(), QStringLiteral("创建文档"));
  EXPECT_EQ(Named<QAction>(main, "N3")->text(), QStringLiteral("联系方式"));
  EXPECT_EQ(Named<ClickLabel>(main, "Label3")->geometry(), QRect(24, 248, 809, 25));
  EXPECT_EQ(Named<ClickLabel>(main, "Label3")->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(Named<ClickLabel>(main, "Label3")->font().underline());
  // The contact action is expected to raise exactly one standalone box titled like the menu item.
  main.ShowContact();
  ASSERT_EQ(boxes.Of("standalone").size(), 1u);
  EXPECT_EQ(boxes.Of("standalone")[0].title, QStringLiteral("联系方式"));
}

TEST_F(WindowsTest, TitleBoxRefusesEmptyAndCancelledButKeepsBlanks) {
  MainWindow main(place);
  // Two answers are queued here, and the third NewDocument call below finds the queue empty, which
  // the fake boxes treat as Cancel; all three must fail with the same message.
  for (const QString& answer : {QString(), QString()}) {
    boxes.inputs.push_back(answer);
    main.NewDocument();
  }
  main.NewDocument();  // queue empty: Cancel
  auto plain = boxes.Of("plain");
  ASSERT_EQ(plain.size(), 3u);
  for (const auto& c : plain) EXPECT_EQ(c.text, QStringLiteral("创建失败.标题为空,或用户取消了操作"));
  // No sub-window may be left behind by a refused title.
  EXPECT_EQ(Named<QMdiArea>(main, "MdiArea")->subWindowList().size(), 0);
  auto input = boxes.Of("input")[0];
  EXPECT_EQ(input.title, QStringLiteral("设置标题"));
  EXPECT_EQ(input.text, QStringLiteral("请为新建窗口添加标题"));

  // A title of one space is not empty, so it is accepted and kept as typed rather than trimmed.
  DocumentWindow* blank = Create(main, " ");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->windowTitle(), " ");
  EXPECT_EQ(Named<QMdiArea>(main, "MdiArea")->subWindowList().size(), 1);
}

TEST_F(WindowsTest, DocumentWindowLoadsCategoriesAndKeywords) {
  MainWindow main(place);
  DocumentWindow* f = Create(main, QStringLiteral("文档"));
  ASSERT_NE(f, nullptr);
  QStringList items = Items(f);
  ASSERT_EQ(items.size(), 23);
  // The expected text is the category name, two dashes, then the value; here the value part is
  // empty.
  EXPECT_EQ(items[0], QStringLiteral("要闻--"));  // NULL value
  EXPECT_EQ(items[1], QStringLiteral("国内--O'Neil 国"));
  EXPECT_EQ(items[16], QStringLiteral("IT--v16"));
  EXPECT_EQ(items[22], QStringLiteral("生活--v22"));
  // No item is selected at first, so the combo shows its placeholder text and SelectedCategoryItem
  // returns an empty string.
  EXPECT_EQ(Named<QComboBox>(*f, "ComboBox1")->currentIndex(), -1);
  EXPECT_EQ(Named<QComboBox>(*f, "ComboBox1")->currentText(), QStringLiteral("请选择文章分类"));
  EXPECT_EQ(f->SelectedCategoryItem(), "");
  // Keywords are compared in GBK through G, the form the document window holds them in.
  EXPECT_EQ(f->Keywords(), G("甲 乙"));
  EXPECT_EQ(f->size(), QSize(746, 542));
  EXPECT_EQ(Named<QPlainTextEdit>(*f, "RichEdit1")->geometry(), QRect(8, 160, 729, 345));
  EXPECT_EQ(Named<QPushButton>(*f, "Button10")->text(), QStringLiteral("开始采集"));
  EXPECT_EQ(Named<QCheckBox>(*f, "CheckBox1")->text(), QStringLiteral("插入后自动换行(\\n)"));
  EXPECT_FALSE(Named<QCheckBox>(*f, "CheckBox2")->isChecked());
  // A new document starts with the collection rules checked below, which are default values and
  // not read from the database.
  auto& r = f->Rules();
  EXPECT_EQ(r.get(CollectionRules::CollectCount), "5");
  EXPECT_EQ(r.get(CollectionRules::PageStart), "2");
  EXPECT_TRUE(r.get(CollectionRules::ListTraversalMode));
  EXPECT_TRUE(r.get(CollectionRules::PageCountUp));
  EXPECT_FALSE(r.get(CollectionRules::CrawlPages));
  EXPECT_EQ(r.get(CollectionRules::SourceUrl), "");
  // Choosing an item makes SelectedCategoryItem return that item's full text in GBK.
  Named<QComboBox>(*f, "ComboBox1")->setCurrentIndex(1);
  EXPECT_EQ(f->SelectedCategoryItem(), G("国内--O'Neil 国"));
}

TEST_F(WindowsTest, MissingDatabaseShowsErrorAndStillOpens) {
  // Points the workplace at a file that is not there before the main window is built.
  place.databasePath = dir.file("none.mdb");
  MainWindow main(place);
  DocumentWindow* f = Create(main, "x");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(boxes.Of("error").size(), 1u);
  // In Chinese, with the full path of the file.
  EXPECT_EQ(boxes.Of("error")[0].text,
            QString::fromStdString("无法读取数据库文件“" + dir.file("none.mdb") + "”：文件不存在"));
  // After the error the document still opens, with an empty combo and no keywords.
  EXPECT_EQ(Named<QComboBox>(*f, "ComboBox1")->count(), 0);
  EXPECT_EQ(f->Keywords(), "");
  // Reading must not create the missing database file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.mdb")));
}

TEST_F(WindowsTest, The256thDocumentIsRefusedSilently) {
  MainWindow main(place);
  // 255 documents are made and each is closed straight away, so the limit counts creations rather
  // than open windows.
  for (int i = 0; i < 255; ++i) {
    DocumentWindow* f = Create(main, QString::number(i));
    ASSERT_NE(f, nullptr) << i;
    f->parentWidget()->close();  // closing gives no slot back
  }
  // Runs the pending deferred deletions so that the closed sub-windows are really gone before the
  // 256th attempt is made.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The refusal shows no message of either kind, so the only visible sign is the nullptr.
  EXPECT_EQ(Create(main, "one more"), nullptr);
  EXPECT_TRUE(boxes.Of("plain").empty());
  EXPECT_TRUE(boxes.Of("error").empty());
}

TEST_F(WindowsTest, EditorChangesReachOnlyLaterDocuments) {
  MainWindow main(place);
  // This document is created before the edits and keeps the values it loaded at creation.
  DocumentWindow* before = Create(main, "before");
  // The editor works on the database path directly, not through the main window's state.
  CategoryEditor editor(QString::fromStdString(place.databasePath), &main);
  editor.LoadKeywords();
  EXPECT_EQ(Named<QLineEdit>(editor, "Edit2")->text(), QStringLiteral("甲 乙"));
  EXPECT_EQ(Named<QComboBox>(editor, "ComboBox1")->count(), 23);
  EXPECT_EQ(Named<QComboBox>(editor, "ComboBox1")->itemText(16), "IT");

  // Index 16 is the IT category, the same index that the document combo shows as IT--v16.
  Named<QComboBox>(editor, "ComboBox1")->setCurrentIndex(16);
  Named<QLineEdit>(editor, "Edit1")->setText(QStringLiteral("it's 值"));
  editor.SaveCategoryValue();
  // Leading and trailing spaces and quotes must survive the save unchanged, as the later reload
  // checks.
  Named<QLineEdit>(editor, "Edit2")->setText(QStringLiteral(" 关键 'x'  "));
  editor.SaveKeywords();
  // Each successful save reports once, so two saves give exactly two plain boxes.
  auto plain = boxes.Of("plain");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].text, QStringLiteral("修改成功"));
  EXPECT_EQ(plain[1].text, QStringLiteral("修改成功"));

  DocumentWindow* after = Create(main, "after");
  // Earlier documents are not refreshed: before still shows v16 and the old keywords, while after
  // shows the new value.
  EXPECT_EQ(Items(before)[16], QStringLiteral("IT--v16"));
  EXPECT_EQ(before->Keywords(), G("甲 乙"));
  EXPECT_EQ(Items(after)[16], QStringLiteral("IT--it's 值"));
  EXPECT_EQ(after->Keywords(), G(" 关键 'x'  "));

  // An empty value is a value.
  Named<QComboBox>(editor, "ComboBox1")->setCurrentIndex(0);
  // An empty edit field is stored as an empty value, not refused, and a later document shows it
  // after the two dashes.
  Named<QLineEdit>(editor, "Edit1")->clear();
  editor.SaveCategoryValue();
  EXPECT_EQ(Items(Create(main, "later"))[0], QStringLiteral("要闻--"));

  // A second editor reading from disk proves the keywords were written, spaces included.
  CategoryEditor again(QString::fromStdString(place.databasePath), &main);
  again.LoadKeywords();
  EXPECT_EQ(Named<QLineEdit>(again, "Edit2")->text(), QStringLiteral(" 关键 'x'  "));
}

TEST_F(WindowsTest, EditorWithoutCategoryOrDatabaseSaysSo) {
  // No parent window is given, so this editor stands alone.
  CategoryEditor editor(QString::fromStdString(place.databasePath), nullptr);
  Named<QLineEdit>(editor, "Edit1")->setText("x");
  editor.SaveCategoryValue();  // nothing chosen
  ASSERT_EQ(boxes.Of("plain").size(), 1u);
  EXPECT_EQ(boxes.Of("plain")[0].text, QStringLiteral("请选择新闻分类"));
  // Text typed into the combo is not a chosen index, so the save is refused with the same message
  // as when nothing is chosen.
  Named<QComboBox>(editor, "ComboBox1")->setEditText(QStringLiteral("要闻"));  // typed, not chosen
  editor.SaveCategoryValue();
  EXPECT_EQ(boxes.Of("plain").back().text, QStringLiteral("请选择新闻分类"));
  // Reads the values straight from the database to show that neither refused save wrote x into the
  // first category.
  DbConnection q(dir.file("db1.mdb"));
  std::vector<std::string> v;
  q.ReadCategoryValues([&](int, const std::string& s) { v.push_back(s); });
  EXPECT_EQ(v[0], "");

  place.databasePath = dir.file("none.mdb");
  // This editor is given a missing database: loading reports one error and leaves the keyword
  // field empty.
  CategoryEditor broken(QString::fromStdString(place.databasePath), nullptr);
  broken.LoadKeywords();
  EXPECT_EQ(boxes.Of("error").size(), 1u);
  EXPECT_TRUE(Named<QLineEdit>(broken, "Edit2")->text().isEmpty());
  // With a category chosen, both saves reach the database and fail, each adding one error box.
  Named<QComboBox>(broken, "ComboBox1")->setCurrentIndex(2);
  broken.SaveCategoryValue();
  broken.SaveKeywords();
  EXPECT_EQ(boxes.Of("error").size(), 3u);  // the failures are reported, not "修改成功"
  // The plain box count stays at the two refusals above, so no success message was shown.
  EXPECT_EQ(boxes.Of("plain").size(), 2u);
}

TEST_F(WindowsTest, ExceptionEscapingAHandlerShowsErrorBox) {
  QObject target;
  // The slot throws when the object's name changes; the change is made from a zero-delay timer so
  // the throw happens inside the event loop.
  QObject::connect(&target, &QObject::objectNameChanged, [] { throw std::runtime_error("boom"); });
  QTimer::singleShot(0, &target, [&] { target.setObjectName("x"); });
  // The error box is awaited for up to two seconds, and its text is the exception's message.
  WaitFor([&] { return !boxes.Of("error").empty(); }, 2000);
  ASSERT_EQ(boxes.Of("error").size(), 1u);
  EXPECT_EQ(boxes.Of("error")[0].text, "boom");
}

TEST_F(WindowsTest, EditorHasNoCancelKey) {
  CategoryEditor editor(QString::fromStdString(place.databasePath), nullptr);
  editor.show();
  // Escape is sent straight to the editor; a dialog that honoured it would hide itself.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&editor, &esc);
  EXPECT_TRUE(editor.isVisible());
}

namespace {

// Every named control of a window with its geometry, by object name.
std::map<QString, QRect> Geometries(const QWidget& w) {
  std::map<QString, QRect> out;
  // Names beginning with qt_ are skipped because they belong to Qt's own inner widgets, not to the
  // layout.
  for (const QWidget* c : w.findChildren<QWidget*>())
    if (!c->objectName().isEmpty() && !c->objectName().startsWith(QLatin1String("qt_")))
      out[c->objectName()] = c->geometry();
  return out;
}

}  // namespace

TEST_F(WindowsTest, DefaultSizeKeepsEveryControlInPlaceAndRoomGoesToTheText) {
  MainWindow main(place);
  main.show();
  DocumentWindow* f = Create(main, QStringLiteral("文档"));
  ASSERT_NE(f, nullptr);
  // The layout's places at the default size.
  const std::map<QString, QRect> layout = {
      {"Button1", {8, 16, 57, 25}},      {"Button2", {64, 16, 49, 25}},     {"Button3", {112, 16, 49, 25}},
      {"Button5", {160, 16, 49, 25}},    {"Button6", {208, 16, 49, 25}},    {"Button7", {256, 16, 49, 25}},
      {"GroupBox1", {312, 8, 425, 41}},  {"ComboBox1", {32, 12, 145, 21}},  {"Label4", {184, 16, 41, 13}},
      {"Edit3", {224, 12, 105, 21}},     {"Button4", {336, 8, 75, 25}},     {"GroupBox2", {8, 48, 721, 57}},
      {"Label2", {8, 28, 97, 13}},       {"Edit1", {112, 20, 65, 21}},      {"Label3", {184, 28, 129, 13}},
      {"Edit2", {320, 20, 121, 21}},     {"CheckBox1", {472, 24, 145, 17}}, {"Button8", {638, 16, 75, 25}},
      {"Label1", {8, 128, 361, 17}},     {"Button9", {376, 120, 161, 25}},  {"Button10", {536, 120, 65, 25}},
      {"CheckBox2", {608, 120, 121, 17}}, {"RichEdit1", {8, 160, 729, 345}}, {"Label5", {8, 512, 241, 25}},
      {"StopCollectionButton", {656, 512, 75, 25}}, {"ProgressLabel", {256, 512, 393, 25}},
  };
  EXPECT_EQ(f->size(), QSize(746, 542));
  const auto atDefault = Geometries(*f);
  // Every control in the table must exist and sit exactly at its default place.
  for (const auto& [name, rect] : layout) {
    ASSERT_TRUE(atDefault.count(name)) << name.toStdString();
    EXPECT_EQ(atDefault.at(name), rect) << name.toStdString();
  }
  EXPECT_EQ(Named<QMdiArea>(main, "MdiArea")->size(), QSize(869, 596));
  EXPECT_EQ(Named<ClickLabel>(main, "Label3")->geometry(), QRect(24, 248, 809, 25));

  // Larger: the text and the progress line take the room, the rest stays;
  // back at the default size every control is where it was.
  auto* sub = qobject_cast<QMdiSubWindow*>(f->parentWidget());
  ASSERT_NE(sub, nullptr);
  const QSize subDefault = sub->size();
  // Growing the sub-window by 200 by 200 grows the document by the same amount, from 746 by 542 to
  // 946 by 742.
  sub->resize(subDefault + QSize(200, 200));
  EXPECT_EQ(f->size(), QSize(946, 742));
  const auto larger = Geometries(*f);
  // The text area takes all the extra room: 729 by 345 becomes 929 by 545 with its corner fixed at
  // 8, 160.
  EXPECT_EQ(larger.at("RichEdit1"), QRect(8, 160, 929, 545));
  // The bottom row moves down by 200, from y 512 to 712, and only the progress label widens, from
  // 393 to 593.
  EXPECT_EQ(larger.at("ProgressLabel"), QRect(256, 712, 593, 25));
  // The stop button keeps its width and moves right by 200, from x 656 to 856.
  EXPECT_EQ(larger.at("StopCollectionButton"), QRect(856, 712, 75, 25));
  EXPECT_EQ(larger.at("Label5"), QRect(8, 712, 241, 25));
  EXPECT_EQ(larger.at("Button8"), atDefault.at("Button8"));
  sub->resize(subDefault);
  // Shrinking back must restore every control exactly, so the layout does not drift after a
  // resize.
  EXPECT_EQ(Geometries(*f), atDefault);

  // The frame and the documents can be maximized.
  EXPECT_TRUE(sub->windowFlags() & Qt::WindowMaximizeButtonHint);
  // The frame's minimum and maximum width lie on either side of the default, so it can be both
  // shrunk and enlarged.
  EXPECT_LT(main.minimumWidth(), 869);
  EXPECT_GT(main.maximumWidth(), 869);
}

TEST_F(WindowsTest, NewDocumentsCascadeInsideTheFrameAndTheFrameRemembersItsPlace) {
  {
    MainWindow main(place);
    // The frame is made large enough to hold four documents, so each must lie wholly inside the
    // MDI viewport.
    main.resize(1200, 860);
    main.show();
    std::vector<QPoint> places;
    for (int i = 0; i < 4; ++i) {
      DocumentWindow* f = Create(main, QStringLiteral("文档%1").arg(i));
      ASSERT_NE(f, nullptr);
      auto* sub = qobject_cast<QMdiSubWindow*>(f->parentWidget());
      const QRect area = Named<QMdiArea>(main, "MdiArea")->viewport()->rect();
      EXPECT_TRUE(area.contains(sub->geometry())) << i;
      places.push_back(sub->pos());
    }
    // The first document opens at the viewport's corner, and each later one is offset down and to
    // the right.
    EXPECT_EQ(places[0], QPoint(0, 0));
    EXPECT_GT(places[1].x(), places[0].x());
    EXPECT_GT(places[1].y(), places[0].y());
    EXPECT_NE(places[2], places[1]);
    // The moved and resized frame is closed at the end of this scope, which saves its geometry for
    // the next window.
    main.move(40, 30);
    main.resize(1000, 700);
    main.close();
  }
  MainWindow again(place);
  EXPECT_EQ(again.size(), QSize(1000, 700));
  // Removes the saved settings file, since its size would otherwise be read by later windows.
  QFile::remove(UiSettingsPath(place.folder));  // the next test starts at the default size
}

TEST_F(WindowsTest, HistoryWindowSearchesForgetsAndExports) {
  {
    // The History object is scoped so that its writes are finished before the window reads the
    // table.
    History h(dir.file("db1.mdb"));
    h.RecordCollected("http://a.test/1.html", G("第一篇"), "");
    h.RecordCollected("http://a.test/2.html", G("第二篇"), G("第二篇.txt"));
    h.RecordUploaded("http://a.test/2.html");
    h.RecordCollected("http://b.test/3.html", G("别的站"), "");
    // Posting was recorded but no answer followed, so this row shows the unconfirmed state.
    h.RecordPosting("http://b.test/3.html");  // its answer never came
  }
  MainWindow main(place);
  main.OpenHistory();
  HistoryWindow* w = main.historyWindow();
  ASSERT_NE(w, nullptr);
  HistoryModel* m = w->model();
  // Each of the three records gives one row, and the count label states the total.
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_EQ(Named<QLabel>(*w, "CountLabel")->text(), QStringLiteral("共 3 条"));
  // Newest first: title, address, date, upload state.
  EXPECT_EQ(m->data(m->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("别的站"));
  EXPECT_EQ(m->data(m->index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("http://a.test/2.html"));
  EXPECT_TRUE(m->data(m->index(1, 3), Qt::DisplayRole).toString().startsWith(QStringLiteral("已上传 ")));
  EXPECT_EQ(m->data(m->index(2, 3), Qt::DisplayRole).toString(), QStringLiteral("未上传"));
  EXPECT_EQ(m->data(m->index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("未确认"));
  EXPECT_FALSE(m->data(m->index(2, 2), Qt::DisplayRole).toString().isEmpty());

  // The search matches both a.test addresses and leaves out b.test, and the label then shows the
  // listed rows and the total.
  Named<QLineEdit>(*w, "SearchEdit")->setText(QStringLiteral("a.test"));
  w->ApplySearch();
  ASSERT_EQ(m->rowCount(), 2);
  EXPECT_EQ(Named<QLabel>(*w, "CountLabel")->text(), QStringLiteral("列出 2 条, 共 3 条"));

  // Export writes the rows shown.
  boxes.files.push_back(QString::fromStdString(dir.file("h.csv")));
  w->ExportShown();
  EXPECT_EQ(boxes.Of("save").back().title, QString::fromStdString(dir.file("采集记录.csv")));  // in the working folder
  const std::string csv = ReadFile(dir.file("h.csv"));
  EXPECT_NE(csv.find("http://a.test/1.html"), std::string::npos);
  // Only the rows shown are exported, so the b.test row that the search hid is absent.
  EXPECT_EQ(csv.find("http://b.test/3.html"), std::string::npos);

  // Forget the selected row only (not every address it starts).
  Named<QTableView>(*w, "RowsView")->selectRow(1);  // 第一篇
  // Forgetting removes the record, so the address counts as new again and the table keeps the one
  // remaining shown row.
  w->ForgetSelected();
  EXPECT_EQ(boxes.Of("question").back().text, QStringLiteral("要忘记所选的 1 条记录吗?\n下次采集时这些文章会被重新采集."));
  // Three records less the one forgotten leaves two in the database.
  EXPECT_EQ(History(dir.file("db1.mdb")).Count(), 2);
  EXPECT_EQ(History(dir.file("db1.mdb")).State("http://a.test/1.html"), HistoryState::kNew);
  EXPECT_EQ(m->rowCount(), 1);
}

// Opened read-only beside another program (main sets it once in the
// Workplace): the frame says so, and nothing that writes the database or the
// folder can start.
TEST_F(WindowsTest, AReadOnlyWorkplaceStartsNothingThatWrites) {
  // Both modes are checked in one test, and the trace names the mode on any failure.
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    Workplace where = place;
    where.readOnly = readOnly;
    MainWindow main(where);
    EXPECT_EQ(main.windowTitle().endsWith(QStringLiteral(" [只读]")), readOnly);
    EXPECT_EQ(Named<QAction>(main, "N4")->isEnabled(), !readOnly);
    EXPECT_EQ(Named<QAction>(main, "WordTableAction")->isEnabled(), !readOnly);
    DocumentWindow* doc = Create(main, QStringLiteral("文档"));
    ASSERT_NE(doc, nullptr);
    // Run controls are refreshed explicitly before the start button's state is read.
    doc->UpdateRunControls();
    EXPECT_EQ(Named<QPushButton>(*doc, "Button10")->isEnabled(), !readOnly);
    main.OpenHistory();
    ASSERT_NE(main.historyWindow(), nullptr);
    EXPECT_EQ(Named<QPushButton>(*main.historyWindow(), "ForgetButton")->isEnabled(), !readOnly);
  }
}

// Window sizes are kept in the working folder's moling-ui.ini when the user
// has put one there, whatever folder the program was started from.
TEST_F(WindowsTest, WindowSizesGoToTheWorkingFoldersFileWhenThereIsOne) {
  // Saves the override so it can be put back at the end; EXPECT does not stop the test, so the
  // restore always runs.
  const QString kept = UiSettingsPathOverride();
  UiSettingsPathOverride().clear();  // the program's own choice, only read here
  const QString local = QString::fromStdString(dir.file("moling-ui.ini"));
  // With no file in the working folder, the path lookup falls back to somewhere other than the
  // local file.
  EXPECT_NE(UiSettingsPath(dir.path()), local);  // none there: the user's configuration folder
  // An empty file is enough: the file's existence alone makes the lookup choose it.
  WriteFile(dir.file("moling-ui.ini"), "");
  EXPECT_EQ(UiSettingsPath(dir.path()), local);
  UiSettingsPathOverride() = kept;
}

// Where each upload went: the WordPress post's address, or the form post;
// the dates and the upload state whole, and the window on its screen even
// when a larger size was saved.
TEST_F(WindowsTest, HistoryWindowShowsWhereUploadsWentWholeOnTheScreen) {
  {
    History h(dir.file("db1.mdb"));
    h.RecordCollected("http://a.test/wp.html", G("发到站点"), G("发到站点.txt"));
    h.RecordUploaded("http://a.test/wp.html");
    h.RecordPost("http://a.test/wp.html", 42, "http://wp.test/?p=42");
    h.RecordCollected("http://a.test/form.html", G("发到表单"), "");
    h.RecordUploaded("http://a.test/form.html");
    h.RecordCollected("http://a.test/none.html", G("没发"), "");
  }
  // A size larger than any screen is saved first, so the window must clamp it on opening.
  UiSettings(dir.path())->setValue(QStringLiteral("history/size"), QSize(5000, 3000));
  MainWindow main(place);
  main.OpenHistory();
  HistoryWindow* w = main.historyWindow();
  ASSERT_NE(w, nullptr);
  HistoryModel* m = w->model();
  ASSERT_EQ(m->rowCount(), 3);
  std::map<QString, QString> to;
  // Rows are mapped by title to their destination column, so the check does not depend on row
  // order.
  for (int r = 0; r < m->rowCount(); ++r)
    to[m->data(m->index(r, 0), Qt::DisplayRole).toString()] = m->data(m->index(r, 5), Qt::DisplayRole).toString();
  EXPECT_EQ(to[QStringLiteral("发到站点")], QStringLiteral("http://wp.test/?p=42"));
  // A row uploaded with no post recorded shows the form interface label instead of an address.
  EXPECT_EQ(to[QStringLiteral("发到表单")], QStringLiteral("表单接口"));
  EXPECT_EQ(to[QStringLiteral("没发")], QString());
  EXPECT_EQ(m->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("发布到"));

  auto* view = Named<QTableView>(*w, "RowsView");
  // Columns 2 and 3 hold the dates and upload states; each cell's text plus 8 pixels of margin
  // must fit in its column.
  for (int c : {2, 3})
    for (int r = 0; r < m->rowCount(); ++r)
      EXPECT_LE(view->fontMetrics().horizontalAdvance(m->data(m->index(r, c), Qt::DisplayRole).toString()) + 8,
                view->columnWidth(c))
          << c;
  // The window must fit inside the screen's available area despite the 5000 by 3000 size that was
  // saved.
  const QRect screen = w->screen()->availableGeometry();
  EXPECT_LE(w->width(), screen.width());
  EXPECT_LE(w->height(), screen.height());
  w->close();
  // Removes the settings file that this test wrote.
  QFile::remove(UiSettingsPath(dir.path()));
}
