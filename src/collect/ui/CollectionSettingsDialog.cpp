#include "collect/ui/CollectionSettingsDialog.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>

#include "collect/RulePlan.h"
#include "collect/CollectionRules.h"
#include "document/ui/DocumentWindow.h"
#include "collect/ui/PublishTargetDialog.h"
#include "widgets/Boxes.h"
#include "widgets/ClickLabel.h"
#include "text/Gbk.h"

namespace moling {

namespace {

using R = CollectionRules;

LabeledEdit MakeEdit(QWidget* parent, const QString& caption, int l, int t, int w, int h,
                     bool labelLeft = false) {
  LabeledEdit e;
  e.edit = new QLineEdit(parent);
  e.edit->setGeometry(l, t, w, h);
  e.label = new QLabel(caption, parent);
  e.label->adjustSize();
  const QSize ls = e.label->size();
  if (labelLeft)
    e.label->move(l - ls.width() - 3, t + (h - ls.height()) / 2);
  else
    e.label->move(l, t - ls.height() - 3);
  e.label->setBuddy(e.edit);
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

CollectionSettingsDialog::CollectionSettingsDialog(DocumentWindow* owner) : QWidget(owner, Qt::Window) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("采集设置"));
  setFixedSize(543, 380);
  move(282, 154);

  sourceUrl = MakeEdit(this, QStringLiteral("采集地址     "), 16, 72, 305, 21);
  sourceUrl.edit->setText(QStringLiteral("http://"));
  titleStart = MakeEdit(this, QStringLiteral("标题起始标志       "), 16, 128, 305, 21);
  titleEnd = MakeEdit(this, QStringLiteral("标题结束标志      "), 16, 176, 305, 21);
  singlePageRadio = Radio(this, QStringLiteral("单页模式"), 16, 24, 113, 17);
  singlePageRadio->setEnabled(false);
  listTraversalRadio = Radio(this, QStringLiteral("单页遍历模式   "), 128, 24, 113, 17);
  listTraversalRadio->setChecked(true);
  auto* firstPair = new QButtonGroup(this);
  firstPair->addButton(singlePageRadio);
  firstPair->addButton(listTraversalRadio);
  bodyStart = MakeEdit(this, QStringLiteral("正文起始标志2       "), 16, 224, 305, 21);
  bodyEnd = MakeEdit(this, QStringLiteral("正文结束标志2       "), 16, 272, 305, 21);
  okButton = new QPushButton(QStringLiteral("确定"), this);
  okButton->setGeometry(56, 320, 75, 25);
  okButton->setAutoDefault(false);

  crawlGroup = new QGroupBox(QStringLiteral("爬行"), this);
  crawlGroup->setGeometry(336, 96, 185, 153);
  crawlGroup->hide();
  countUpRadio = Radio(crawlGroup, QStringLiteral("递增"), 16, 24, 113, 17);
  countUpRadio->setChecked(true);
  countUpDownRadio = Radio(crawlGroup, QStringLiteral("增减"), 16, 56, 113, 17);
  pageStart = MakeEdit(crawlGroup, QStringLiteral("起始值:  "), 16, 96, 121, 21);
  pageStart.edit->setText(QStringLiteral("2"));
  copyPageTagLink = new ClickLabel(QStringLiteral("点击复制分页标签{i}    "), crawlGroup);
  copyPageTagLink->setGeometry(16, 128, 153, 13);
  copyPageTagLink->setFixedSize(153, 13);
  copyPageTagLink->setCursor(Qt::PointingHandCursor);

  crawlCheck = Check(this, QStringLiteral("爬行(上一页.下一页)"), 344, 72, 193, 17);
  collectCount = MakeEdit(this, QStringLiteral("采集量   "), 296, 22, 97, 21, true);
  collectCount.edit->setText(QStringLiteral("1"));
  uploadCheck = Check(this, QStringLiteral("采集后上传"), 328, 288, 105, 17);
  // Right of "采集后上传"'s caption, where its box was empty.
  publishTargetButton = new QPushButton(QStringLiteral("发布目标"), this);
  publishTargetButton->setObjectName("PublishTargetButton");
  publishTargetButton->setGeometry(440, 285, 81, 22);
  publishTargetButton->setAutoDefault(false);
  connect(publishTargetButton, &QPushButton::clicked, this, &CollectionSettingsDialog::ChoosePublishTarget);
  saveCheck = Check(this, QStringLiteral("采集后保存到本地 "), 328, 272, 145, 17);
  utf8Check = Check(this, QStringLiteral("UTF8"), 400, 24, 65, 17);
  spinCheck = Check(this, QStringLiteral("采集后自动伪原创"), 328, 304, 209, 17);
  insertKeywordsCheck = Check(this, QStringLiteral("随机插入关键词"), 328, 256, 209, 17);

