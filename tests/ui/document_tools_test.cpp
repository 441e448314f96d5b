// The document window's text tools, files and manual upload.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPointer>

#include <atomic>
#include <thread>

#include "LocalServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;

namespace {

// Fixture with one document window on a temporary working folder. The tests queue file names and
// input answers in boxes before the call that asks for them, and read back every box the window
// showed.
class DocumentToolsTest : public ::testing::Test {
 protected:
  // Reads the editor by its object name, so each check sees the text the tools left behind and not
  // a return value.
  QString Text() const { return Named<QPlainTextEdit>(doc, "RichEdit1")->toPlainText(); }
  // 打开 reads on a worker: wait until the text is in place.
  void Settle() { ASSERT_TRUE(WaitFor([&] { return !doc.History().Pending(); })); }
  TempDir work;  // the window's working folder
  // Declared before doc, so it exists while the window is built and is destroyed only after the
  // window is gone.
  FakeBoxes boxes;
  // Built from work's path, which is why work is declared first; members are constructed in
  // declaration order.
  DocumentWindow doc{Workplace(work.path())};
};

}  // namespace

TEST_F(DocumentToolsTest, LineLengthToolRefusesBadNumbers) {
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText("abcdefg");
  // Empty text, trailing letters, zero, a negative and a non-number: each is refused with its own
  // box, and none reaches the text.
  for (const char* bad : {"", "3a", "0", "-2", "x"}) {
    Named<QLineEdit>(doc, "Edit1")->setText(bad);
    doc.InsertAtLongLines();
  }
  auto msgs = boxes.Of("standalone");
  // Five bad inputs give exactly five boxes, so no refusal is skipped or merged with another.
  ASSERT_EQ(msgs.size(), 5u);
  for (const auto& m : msgs) {
    EXPECT_EQ(m.title, QStringLiteral("提示"));
    EXPECT_EQ(m.text, QStringLiteral("请输入大于0的整数"));
  }
  EXPECT_EQ(Text(), "abcdefg");

  // Spaces around the number are accepted. The width counts the inserted marker: with 3 and "X",
  // each piece takes two letters plus X, so "abcdefg" becomes abX, cdX, efX and a leftover g.
  Named<QLineEdit>(doc, "Edit1")->setText(" 3 ");
  Named<QLineEdit>(doc, "Edit2")->setText("X");
  Named<QCheckBox>(doc, "CheckBox1")->setChecked(true);
  doc.InsertAtLongLines();
  // The edit goes through the history, so the text is read only once nothing is pending there.
  Settle();
  EXPECT_EQ(Text(), "abX\ncdX\nefX\ng");
  // Adds "<br>" to every line end, including the last line, which has no newline after it.
  doc.AppendBrToLines();
  Settle();
  EXPECT_EQ(Text(), "abX<br>\ncdX<br>\nefX<br>\ng<br>");
}

TEST_F(DocumentToolsTest, SaveAndOpenWithCaptionAndLabel) {
  TempDir dir;
  doc.setWindowTitle(QStringLiteral("文章"));
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(QStringLiteral("第一行\n第二行"));
  // A non-ASCII file name, so the path has to survive the trip between QString and std::string.
  const QString path = QString::fromStdString(dir.file("保存.txt"));
  // The queued path answers the save box; without it the box returns nothing and acts as a cancel.
  boxes.files.push_back(path);
  doc.SaveToFile();
  auto save = boxes.Of("save");
  ASSERT_EQ(save.size(), 1u);
  // The name proposed in the working folder.
  EXPECT_EQ(save[0].title, QString::fromStdString((work.path() / "文章.txt").string()));
  // The bytes on disk are the text through G, with each "\n" written as "\r\n".
  EXPECT_EQ(ReadFile(dir.file("保存.txt")), G("第一行\r\n第二行"));

  Named<QPlainTextEdit>(doc, "RichEdit1")->clear();
  boxes.files.push_back(path);
  doc.OpenFromFile();
  Settle();
  EXPECT_EQ(Text(), QStringLiteral("第一行\n第二行"));
  // The caption becomes the opened file's name without its extension.
  EXPECT_EQ(doc.windowTitle(), QStringLiteral("保存"));
  EXPECT_EQ(Named<QLabel>(doc, "Label1")->text(), path);
  EXPECT_EQ(boxes.Of("open")[0].title, QString::fromStdString(work.path().string()));  // starts in the working folder

  // Cancelled: openedFileLabel keeps the path picked before, nothing else changes.
  doc.OpenFromFile();
  EXPECT_EQ(Named<QLabel>(doc, "Label1")->text(), path);
  EXPECT_EQ(doc.windowTitle(), QStringLiteral("保存"));

  // Unreadable file: the box, the caption stays, openedFileLabel shows the new path.
  const QString missing = QString::fromStdString(dir.file("missing.txt"));
  boxes.files.push_back(missing);
  doc.OpenFromFile();
  Settle();
  auto err = boxes.Of("standalone").back();
  EXPECT_EQ(err.title, QStringLiteral("文件打开时出错"));
  EXPECT_EQ(err.text, QStringLiteral("错误"));
  EXPECT_EQ(doc.windowTitle(), QStringLiteral("保存"));
  EXPECT_EQ(Named<QLabel>(doc, "Label1")->text(), missing);

  // A short name gives an empty caption.
  WriteFile(dir.file("abc"), "x");
  boxes.files.push_back(QString::fromStdString(dir.file("abc")));
  doc.OpenFromFile();
  Settle();
  EXPECT_EQ(doc.windowTitle(), "");

  // Unwritable target.
  boxes.files.push_back(QString::fromStdString(dir.file("no/such/dir.txt")));
  doc.SaveToFile();
  EXPECT_EQ(boxes.Of("standalone").back().title, QStringLiteral("文件保存时出错"));
}

