/*
 * Builds the fixed-size settings dialog by hand with absolute geometry. OpenFor fills it from a
 * TForm2's CollectionRules, and Button1Click writes every control back. The dialog is made once
 * per document window and reopened. OpenFor records the owner in OwnerDocument, a QPointer, so if
 * the document has gone, Button1Click has nowhere to write and only hides the dialog. The crawl
 * group box is visible only while CheckBox1 is checked.
 */
#include "collect/ui/Unit4.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>

#include "document/CollectionRules.h"
#include "document/ui/Unit2.h"
#include "shell/ui/Boxes.h"
#include "shell/ui/ClickLabel.h"
#include "text/Gbk.h"

namespace moling {

namespace {

using R = CollectionRules;

// Places the edit at the given rectangle and puts its caption either above it or centred to its
// left. Example: a left caption 50 wide and 15 high, beside an edit at (296, 22) of height 21,
// lands at (243, 25).
LabeledEdit MakeEdit(QWidget* parent, const QString& caption, int l, int t, int w, int h,
                     bool labelLeft = false) {
  LabeledEdit e;
  e.Edit = new QLineEdit(parent);
  e.Edit->setGeometry(l, t, w, h);
  e.EditLabel = new QLabel(caption, parent);
  e.EditLabel->adjustSize();
  const QSize ls = e.EditLabel->size();
  if (labelLeft)
    e.EditLabel->move(l - ls.width() - 3, t + (h - ls.height()) / 2);
  else
    e.EditLabel->move(l, t - ls.height() - 3);
  e.EditLabel->setBuddy(e.Edit);
  return e;
}

QCheckBox* Check(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
  auto* c = new QCheckBox(caption, parent);
  c->setGeometry(l, t, w, h);
  return c;
}

QRadioButton* Radio(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
  auto* r = new QRadioButton(caption, parent);
  r->setGeometry(l, t, w, h);
  return r;
}

}  // namespace

TForm4::TForm4(TForm2* owner) : QWidget(owner, Qt::Window) {
  // Replaces the flags given to the QWidget constructor: a titled window with minimise and close
  // buttons and no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("采集设置"));
  // Fixed size, and a fixed starting position on the desktop.
  setFixedSize(543, 380);
  move(282, 154);

  LabeledEdit1 = MakeEdit(this, QStringLiteral("采集地址     "), 16, 72, 305, 21);
  LabeledEdit1.Edit->setText(QStringLiteral("http://"));
  LabeledEdit2 = MakeEdit(this, QStringLiteral("标题起始标志       "), 16, 128, 305, 21);
  LabeledEdit3 = MakeEdit(this, QStringLiteral("标题结束标志      "), 16, 176, 305, 21);
  RadioButton1 = Radio(this, QStringLiteral("单页模式"), 16, 24, 113, 17);
  RadioButton1->setEnabled(false);
  RadioButton2 = Radio(this, QStringLiteral("单页遍历模式   "), 128, 24, 113, 17);
  RadioButton2->setChecked(true);
  // RadioButton3 and RadioButton4 have GroupBox1 as parent, so they form their own exclusive set
  // apart from these two.
  auto* firstPair = new QButtonGroup(this);
  firstPair->addButton(RadioButton1);
  firstPair->addButton(RadioButton2);
  LabeledEdit4 = MakeEdit(this, QStringLiteral("正文起始标志2       "), 16, 224, 305, 21);
  LabeledEdit5 = MakeEdit(this, QStringLiteral("正文结束标志2       "), 16, 272, 305, 21);
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setGeometry(56, 320, 75, 25);
  Button1->setAutoDefault(false);

  GroupBox1 = new QGroupBox(QStringLiteral("爬行"), this);
  GroupBox1->setGeometry(336, 96, 185, 153);
  // Hidden until CheckBox1 is checked; CheckBox1Click shows and hides it.
  GroupBox1->hide();
  RadioButton3 = Radio(GroupBox1, QStringLiteral("递增"), 16, 24, 113, 17);
  RadioButton3->setChecked(true);
  RadioButton4 = Radio(GroupBox1, QStringLiteral("增减"), 16, 56, 113, 17);
  LabeledEdit6 = MakeEdit(GroupBox1, QStringLiteral("起始值:  "), 16, 96, 121, 21);
  LabeledEdit6.Edit->setText(QStringLiteral("2"));
  Label1 = new ClickLabel(QStringLiteral("点击复制分页标签{i}    "), GroupBox1);
  Label1->setGeometry(16, 128, 153, 13);
  Label1->setFixedSize(153, 13);
  Label1->setCursor(Qt::PointingHandCursor);

  CheckBox1 = Check(this, QStringLiteral("爬行(上一页.下一页)"), 344, 72, 193, 17);
  LabeledEdit7 = MakeEdit(this, QStringLiteral("采集量   "), 296, 22, 97, 21, true);
  LabeledEdit7.Edit->setText(QStringLiteral("1"));
  CheckBox4 = Check(this, QStringLiteral("采集后上传"), 328, 288, 201, 17);
  CheckBox2 = Check(this, QStringLiteral("采集后保存到本地 "), 328, 272, 145, 17);
  CheckBox3 = Check(this, QStringLiteral("UTF8"), 400, 24, 65, 17);
  CheckBox5 = Check(this, QStringLiteral("采集后自动伪原创"), 328, 304, 209, 17);
  CheckBox6 = Check(this, QStringLiteral("随机插入关键词"), 328, 256, 209, 17);

  // Tab order runs through this list from first to last, each widget linked to the next one.
  const QWidget* order[] = {LabeledEdit1.Edit, LabeledEdit2.Edit, LabeledEdit3.Edit, RadioButton1,
                            RadioButton2,      LabeledEdit4.Edit, LabeledEdit5.Edit, Button1,
                            RadioButton3,      RadioButton4,      LabeledEdit6.Edit, CheckBox1,
                            LabeledEdit7.Edit, CheckBox4,         CheckBox2,         CheckBox3,
                            CheckBox5,         CheckBox6};
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));

  connect(CheckBox1, &QCheckBox::toggled, this, &TForm4::CheckBox1Click);
  connect(Label1, &ClickLabel::clicked, this, &TForm4::Label1Click);
  connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
}

