#pragma once
// The text control's text and the GBK byte strings of the core.
#include <QString>

#include <string>

namespace moling {

// The control's text (LF between lines) as the jobs see it: GBK, CR LF.
std::string CrLfGbk(QString text);
// GBK with CR LF or LF line breaks as the control holds it (LF).
QString LfText(const std::string& gbk);

}  // namespace moling
