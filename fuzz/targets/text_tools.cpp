// "执行" and "每行行尾插入换行标签": removing what they inserted gives the
// text back, and no insertion splits a double-byte character.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "texttools/TextTools.h"

namespace {

// Offsets in text where a character starts or the line ends, for the line
// [begin, end): a lead byte takes the next byte of the line with it.
bool OnBoundary(std::string_view line, size_t pos) {
  size_t i = 0;
  while (i < pos) i += static_cast<unsigned char>(line[i]) >= 0x80 && i + 1 < line.size() ? 2 : 1;
  return i == pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = fuzz::TakeFlags(data, size);
  const auto f = fuzz::Fields(data, size, 2);
  // The insertion holds 0x01, which the text never does, so it can be found.
  std::string text(f[1]);
  for (char& c : text)
    if (c == '\x01') c = '\x02';
  const std::string insert = "\x01" + std::string(f[0].substr(0, 8));
  const bool newline = flags & 0x80;
  const long n = (flags & 0x3F) + 1;

  const std::string out = moling::InsertAtLineLength(text, n, insert, newline);
  const std::string mark = insert + (newline ? "\n" : "");
  // Back to the text, noting where each insertion stood in it.
  std::string back;
  std::vector<size_t> at;
  for (size_t i = 0; i < out.size();) {
    if (out[i] == '\x01') {
      FUZZ_CHECK(out.compare(i, mark.size(), mark) == 0);
      at.push_back(back.size());
      i += mark.size();
    } else {
      back += out[i++];
    }
  }
  FUZZ_CHECK(back == text);
  for (const size_t pos : at) {
    const size_t lineStart = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const size_t b = pos == 0 || lineStart == std::string::npos ? 0 : lineStart + 1;
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    const std::string_view line = std::string_view(text).substr(b, e - b);
    FUZZ_CHECK(pos < e);
    if (newline) FUZZ_CHECK(pos > b);  // every cut piece keeps a character
    FUZZ_CHECK(OnBoundary(line, pos - b));
    if (!newline) FUZZ_CHECK(pos - b <= static_cast<size_t>(n - 1));
  }

  // <br>: every line gets "<br>" before its line break (or at the end).
  const std::string br = moling::AppendBrTags(text);
  std::string expected;
  for (size_t b = 0; b < text.size();) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) {
      expected.append(text, b).append("<br>");
      break;
    }
    expected.append(text, b, e - b).append("<br>\n");
    b = e + 1;
  }
  FUZZ_CHECK(br == expected);

  if (const auto len = moling::ParseLineLength(f[0])) FUZZ_CHECK(*len >= 1);
  return 0;
}
