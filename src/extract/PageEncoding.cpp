/*
 * Decides whether fetched page bytes are UTF-8 or GBK and returns them as GBK. GuessPageEncoding
 * tries a byte-order mark, then a lower-cased charset name in the first 4096 bytes, then whether
 * all bytes decode as UTF-8; PageToGbk uses that guess when asked for Auto.
 */
#include "extract/PageEncoding.h"

#include <algorithm>
#include <cctype>

#include "text/Gbk.h"

namespace moling {

namespace {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Sequence length comes from the lead byte's top bits: 1 for 0xxxxxxx, 2 for 110xxxxx, 3 for
    // 1110xxxx, 4 for 11110xxx, 0 otherwise.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || (len == 2 && c < 0xC2) || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

PageEncoding GuessPageEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return PageEncoding::Utf8;
  std::string head(bytes.substr(0, 4096));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t at = head.find("charset");
  if (at != std::string::npos) {
    // 7 is the length of "charset"; in charset="utf-8" the skip stops on 'u'.
    size_t i = at + 7;
    while (i < head.size() && (head[i] == ' ' || head[i] == '=' || head[i] == '"' || head[i] == '\''))
      ++i;
    // Eight bytes are enough for the longest name compared, "gb18030".
    const std::string_view name = std::string_view(head).substr(i, 8);
    if (name.substr(0, 5) == "utf-8" || name.substr(0, 4) == "utf8") return PageEncoding::Utf8;
    if (name.substr(0, 3) == "gbk" || name.substr(0, 6) == "gb2312" || name.substr(0, 7) == "gb18030")
      return PageEncoding::Gbk;
  }
  return IsValidUtf8(bytes) ? PageEncoding::Utf8 : PageEncoding::Gbk;
}

std::string PageToGbk(std::string_view bytes, PageEncoding encoding) {
  if (encoding == PageEncoding::Auto) encoding = GuessPageEncoding(bytes);
  if (encoding == PageEncoding::Gbk) return std::string(bytes);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToGbk(bytes);
}

}  // namespace moling