// Order matters: CheckBox1 is set, and CheckBox1Click is called, before the crawl fields. The
// explicit call also covers the case where setChecked leaves the state unchanged and so emits no
// toggled signal.
void TForm4::OpenFor(TForm2* owner) {
  OwnerDocument = owner;
  CollectionRules& r = owner->Rules();
  RadioButton2->setChecked(r.get(R::ListTraversalMode));
  LabeledEdit7.Edit->setText(FromGbk(r.get(R::CollectCount)));
  CheckBox3->setChecked(r.get(R::SourceIsUtf8));
  LabeledEdit1.Edit->setText(FromGbk(r.get(R::SourceUrl)));
  LabeledEdit2.Edit->setText(FromGbk(r.get(R::TitleStart)));
  LabeledEdit3.Edit->setText(FromGbk(r.get(R::TitleEnd)));
  LabeledEdit4.Edit->setText(FromGbk(r.get(R::BodyStart)));
  LabeledEdit5.Edit->setText(FromGbk(r.get(R::BodyEnd)));
  CheckBox1->setChecked(r.get(R::CrawlPages));
  CheckBox1Click();
  // If both rules are true, RadioButton4 is set last and ends up checked.
  RadioButton3->setChecked(r.get(R::PageCountUp));
  RadioButton4->setChecked(r.get(R::PageCountUpDown));
  LabeledEdit6.Edit->setText(FromGbk(r.get(R::PageStart)));
  CheckBox2->setChecked(r.get(R::SaveAfterCollect));
  CheckBox4->setChecked(r.get(R::UploadAfterCollect));
  CheckBox5->setChecked(r.get(R::SpinAfterCollect));
  CheckBox6->setChecked(r.get(R::InsertKeywords));
  show();
}

void TForm4::CheckBox1Click() { GroupBox1->setVisible(CheckBox1->isChecked()); }

void TForm4::Label1Click() {
  QGuiApplication::clipboard()->setText(QStringLiteral("{i}"));
  // Puts the literal text {i} on the clipboard, then shows a confirmation.
  Ui().Plain(QStringLiteral("复制成功,请将分页标签粘贴到需要位置"));
}

void TForm4::Button1Click() {
  // Null when OpenFor was never called or the owning TForm2 has been destroyed; the dialog then
  // just hides.
  if (OwnerDocument) {
    CollectionRules& r = OwnerDocument->Rules();
    // The controls' text is stored as GBK bytes, matching OpenFor, which turns it back with
    // FromGbk.
    std::string url = ToGbk(LabeledEdit1.Edit->text());
    // An https address stays as typed; anything else not starting with
    // "http://" (case counts) gets it in front.
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
      url = "http://" + url;
    r.set(R::SourceUrl, url);
    // Both mode flags come from buttons in one exclusive group, so at most one of them is stored
    // as true.
    r.set(R::SinglePageMode, RadioButton1->isChecked());
    r.set(R::ListTraversalMode, RadioButton2->isChecked());
    r.set(R::CollectCount, ToGbk(LabeledEdit7.Edit->text()));
    r.set(R::CrawlPages, CheckBox1->isChecked());
    r.set(R::TitleStart, ToGbk(LabeledEdit2.Edit->text()));
    r.set(R::TitleEnd, ToGbk(LabeledEdit3.Edit->text()));
    r.set(R::BodyStart, ToGbk(LabeledEdit4.Edit->text()));
    r.set(R::BodyEnd, ToGbk(LabeledEdit5.Edit->text()));
    r.set(R::PageCountUp, RadioButton3->isChecked());
    r.set(R::PageCountUpDown, RadioButton4->isChecked());
    r.set(R::PageStart, ToGbk(LabeledEdit6.Edit->text()));
    r.set(R::SaveAfterCollect, CheckBox2->isChecked());
    r.set(R::UploadAfterCollect, CheckBox4->isChecked());
    r.set(R::SourceIsUtf8, CheckBox3->isChecked());
    r.set(R::SpinAfterCollect, CheckBox5->isChecked());
    r.set(R::InsertKeywords, CheckBox6->isChecked());
  }
  // Hidden, not closed, so the dialog and its controls remain for the next OpenFor.
  hide();
}

}  // namespace moling
