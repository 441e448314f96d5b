/*
 * Builds the history controls directly on the settings dialog and handles its two history buttons.
 * Each click reads the typed address and the database path through the stored callbacks and turns
 * the address into a site prefix with TypedSite. It then opens a History on that database, counts
 * the matching records and asks before acting. Finally it reports the count the action returns.
 * Any std::exception from opening or querying the database is shown in a box titled like the
 * button, so no error leaves the handler.
 */
#include "collect/ui/HistoryControls.h"

#include <QCheckBox>
#include <QPushButton>

#include "database/History.h"
#include "net/HttpClient.h"
#include "widgets/Boxes.h"
#include "text/Gbk.h"

namespace moling {

// The object is parented to the dialog and every control is created on the dialog, so all of them
// are destroyed with it.
HistoryControls::HistoryControls(QWidget* dialog, std::function<std::string()> address,
                                 std::function<std::string()> database)
    : QObject(dialog), address_(std::move(address)), database_(std::move(database)) {
  skipSeenCheck_ = new QCheckBox(QStringLiteral("跳过已采集的文章"), dialog);
  skipSeenCheck_->setGeometry(344, 325, 121, 17);  // beside "清除采集记录", room for its text
  skipSeenCheck_->setObjectName("SkipSeenCheck");
  skipSeenCheck_->setToolTip(QString::fromUtf8("不再取以前采集过的文章 (采集记录里有它的地址); 上传失败的会再试."));
  forgetButton_ = new QPushButton(QStringLiteral("清除采集记录"), dialog);
  forgetButton_->setGeometry(244, 321, 97, 25);  // right of "采用建议标志"
  forgetButton_->setObjectName("ForgetHistoryButton");
  forgetButton_->setAutoDefault(false);
  forgetButton_->setToolTip(QString::fromUtf8("忘记采集地址所在网站的全部采集记录, 之后这些文章会被重新采集."));
  retryUnconfirmedButton_ = new QPushButton(QStringLiteral("重发未确认"), dialog);
  // At the end of the row of "清除采集记录", right of "跳过已采集的文章".
  retryUnconfirmedButton_->setGeometry(467, 321, 72, 25);
  retryUnconfirmedButton_->setObjectName("RetryUnconfirmedButton");
  retryUnconfirmedButton_->setAutoDefault(false);
  retryUnconfirmedButton_->setToolTip(QStringLiteral("上传后未得到确认的文章 (可能已在网站上) 在下次跳过已采集并上传的采集中重新上传"));
  connect(forgetButton_, &QPushButton::clicked, this, &HistoryControls::Forget);
  connect(retryUnconfirmedButton_, &QPushButton::clicked, this, &HistoryControls::RetryUnconfirmed);
}

// The address is read through address_ at each call, so the check follows the text in the field
// now, not the last confirmed rules.
bool HistoryControls::TypedSite(const QString& title, std::string& site) const {
  const std::string url = address_();
  // Without a host the prefix would be "http://": every site's records.
  if (!HasSchemeAndHost(url)) {
    Ui().Standalone(title, QStringLiteral("请先填写采集地址"));
    return false;
  }
  // site is the GBK prefix that Count, Forget, CountUnconfirmed and RetryUnconfirmed are all
  // given, so both buttons act on the same set of records.
  site = HistorySiteOf(url);
  return true;
}

void HistoryControls::Forget() {
  const QString title = QStringLiteral("清除采集记录");
  std::string site;
  if (!TypedSite(title, site)) return;
  // site is GBK; FromGbk turns it into a QString only for the messages, and the queries keep the
  // GBK bytes.
  const QString shown = FromGbk(site);
  try {
    History history(database_());
    const long n = history.Count(site);
    // Counting first means a site with no records gets a plain message instead of a question about
    // zero records.
    if (n == 0) {
      Ui().Standalone(title, QStringLiteral("没有 %1 的采集记录").arg(shown));
      return;
    }
    if (!Ui().Question(title, QStringLiteral("要清除 %1 的 %2 条采集记录吗?\n清除后这些文章会被重新采集.").arg(shown).arg(n)))
      return;
    // The number reported is the one Forget returns, not the n shown in the question.
    const long gone = history.Forget(site);
    Ui().Standalone(title, QStringLiteral("已清除 %1 条采集记录").arg(gone));
  } catch (const std::exception& e) {
    // e.what() is taken as UTF-8 text for the box.
    Ui().Standalone(title, QString::fromUtf8(e.what()));
  }
}

// Follows the same steps as Forget, but counts and marks only the site's unconfirmed uploads.
void HistoryControls::RetryUnconfirmed() {
  const QString title = QStringLiteral("重发未确认");
  std::string site;
  if (!TypedSite(title, site)) return;
  const QString shown = FromGbk(site);
  try {
    History history(database_());
    const long n = history.CountUnconfirmed(site);
    if (n == 0) {
      Ui().Standalone(title, QStringLiteral("%1 没有未确认的上传").arg(shown));
      return;
    }
    if (!Ui().Question(title, QStringLiteral("%1 有 %2 篇文章已发出上传但未得到确认, 可能已在网站上.\n"
                                             "要在下次采集 (跳过已采集的文章, 采集后上传) 时重新上传吗?")
                                  .arg(shown)
                                  .arg(n)))
      return;
    // Reports the count RetryUnconfirmed returns, which is what the next skipping and uploading
    // run will post again.
    const long marked = history.RetryUnconfirmed(site);
    Ui().Standalone(title, QStringLiteral("%1 篇文章将在下次采集时重新上传").arg(marked));
  } catch (const std::exception& e) {
    Ui().Standalone(title, QString::fromUtf8(e.what()));
  }
}

}  // namespace moling