  // The layout's names, for tests and tools that look controls up.
  for (auto [e, n] : std::initializer_list<std::pair<LabeledEdit*, const char*>>{
           {&sourceUrl, "LabeledEdit1"}, {&titleStart, "LabeledEdit2"}, {&titleEnd, "LabeledEdit3"},
           {&bodyStart, "LabeledEdit4"}, {&bodyEnd, "LabeledEdit5"}, {&pageStart, "LabeledEdit6"},
           {&collectCount, "LabeledEdit7"}}) {
    e->edit->setObjectName(n);
    e->label->setObjectName(QString::fromLatin1(n) + QStringLiteral("Label"));
  }
  for (auto [w, n] : std::initializer_list<std::pair<QObject*, const char*>>{
           {singlePageRadio, "RadioButton1"}, {listTraversalRadio, "RadioButton2"}, {countUpRadio, "RadioButton3"},
           {countUpDownRadio, "RadioButton4"}, {okButton, "Button1"}, {crawlGroup, "GroupBox1"},
           {copyPageTagLink, "Label1"}, {crawlCheck, "CheckBox1"}, {saveCheck, "CheckBox2"}, {utf8Check, "CheckBox3"},
           {uploadCheck, "CheckBox4"}, {spinCheck, "CheckBox5"}, {insertKeywordsCheck, "CheckBox6"}})
    w->setObjectName(n);

  const QWidget* order[] = {sourceUrl.edit, titleStart.edit, titleEnd.edit, singlePageRadio,
                            listTraversalRadio,      bodyStart.edit, bodyEnd.edit, okButton,
                            countUpRadio,      countUpDownRadio,      pageStart.edit, crawlCheck,
                            collectCount.edit, uploadCheck,         saveCheck,         utf8Check,
                            spinCheck,         insertKeywordsCheck};
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));

  AddRuleSetControls();
  AddHistoryControls();
  AddFieldHelp();

  connect(crawlCheck, &QCheckBox::toggled, this, &CollectionSettingsDialog::UpdateCrawlGroup);
  connect(copyPageTagLink, &ClickLabel::clicked, this, &CollectionSettingsDialog::CopyPageTag);
  connect(okButton, &QPushButton::clicked, this, &CollectionSettingsDialog::ApplyAndClose);
}

void CollectionSettingsDialog::OpenFor(DocumentWindow* owner) {
  ownerDocument = owner;
  CollectionRules& r = owner->Rules();
  listTraversalRadio->setChecked(r.get(R::ListTraversalMode));
  collectCount.edit->setText(FromGbk(r.get(R::CollectCount)));
  utf8Check->setChecked(r.get(R::SourceIsUtf8));
  sourceUrl.edit->setText(FromGbk(r.get(R::SourceUrl)));
  titleStart.edit->setText(FromGbk(r.get(R::TitleStart)));
  titleEnd.edit->setText(FromGbk(r.get(R::TitleEnd)));
  bodyStart.edit->setText(FromGbk(r.get(R::BodyStart)));
  bodyEnd.edit->setText(FromGbk(r.get(R::BodyEnd)));
  crawlCheck->setChecked(r.get(R::CrawlPages));
  UpdateCrawlGroup();
  countUpRadio->setChecked(r.get(R::PageCountUp));
  countUpDownRadio->setChecked(r.get(R::PageCountUpDown));
  pageStart.edit->setText(FromGbk(r.get(R::PageStart)));
  saveCheck->setChecked(r.get(R::SaveAfterCollect));
  uploadCheck->setChecked(r.get(R::UploadAfterCollect));
  spinCheck->setChecked(r.get(R::SpinAfterCollect));
  insertKeywordsCheck->setChecked(r.get(R::InsertKeywords));
  autoListCheck->setChecked(r.get(R::AutoList));
  autoBodyCheck->setChecked(r.get(R::AutoBody));
  intervalEdit->setText(FromGbk(r.get(R::ArticleInterval)));
  connectionsEdit->setText(FromGbk(r.get(R::Connections)));
  skipSeenCheck->setChecked(r.get(R::SkipSeen));
  autoEncodingCheck->setChecked(r.get(R::AutoEncoding));
  CopyPublishTarget(r, target_);
  pendingOwnerFields_ = false;
  RefreshRuleSets(store_.LastUsed());
  show();
}

