#include "text/ControlText.h"

#include "text/Gbk.h"

namespace moling {

// The control's text (LF between lines) as the jobs see it: GBK, CR LF.
std::string CrLfGbk(QString text) {
  text.replace(QChar('\n'), QStringLiteral("\r\n"));
  return ToGbk(text);
}

QString LfText(const std::string& gbk) {
  QString s = FromGbk(gbk);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

}  // namespace moling
