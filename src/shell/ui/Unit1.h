#pragma once
// The main window: the multiple-document frame with its menu, the registry
// of document windows, the help link and the contact box.
#include <QAction>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>

#include <array>

namespace moling {

class TForm2;
class ClickLabel;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  TForm1();

  QMdiArea* MdiArea;
  QMenu* N1;
  QAction* N4;
  QMenu* N5;
  QAction* N6;
  QMenu* N2;
  QAction* N3;
  ClickLabel* Label3;

  // Counts the document windows created in this run: a slot is taken per
  // window and never given back.
  std::array<bool, 255> DocumentWindows{};

  void N6Click();
  void N4Click();
  void N3Click();
  void Label3Click();

  // Made by the last successful N6Click (tests).
  TForm2* LastDocument() const { return last_; }

 private:
  TForm2* last_ = nullptr;
};

// The main window of the process.
extern TForm1* Form1;

// Settings of the help link and the contact box.
inline constexpr const char* kHelpUrl = "https://zhidao.baidu.com/";
inline constexpr const char* kContactText = "墨翎SEO工作室\n电子邮件: support@moling-seo.cn";

}  // namespace moling
