/*
 * Edits the publishing target fields of a CollectionRules held by reference; nothing in it is
 * written until Accept passes its checks. The constructor fills the fields from the rules,
 * converting GBK to UTF-8 for display. It never shows a stored password; it only checks whether
 * one exists for that site and user to choose the placeholder. Accept checks the site address when
 * WordPress is chosen, saves a typed password to the credentials file, and then writes the target
 * fields back in GBK. CopyPublishTarget copies the same fields between two rule objects.
 */
#include "collect/ui/PublishTargetDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "collect/CollectionRules.h"
#include "net/HttpClient.h"
#include "net/WordPress.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace moling {

using R = CollectionRules;

namespace {

// Rule texts are stored as GBK; this turns them into a QString for the edits.
QString Shown(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

}  // namespace

// Copies the same four fields that Accept writes. The password is not among them, because it is
// kept in the credentials file by site and user.
void CopyPublishTarget(const CollectionRules& from, CollectionRules& to) {
  for (const R::Text t : {R::WordPressUrl, R::WordPressUser, R::PostStatus}) to.set(t, from.get(t));
  to.set(R::PublishToWordPress, from.get(R::PublishToWordPress));
}

PublishTargetDialog::PublishTargetDialog(CollectionRules& rules, std::string dbPath, QWidget* parent)
    : QDialog(parent), rules_(rules), dbPath_(std::move(dbPath)) {
  setObjectName("PublishTargetDialog");
  setWindowTitle(QStringLiteral("发布目标"));
  auto* layout = new QVBoxLayout(this);
  formRadio_ = new QRadioButton(QStringLiteral("表单接口 (文档窗口的“接口”地址)"), this);
  formRadio_->setObjectName("FormTargetRadio");
  wordpressRadio_ = new QRadioButton(QStringLiteral("WordPress 站点 (REST API, 应用程序密码)"), this);
  wordpressRadio_->setObjectName("WordPressTargetRadio");
  layout->addWidget(formRadio_);
  layout->addWidget(wordpressRadio_);

  auto* form = new QFormLayout;
  siteEdit_ = new QLineEdit(Shown(rules.get(R::WordPressUrl)), this);
  siteEdit_->setObjectName("WordPressUrlEdit");
  siteEdit_->setPlaceholderText(QStringLiteral("http://example.com"));
  userEdit_ = new QLineEdit(Shown(rules.get(R::WordPressUser)), this);
  userEdit_->setObjectName("WordPressUserEdit");
  passwordEdit_ = new QLineEdit(this);
  passwordEdit_->setObjectName("WordPressPasswordEdit");
  passwordEdit_->setEchoMode(QLineEdit::Password);
  // The lookup uses the UTF-8 site and user, the same form Accept passes to SaveWordPressPassword,
  // so a saved password is found again under the same key.
  const bool kept = !WordPressPassword(dbPath_, GbkToUtf8(rules.get(R::WordPressUrl)),
                                       GbkToUtf8(rules.get(R::WordPressUser)))
                         .empty();
  passwordEdit_->setPlaceholderText(kept ? QStringLiteral("已保存 (留空则不变)")
                                        : QStringLiteral("在 WordPress 的个人资料页生成"));
  statusCombo_ = new QComboBox(this);
  statusCombo_->setObjectName("PostStatusCombo");
  statusCombo_->addItem(QStringLiteral("发布"), "publish");
  statusCombo_->addItem(QStringLiteral("草稿"), "draft");
  statusCombo_->addItem(QStringLiteral("待审"), "pending");
  // A status that does not parse falls back to "publish". If findData still finds nothing, the
  // index is -1 and the first item, "发布", is chosen.
  const int at = statusCombo_->findData(
      QString::fromLatin1(PostStatusName(ParsePostStatus(rules.get(R::PostStatus)).value_or(PostStatus::kPublish))));
  statusCombo_->setCurrentIndex(at < 0 ? 0 : at);
  form->addRow(QStringLiteral("站点地址"), siteEdit_);
  form->addRow(QStringLiteral("用户名"), userEdit_);
  form->addRow(QStringLiteral("应用程序密码"), passwordEdit_);
  form->addRow(QStringLiteral("文章状态"), statusCombo_);
  layout->addLayout(form);
  auto* note = new QLabel(QStringLiteral("分类: 文档窗口所选分类的名称, 须是站点上已有的分类。\n"
                                         "密码只保存在数据库旁的 wordpress-passwords 文件中 (仅本人可读)。"),
                          this);
  layout->addWidget(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &PublishTargetDialog::Accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  (rules.get(R::PublishToWordPress) ? wordpressRadio_ : formRadio_)->setChecked(true);
  // Only the WordPress radio is connected. Because the two radios are exclusive, choosing the form
  // radio also toggles it off and runs UpdateEnabled. The direct call that follows sets the
  // starting state.
  connect(wordpressRadio_, &QRadioButton::toggled, this, &PublishTargetDialog::UpdateEnabled);
  UpdateEnabled();
}

void PublishTargetDialog::UpdateEnabled() {
  const bool on = wordpressRadio_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(siteEdit_), static_cast<QWidget*>(userEdit_),
                     static_cast<QWidget*>(passwordEdit_), static_cast<QWidget*>(statusCombo_)})
    w->setEnabled(on);
}

void PublishTargetDialog::Accept() {
  const std::string site = siteEdit_->text().trimmed().toStdString();
  const std::string user = userEdit_->text().trimmed().toStdString();
  // The site is checked only when WordPress is chosen. With the form target, the site and user
  // typed are still written back as they are.
  if (wordpressRadio_->isChecked() && !HasSchemeAndHost(site)) {
    Ui().OwnedBy(this, QStringLiteral("提示"), QStringLiteral("请填写完整的站点地址 (以 http:// 或 https:// 开头)"));
    return;
  }
  const QString password = passwordEdit_->text();
  // An empty password leaves the stored one as it is. A save failure returns before any rule field
  // changes, so the dialog stays open with nothing written.
  if (wordpressRadio_->isChecked() && !password.isEmpty() &&
      !SaveWordPressPassword(dbPath_, site, user, password.toStdString())) {
    Ui().OwnedBy(this, QStringLiteral("提示"),
                 QStringLiteral("密码无法保存到 %1").arg(QString::fromStdString(CredentialsPath(dbPath_))));
    return;
  }
  // All four fields are written only after both checks pass. Site and user go back to GBK, and the
  // status is stored as the combo's ASCII data value, such as "draft".
  rules_.set(R::PublishToWordPress, wordpressRadio_->isChecked());
  rules_.set(R::WordPressUrl, Utf8ToGbk(site));
  rules_.set(R::WordPressUser, Utf8ToGbk(user));
  rules_.set(R::PostStatus, statusCombo_->currentData().toString().toStdString());
  accept();
}

}  // namespace moling
