#pragma once
// The main window: the multiple-document frame with its menu, the registry
// of document windows, the help link and the contact box.
#include <QAction>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>

#include <array>

#include "runtime/Workplace.h"

namespace moling {

class DocumentWindow;
class ClickLabel;
class WordTableManager;
class HistoryWindow;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // place: the working folder, its database, whether it is read-only; what
  // document windows are given.
  explicit MainWindow(Workplace place);

  // "词库管理...": the word-table window, one at a time, brought to the front.
  void OpenWordTableManager();
  WordTableManager* wordTableManager() const;
  // "创建文档": asks for a title and opens a document window.
  void NewDocument();
  // "新闻分类值及关键词...": the category and keyword editor.
  void OpenCategoryEditor();
  // "打开文章文件夹": the working folder in the system's file manager.
  void OpenArticleFolder();
  // "采集记录": the history window, one at a time.
  void OpenHistory();
  HistoryWindow* historyWindow() const;
  // "切换工作文件夹...": starts the program again in another folder.
  void SwitchWorkFolder();
  // "联系方式".
  void ShowContact();
  // The help link on the frame's background.
  void OpenHelpLink();

  // Where a new document window of the given size opens in the frame.
  QPoint CascadePlace(QSize window) const;
  // Size, place and maximized state, for the next start.
  void SaveGeometry() const;

  // Made by the last successful NewDocument (tests).
  DocumentWindow* LastDocument() const { return last_; }

 protected:
  // Each document window with changed text asks first; 取消 keeps all open.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Controls; each keeps its layout name as its objectName ("N1", "Label3"),
  // those added since a descriptive one.
  QMdiArea* mdiArea_;
  QMenu* settingsMenu_;
  QAction* categoryEditorAction_;
  QAction* wordTableAction_;
  QMenu* documentMenu_;
  QAction* newDocumentAction_;
  QMenu* aboutMenu_;
  QAction* contactAction_;
  QAction* openFolderAction_;    // "打开文章文件夹"
  QAction* historyAction_;       // "采集记录"
  QAction* switchFolderAction_;  // "切换工作文件夹..."
  ClickLabel* helpLink_;
  // Counts the document windows created in this run: a slot is taken per
  // window and never given back.
  std::array<bool, 255> documentSlots_{};
  const Workplace place_;
  DocumentWindow* last_ = nullptr;
  QPointer<WordTableManager> wordTableManager_;
  QPointer<HistoryWindow> historyWindow_;
};

// Settings of the help link and the contact box.
inline constexpr const char* kHelpUrl = "https://zhidao.baidu.com/";
inline constexpr const char* kContactText = "墨翎SEO工作室\n电子邮件: support@moling-seo.cn";

}  // namespace moling
