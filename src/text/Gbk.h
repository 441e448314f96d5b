#pragma once
// Conversions between the system's GBK byte strings and Unicode.
#include <QString>
#include <string>
#include <string_view>

namespace moling {

// Unicode -> GBK; characters GBK lacks become '?'.
std::string ToGbk(const QString& s);
// GBK -> Unicode; bytes that are not GBK become U+FFFD.
QString FromGbk(std::string_view gbk);

// UTF-8 -> GBK. Characters GBK lacks and bytes that are not UTF-8 become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// GBK -> UTF-8.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace moling
