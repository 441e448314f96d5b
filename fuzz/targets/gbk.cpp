// GBK conversions: decoding gives valid UTF-8, whole GBK characters come back
// byte for byte, and one encoding round makes a fixed point.
#include <string>

#include "FuzzCheck.h"
#include "text/Gbk.h"

namespace {

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The converter drops the default-ignorable code points (soft hyphen,
// zero-width and direction marks, byte-order mark, variation selectors, tags)
// instead of writing "?" for them: a text holding one does not come back.
bool HasDropped(std::string_view utf8) {
  static constexpr char32_t kRanges[][2] = {
      {0xAD, 0xAD},       {0x34F, 0x34F},     {0x61C, 0x61C},     {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF}};
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    for (const auto& r : kRanges)
      if (cp >= r[0] && cp <= r[1]) return true;
    i += n;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // Any bytes read as GBK.
  const std::string u = moling::GbkToUtf8(in);
  FUZZ_CHECK(ValidUtf8(u));
  const std::string g = moling::Utf8ToGbk(u);
  FUZZ_CHECK(moling::Utf8ToGbk(moling::GbkToUtf8(g)) == g);
  FUZZ_CHECK(moling::ToGbk(moling::FromGbk(in)) == g);

  // Any bytes read as UTF-8.
  const std::string g2 = moling::Utf8ToGbk(in);
  FUZZ_CHECK(moling::Utf8ToGbk(moling::GbkToUtf8(g2)) == g2);
  if (ValidUtf8(std::string(in)) && in.find("\xEF\xBF\xBD") == std::string_view::npos &&
      g2.find('?') == std::string::npos && !HasDropped(in))
    FUZZ_CHECK(moling::GbkToUtf8(g2) == in);

  // Whole characters: ASCII and lead/trail pairs that decode without U+FFFD
  // encode back to the same bytes.
  std::string whole;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      whole += in[i];
    } else if (i + 1 < in.size()) {
      const auto t = static_cast<unsigned char>(in[++i]);
      whole += static_cast<char>(0x81 + c % 0x7E);
      whole += static_cast<char>(0x40 + (t % 0xBE == 0x3F ? 0x40 : t % 0xBE));
    }
  }
  const std::string wu = moling::GbkToUtf8(whole);
  if (wu.find("\xEF\xBF\xBD") == std::string::npos) FUZZ_CHECK(moling::Utf8ToGbk(wu) == whole);
  return 0;
}