void CollectionSettingsDialog::ChoosePublishTarget() {
  PublishTargetDialog dialog(target_, DocumentWindow::DatabasePath().toStdString(), this);
  dialog.exec();
}

void CollectionSettingsDialog::UpdateCrawlGroup() { crawlGroup->setVisible(crawlCheck->isChecked()); }

void CollectionSettingsDialog::CopyPageTag() {
  QGuiApplication::clipboard()->setText(QStringLiteral("{i}"));
  Ui().Plain(QStringLiteral("复制成功,请将分页标签粘贴到需要位置"));
}

void CollectionSettingsDialog::ApplyAndClose() {
  // Said, not refused: the user may mean the address as it stands.
  const RuleSet typed = FieldsAsTyped();
  if (!typed.flags[R::CrawlPages] && typed.texts[R::SourceUrl].find("{i}") != std::string::npos)
    Ui().Standalone(QStringLiteral("采集设置"), QString::fromStdString(RuleWarnings(typed).front()));
  if (ownerDocument) {
    CollectionRules& r = ownerDocument->Rules();
    std::string url = ToGbk(sourceUrl.edit->text());
    // An https address stays as typed; anything else not starting with
    // "http://" (case counts) gets it in front.
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
      url = "http://" + url;
    r.set(R::SourceUrl, url);
    r.set(R::SinglePageMode, singlePageRadio->isChecked());
    r.set(R::ListTraversalMode, listTraversalRadio->isChecked());
    r.set(R::CollectCount, ToGbk(collectCount.edit->text()));
    r.set(R::CrawlPages, crawlCheck->isChecked());
    r.set(R::TitleStart, ToGbk(titleStart.edit->text()));
    r.set(R::TitleEnd, ToGbk(titleEnd.edit->text()));
    r.set(R::BodyStart, ToGbk(bodyStart.edit->text()));
    r.set(R::BodyEnd, ToGbk(bodyEnd.edit->text()));
    r.set(R::PageCountUp, countUpRadio->isChecked());
    r.set(R::PageCountUpDown, countUpDownRadio->isChecked());
    r.set(R::PageStart, ToGbk(pageStart.edit->text()));
    r.set(R::SaveAfterCollect, saveCheck->isChecked());
    r.set(R::UploadAfterCollect, uploadCheck->isChecked());
    r.set(R::SourceIsUtf8, utf8Check->isChecked());
    r.set(R::SpinAfterCollect, spinCheck->isChecked());
    r.set(R::InsertKeywords, insertKeywordsCheck->isChecked());
    r.set(R::AutoList, autoListCheck->isChecked());
    r.set(R::AutoBody, autoBodyCheck->isChecked());
    r.set(R::ArticleInterval, ToGbk(intervalEdit->text()));
    r.set(R::Connections, ToGbk(connectionsEdit->text()));
    r.set(R::SkipSeen, skipSeenCheck->isChecked());
    r.set(R::AutoEncoding, autoEncodingCheck->isChecked());
    CopyPublishTarget(target_, r);
    ownerDocument->ShowPublishTarget();
    ApplyOwnerFields();
  }
  hide();
}

}  // namespace moling

