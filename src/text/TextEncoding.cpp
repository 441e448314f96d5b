#include "text/TextEncoding.h"

#include <algorithm>

#include "text/Gbk.h"
#include "text/PageEncoding.h"

namespace moling {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}

bool LooksLikeUtf8(std::string_view bytes) {
  if (bytes.substr(0, 3) == kBom) return true;
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && IsValidUtf8(bytes);
}

std::string ToGbkCounted(const QString& text, size_t& replaced) {
  std::string gbk = ToGbk(text);
  // '?' is never a GBK trail byte, so every '?' more than the text had is a
  // character the encoder could not write. U+FFFD is written as '?' too.
  const auto before = static_cast<size_t>(text.count(QChar('?')));
  const auto after = static_cast<size_t>(std::count(gbk.begin(), gbk.end(), '?'));
  replaced = after >= before ? after - before : 0;
  return gbk;
}

DecodedText DecodeTextFile(std::string_view bytes, FileEncoding encoding) {
  DecodedText out;
  out.wasUtf8 = encoding == FileEncoding::Utf8 || (encoding == FileEncoding::Auto && LooksLikeUtf8(bytes));
  if (!out.wasUtf8) {
    out.text = FromGbk(bytes);
    return out;
  }
  if (bytes.substr(0, 3) == kBom) bytes.remove_prefix(3);
  const QString unicode = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  out.text = FromGbk(ToGbkCounted(unicode, out.replaced));
  return out;
}

QString ReplacedCharactersMessage(size_t replaced) {
  return QStringLiteral("%1 个字符无法用GBK表示，已替换为?").arg(replaced);
}

}  // namespace moling
