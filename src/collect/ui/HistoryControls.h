#pragma once
// The settings dialog's collection history: "跳过已采集的文章", and the
// typed address's site forgotten ("清除采集记录") or its unconfirmed posts
// posted again ("重发未确认").
#include <QObject>

#include <functional>
#include <string>

class QCheckBox;
class QPushButton;

namespace moling {

// Its controls sit on the dialog itself, at the dialog's coordinates.
class HistoryControls : public QObject {
  Q_OBJECT
 public:
  // address: the address as "确定" would store it (GBK); database: the
  // history's database file. Both are read at each click.
  HistoryControls(QWidget* dialog, std::function<std::string()> address, std::function<std::string()> database);

  // The rule SkipSeen; the dialog binds it with the other flags.
  QCheckBox* SkipSeenCheck() const { return skipSeenCheck_; }

  // "清除采集记录": forgets the history of the typed address's site, after
  // asking.
  void Forget();
  // "重发未确认": the site's unconfirmed posts (they may be on the site
  // already) are posted again by the next run that skips and uploads, after
  // asking.
  void RetryUnconfirmed();

 private:
  // The history prefix of the typed address's site; false (after a box
  // titled title) when the address has no host.
  bool TypedSite(const QString& title, std::string& site) const;

  std::function<std::string()> address_, database_;
  QCheckBox* skipSeenCheck_;           // "跳过已采集的文章"
  QPushButton* forgetButton_;          // "清除采集记录"
  QPushButton* retryUnconfirmedButton_;  // "重发未确认"
};

}  // namespace moling
