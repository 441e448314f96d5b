/*
 * Byte-wise GBK primitives with 1-based positions: search, a clamped substring and trimming of
 * control bytes and blanks.
 */
#include "text/TextPrims.h"

namespace moling {

long TextPos(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  auto p = text.find(part);
  // The 0-based index plus one, e.g. "bc" in "abc" gives 2.
  return p == std::string_view::npos ? 0 : static_cast<long>(p) + 1;
}

std::string TextCopy(std::string_view text, long start, long count) {
  if (count < 1) return {};
  if (start < 1) start = 1;
  const auto len = static_cast<long>(text.size());
  if (start > len) return {};
  // Bytes left from start to the end: start 2 in "abcd" leaves 3, so a larger count is clamped.
  const long avail = len - start + 1;
  return std::string(text.substr(static_cast<size_t>(start - 1),
                                 static_cast<size_t>(count < avail ? count : avail)));
}

std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 0x21) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 0x21) --e;
  // An all-blank text leaves b equal to e, so the result is empty.
  return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

}  // namespace moling