TEST_F(DocumentToolsTest, CopyAndPasteUseTheClipboard) {
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(QStringLiteral("中文abc"));
  QApplication::clipboard()->setText("keep");
  doc.CopyText();  // no selection: nothing copied
  EXPECT_EQ(QApplication::clipboard()->text(), "keep");
  // With the whole text selected, Copy puts all of it, Chinese included, on the clipboard.
  Named<QPlainTextEdit>(doc, "RichEdit1")->selectAll();
  doc.CopyText();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("中文abc"));
  QApplication::clipboard()->setText(QStringLiteral("粘"));
  // Paste inserts at the cursor, which is put at the end here.
  Named<QPlainTextEdit>(doc, "RichEdit1")->moveCursor(QTextCursor::End);
  doc.PasteText();
  EXPECT_EQ(Text(), QStringLiteral("中文abc粘"));
}

TEST_F(DocumentToolsTest, ManualUploadPostsTheFormAndReports) {
  // The handler records each request. status is captured by reference, so a later upload can get
  // another reply code.
  LocalServer server;
  int status = 200;
  server.svr().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.status = status;
    res.set_content("ok", "text/plain");
  });
  server.Start();

  // The fl field is taken from this item: the number after "--", with its spaces trimmed, gives
  // "12".
  Named<QComboBox>(doc, "ComboBox1")->addItem(QStringLiteral("要闻-- 12 "));
  Named<QComboBox>(doc, "ComboBox1")->setCurrentIndex(0);
  Named<QLineEdit>(doc, "Edit3")->setText(QString::fromStdString(server.Url("/up")));
  Named<QPlainTextEdit>(doc, "RichEdit1")->setPlainText(QStringLiteral("a\n中"));
  // The queued text answers the title box; the second upload finds the queue empty.
  boxes.inputs.push_back(QStringLiteral("ab c"));
  // The request runs on a worker; the result comes back as a box.
  const auto Upload = [&] {
    // Counts the boxes before the call, so the wait ends only on a new box and not on one left
    // from an earlier upload.
    const size_t shown = boxes.Of("standalone").size();
    doc.UploadText();
    return WaitFor([&] { return boxes.Of("standalone").size() > shown; });
  };
  ASSERT_TRUE(Upload());
  auto msgs = boxes.Of("standalone");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].title, QStringLiteral("提示"));
  EXPECT_EQ(msgs[0].text, QStringLiteral("上传成功"));
  EXPECT_EQ(boxes.Of("input")[0].title, QStringLiteral("请输入标题"));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Title in bt with its space as %20, the text in lr with its newline sent as CR LF (%0D%0A), and
  // 12 in fl.
  EXPECT_EQ(reqs[0].body, "bt=ab%20c&lr=a%0D%0A%D6%D0&fl=12");
  // The upload button is enabled again once the reply has come back.
  EXPECT_TRUE(Named<QPushButton>(doc, "Button4")->isEnabled());
  EXPECT_EQ(Text(), QStringLiteral("a\n中"));  // nothing in the window changes

  status = 500;
  ASSERT_TRUE(Upload());  // title box cancelled: empty title, upload goes ahead
  // The box gives the cause and the address, as a run's retry box does.
  EXPECT_EQ(boxes.Of("standalone").back().text,
            QStringLiteral("请查询网络是否畅通\n原因: 服务器回答 HTTP 500 (服务器内部错误) 地址: ") +
                QString::fromStdString(server.Url("/up")));
  // rfind at position 0 returning 0 means the body starts with "bt=&lr=", that is, with an empty
  // title.
  EXPECT_EQ(server.Requests().back().body.rfind("bt=&lr=", 0), 0u);

  Named<QLineEdit>(doc, "Edit3")->clear();  // never completed from the previous request
  ASSERT_TRUE(Upload());
  EXPECT_TRUE(boxes.Of("standalone").back().text.startsWith(QStringLiteral("请查询网络是否畅通\n原因: 地址为空或不完整")));
  // Still two requests: an empty address sends nothing at all.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// The window is on the heap without a fixture, so its deletion after close can be watched through
// QPointer.
TEST(DocumentUpload, ClosingDuringAnUploadWaitsForIt) {
  FakeBoxes boxes;
  TempDir work;
  LocalServer server;
  std::atomic<bool> release{false};
  server.svr().Post("/up", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the reply until release is set, for at most 500 × 10 ms, so the upload is still
    // running when close is called.
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("ok", "text/plain");
  });
  server.Start();
  QPointer<DocumentWindow> doc = new DocumentWindow(Workplace(work.path()));
  Named<QLineEdit>(*doc, "Edit3")->setText(QString::fromStdString(server.Url("/up")));
  doc->UploadText();
  // The upload button stays disabled while the request runs.
  EXPECT_FALSE(Named<QPushButton>(*doc, "Button4")->isEnabled());
  doc->close();  // refused while the request runs
  QCoreApplication::processEvents();
  // QPointer is still non-null, so the window has not been deleted.
  ASSERT_TRUE(doc);
  EXPECT_TRUE(boxes.Of("standalone").empty());
  release = true;
  ASSERT_TRUE(WaitFor([&] { return !boxes.Of("standalone").empty(); }));
  EXPECT_EQ(boxes.Of("standalone").back().text, QStringLiteral("上传成功"));
  // Once the reply is in, the window closes and deletes itself; the wait allows up to 5000 ms.
  EXPECT_TRUE(WaitFor([&] { return doc.isNull(); }, 5000));  // then it closes
}
