#pragma once
// The text control's text and the GBK byte strings of the core.
#include <QPlainTextEdit>
#include <QString>

#include <string>

namespace moling {

// The control's text (LF between lines) as the jobs see it: GBK, CR LF.
std::string CrLfGbk(QString text);
// GBK with CR LF or LF line breaks as the control holds it (LF).
QString LfText(const std::string& gbk);
// Replaces the whole text of the control in one operation.
void SetWholeText(QPlainTextEdit* edit, const QString& text);

}  // namespace moling
