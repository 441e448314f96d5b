#pragma once
// A GBK page parsed by gumbo (which reads UTF-8 only), with every position of
// the parse mapped back to a byte position of the GBK page, so that blocks
// found in the tree can be cut from the page the collection run cuts.
#include <gumbo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace moling::extract {

// Elements nested deeper than this are left out of every walk, so that a
// hostile page cannot exhaust the stack (browsers cap the depth too).
inline constexpr int kMaxDepth = 256;

class ParsedPage {
 public:
  explicit ParsedPage(std::string_view gbk);
  ~ParsedPage();
  ParsedPage(const ParsedPage&) = delete;
  ParsedPage& operator=(const ParsedPage&) = delete;

  const GumboNode* root() const { return out_->root; }
  std::string_view gbk() const { return gbk_; }
  std::string_view utf8() const { return {utf8_, utf8Size_}; }

  // GBK byte offset of a UTF-8 byte offset (one that starts a character, or
  // the end of the text).
  size_t GbkOffset(size_t utf8Offset) const { return map_[utf8Offset]; }
  // True when a GBK byte offset starts a character (or is the end).
  bool IsCharStart(size_t gbkOffset) const;

  // Byte ranges [begin, end) in the UTF-8 text; an element the parser made
  // up (no tag in the source) takes the range of what it holds.
  struct Range {
    size_t begin = 0, end = 0;
  };
  Range Outer(const GumboNode* node, int depth = 0) const;
  Range Inner(const GumboNode* node, int depth = 0) const;

 private:
  size_t OffsetOf(const char* p) const { return static_cast<size_t>(p - utf8_); }

  // The text, the offset map and gumbo's arena; kept by the thread for its
  // next page, so that page after page neither allocates nor touches fresh
  // memory.
  struct Buffers;
  static std::unique_ptr<Buffers>& KeptBuffers();
  std::unique_ptr<Buffers> buffers_;
  std::string_view gbk_;
  const char* utf8_ = nullptr;
  size_t utf8Size_ = 0;
  const uint32_t* map_ = nullptr;      // UTF-8 offset -> GBK offset
  const uint8_t* gbkCharStart_ = nullptr;  // per GBK byte, and the end
  GumboOutput* out_ = nullptr;
};

// Lower-case tag name; a tag gumbo does not know as written.
std::string_view TagName(const GumboNode* node);
// The value of an attribute as written (quotes removed, entities kept); empty
// when missing.
std::string_view RawAttribute(const GumboNode* node, const char* name);
// The decoded value of an attribute; empty when missing.
std::string_view Attribute(const GumboNode* node, const char* name);

// Unicode code points of UTF-8 text, for counting characters.
std::u32string CodePoints(std::string_view utf8);
// Calls f with each code point of valid UTF-8 text, without a copy.
template <class F>
void ForEachCodePoint(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      f(static_cast<char32_t>(c));
      ++i;
      continue;
    }
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) break;
    char32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(cp);
    i += len;
  }
}
std::string ToUtf8(std::u32string_view text);

}  // namespace moling::extract
