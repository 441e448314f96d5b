#include "text/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace moling {

std::string ToGbk(const QString& s) {
  QStringEncoder enc("GBK", QStringConverter::Flag::Stateless);
  QByteArray b = enc.encode(s);
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString FromGbk(std::string_view gbk) {
  QStringDecoder dec("GBK", QStringConverter::Flag::Stateless);
  if (!gbk.empty() && static_cast<unsigned char>(gbk.back()) >= 0x80) {
    // The decoder drops a lead byte at the very end; behind a line feed it
    // becomes U+FFFD like any other broken character.
    QByteArray padded(gbk.data(), static_cast<qsizetype>(gbk.size()));
    padded.append('\n');
    QString s = dec.decode(padded);
    s.chop(1);
    return s;
  }
  return dec.decode(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
}

std::string Utf8ToGbk(std::string_view utf8) {
  QString u = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // Invalid UTF-8 decodes to U+FFFD, which GBK lacks; make it '?' explicitly.
  u.replace(QChar(0xFFFD), QChar('?'));
  return ToGbk(u);
}

std::string GbkToUtf8(std::string_view gbk) {
  QByteArray b = FromGbk(gbk).toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace moling