namespace moling {

void CollectionSettingsDialog::AddFieldHelp() {
  // What each field does, in the words of a user who has not read a manual.
  const std::pair<QWidget*, const char*> tips[] = {
      {sourceUrl.edit,
       "列表页的地址: 这一页上列着要采集的文章链接.\n"
       "勾选\"爬行\"时, 地址里页码的位置写 {i}, 采集时换成 起始值, 起始值+1, ...\n"
       "例: http://example.com/news/list_{i}.html\n不勾选爬行时 {i} 不会被替换."},
      {titleStart.edit,
       "列表页上, 文章链接区域开始处的一段原文 (HTML).\n"
       "只取 标题起始标志 和 标题结束标志 之间的链接; 留空且勾选\"自动识别列表\"时自动找列表."},
      {titleEnd.edit, "列表页上, 文章链接区域结束处的一段原文 (HTML), 在 标题起始标志 之后第一次出现的位置."},
      {bodyStart.edit,
       "文章页上, 正文开始前紧挨着的一段原文 (HTML); 正文从它后面开始.\n"
       "留空且勾选\"自动识别正文\"时自动找正文."},
      {bodyEnd.edit, "文章页上, 正文结束后紧挨着的一段原文 (HTML); 正文到它前面为止."},
      {collectCount.edit,
       "一个列表页上取多少篇文章. 取够这个数, 这次采集就结束 (显示\"结束\").\n"
       "例: 填 20, 但列表页只有 5 个链接: 不爬行时只取 5 篇就结束;\n"
       "爬行时接着取下一页, 直到某一页够 20 篇."},
      {pageStart.edit, "爬行时第一个列表页的页码, 换进地址的 {i}.\n注意: 1 会被换成 0, 即取第 0 页; 从第 2 页开始请填 2."},
      {crawlCheck, "一页一页地取列表页: 把地址里的 {i} 换成页码, 每页之后页码加一 (递增) 或减一."},
      {countUpRadio, "每取完一个列表页, 页码加一."},
      {countUpDownRadio, "每取完一个列表页, 页码减一."},
      {copyPageTagLink, "把 {i} 复制到剪贴板, 粘贴到采集地址里页码的位置."},
      {listTraversalRadio, "取列表页上的每个文章链接 (唯一可用的方式)."},
      {utf8Check, "列表页和文章页是 UTF-8 编码时勾选; 勾选\"自动识别编码\"时不用管它."},
      {saveCheck, "每篇文章的正文存为 工作文件夹/标题.txt."},
      {uploadCheck, "每篇文章按文档窗口里的 分类 和 接口 地址上传."},
      {spinCheck, "每篇文章的标题和正文先伪原创再列出, 保存, 上传."},
      {insertKeywordsCheck, "采集后伪原创时, 偶尔把关键词换进文章."},
      {okButton, "把这些设置用到这个文档窗口 (不保存为规则文件; 保存请点\"保存规则\")."},
      {autoListCheck, "标题起始标志和标题结束标志都留空时, 自动找列表页上的文章链接. 填了标志就按标志."},
      {autoBodyCheck, "正文起始标志和正文结束标志都留空时, 自动找文章页上的正文. 填了标志就按标志."},
      {autoEncodingCheck, "按网页自己声明的编码读 (UTF-8, GB18030, Big5, GBK 都转成 GBK); 勾选时不用管 UTF8."},
      {skipSeenCheck, "不再取以前采集过的文章 (采集记录里有它的地址); 上传失败的会再试."},
      {forgetHistoryButton, "忘记采集地址所在网站的全部采集记录, 之后这些文章会被重新采集."},
      {intervalEdit, "两次取文章之间等待的秒数, 0 为不等待. 网站限制访问频率时填大一些."},
      {ruleSetCombo, "选择保存过的规则: 字段, 接口地址和分类一起换成它的."},
      {saveRuleSetButton, "把这些设置连同接口地址和分类 (按分类名) 存为工作文件夹里的 rules/名称.ini."},
      {deleteRuleSetButton, "删除所选的规则文件."},
      {testRulesButton, "取一次列表页和第一篇文章, 报告标志是否找到, 并说明一次采集会取几页, 几篇."},
  };
  for (const auto& [w, tip] : tips) w->setToolTip(QString::fromUtf8(tip));
  for (LabeledEdit* e : {&sourceUrl, &titleStart, &titleEnd, &bodyStart, &bodyEnd, &collectCount, &pageStart})
    e->label->setToolTip(e->edit->toolTip());
  // Beside 起始值: what 1 really fetches.
  pageZeroNote = new QLabel(QStringLiteral("即第0页"), crawlGroup);
  pageZeroNote->setObjectName("PageZeroNote");
  pageZeroNote->setGeometry(140, 98, 44, 17);
  pageZeroNote->setStyleSheet(QStringLiteral("color: #c00000;"));
  pageZeroNote->setToolTip(pageStart.edit->toolTip());
  pageZeroNote->hide();
  connect(pageStart.edit, &QLineEdit::textChanged, this,
          [this](const QString& t) { pageZeroNote->setVisible(t.trimmed() == QStringLiteral("1")); });
}

}  // namespace moling
