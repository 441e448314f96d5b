/*
 * Turns a GBK page into UTF-8 for gumbo, parses it, and answers which GBK bytes a node came from.
 * The constructor decodes byte by byte and fills `map_` (for each UTF-8 byte, the GBK offset of
 * its source character) and `gbkCharStart_`; the tree's source pointers index that UTF-8 text. The
 * tree, the text and the maps live in one `Buffers` bundle, so they last only as long as the page.
 * When a page ends, its bundle is parked in a per-thread slot, and the next page on that thread
 * reuses it instead of allocating afresh.
 */
#include "extract/ParsedPage.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cctype>
#include <cstring>

namespace moling::extract {

namespace {

// Lead and trail byte ranges checked before a pair is looked up in the double-byte table.
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Every double-byte GBK character as a BMP code point (0 = not a character),
// made once from Qt's decoder so that the page reads as everywhere else.
const std::array<char16_t, 0x8000>& DoubleByteTable() {
  // The table is indexed by `((lead - 0x80) << 8) | trail`, so lead 0x81 with trail 0x40 lands at
  // 0x140, and the highest pair, 0xFE 0xFE, lands at 0x7EFE, below the 0x8000 size.
  static const std::array<char16_t, 0x8000> table = [] {
    std::array<char16_t, 0x8000> t{};
    QByteArray all;
    // Every lead/trail pair is written with a newline after it, so the decoded text splits into
    // one line per pair, in loop order.
    all.reserve(126 * 191 * 3);
    for (int lead = 0x81; lead <= 0xFE; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        all.append(static_cast<char>(lead));
        all.append(static_cast<char>(trail));
        all.append('\n');
      }
    QStringDecoder dec("GBK", QStringConverter::Flag::Stateless);
    const QString text = dec.decode(all);
    const QStringList lines = text.split(QChar('\n'));
    int i = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        // A pair only gets an entry when its line decodes to exactly one UTF-16 unit that is not
        // U+FFFD; any other pair stays 0, and the constructor then treats its lead byte as a lone
        // invalid byte.
        if (i < lines.size() && lines[i].size() == 1 && lines[i][0] != QChar(0xFFFD))
          t[((lead - 0x80) << 8) | trail] = lines[i][0].unicode();
        ++i;
      }
    return t;
  }();
  return table;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// gumbo allocates every node, string and vector on its own; a bump arena
// dropped at once with the page saves most of the parse's malloc work.
class Arena {
 public:
  void* Allocate(size_t n) {
    // Rounds each request up to the platform's largest alignment, so every returned pointer is
    // suitably aligned.
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (n > left_) return Grow(n);
    void* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }
  // Frees all at once, keeping the blocks for the next page.
  void Reset() {
    // Old contents are not cleared: pointers into the arena from the previous page become invalid
    // here.
    current_ = 0;
    next_ = blocks_.empty() ? nullptr : blocks_[0].data.get();
    left_ = blocks_.empty() ? 0 : blocks_[0].size;
  }
  size_t Bytes() const {
    size_t n = 0;
    for (const Block& b : blocks_) n += b.size;
    return n;
  }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kBlock = 256 * 1024;
  struct Block {
    std::unique_ptr<char[]> data;  // not zeroed
    size_t size;
  };
  void* Grow(size_t n) {
    // Walks forward through blocks kept from earlier pages and takes the first one big enough;
    // only when none fits is a new block of at least 256 KiB added.
    while (!blocks_.empty() && current_ + 1 < blocks_.size()) {
      const Block& b = blocks_[++current_];
      if (b.size >= n) return Take(b, n);
    }
    const size_t size = std::max(kBlock, n);
    blocks_.push_back({std::unique_ptr<char[]>(new char[size]), size});
    current_ = blocks_.size() - 1;
    return Take(blocks_.back(), n);
  }
  void* Take(const Block& b, size_t n) {
    next_ = b.data.get() + n;
    left_ = b.size - n;
    return b.data.get();
  }
  std::vector<Block> blocks_;
  size_t current_ = 0;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Grown, never shrunk, and never zeroed: only what a page writes is read.
template <class T>
struct Buffer {
  std::unique_ptr<T[]> data;
  size_t size = 0;
  // Growing replaces the array without copying, so earlier contents are lost; callers rewrite
  // everything they read.
  T* Reserve(size_t n) {
    if (n > size) {
      data.reset(new T[n]);
      size = n;
    }
    return data.get();
  }
};

}  // namespace

struct ParsedPage::Buffers {
  Buffer<char> utf8;
  Buffer<uint32_t> map;
  Buffer<uint8_t> charStart;
  Arena arena;
  // Counted to decide whether this bundle is small enough to keep for the thread's next page.
  size_t Bytes() const { return utf8.size + map.size * sizeof(uint32_t) + charStart.size + arena.Bytes(); }
};

// One page's buffers kept per thread; those of a huge page are let go.
constexpr size_t kKeptBytes = 8 << 20;

std::unique_ptr<ParsedPage::Buffers>& ParsedPage::KeptBuffers() {
  thread_local std::unique_ptr<Buffers> kept;
  return kept;
}

ParsedPage::ParsedPage(std::string_view gbk) : gbk_(gbk) {
  // A page takes the thread's parked bundle when there is one; a second page built while the first
  // is still alive finds the slot empty and gets its own, so two live pages never share buffers.
  buffers_ = KeptBuffers() ? std::move(KeptBuffers()) : std::make_unique<Buffers>();
  buffers_->arena.Reset();
  const auto& table = DoubleByteTable();
  // Written through raw pointers into room for the worst case (three UTF-8
  // bytes per GBK byte): the page's every byte passes here.
  const size_t n = gbk.size();
  // Room for the worst case: a lone byte of 0x80 or more becomes U+FFFD, three UTF-8 bytes and
  // three map entries for one GBK byte, plus one entry for the end.
  char* const text = buffers_->utf8.Reserve(n * 3 + 1);
  uint32_t* const map = buffers_->map.Reserve(n * 3 + 1);
  uint8_t* const charStart = buffers_->charStart.Reserve(n + 1);
  char* out = text;
  uint32_t* at = map;
  const auto* in = reinterpret_cast<const unsigned char*>(gbk.data());
  size_t i = 0;
  while (i < n) {
    const unsigned char c = in[i];
    const auto pos = static_cast<uint32_t>(i);
    // ASCII other than NUL passes through unchanged: one UTF-8 byte, mapped to its own offset.
    if (c < 0x80 && c != 0) {
      charStart[i] = 1;
      *out++ = static_cast<char>(c);
      *at++ = pos;
      ++i;
      continue;
    }
    char32_t cp = 0xFFFD;  // also for NUL, which would end gumbo's idea of the text early in some builds
    size_t len = 1;
    // A pair is only taken when both bytes are in range, the trail byte lies inside the input, and
    // the table has a character for it; otherwise one byte is consumed as U+FFFD.
    if (IsLead(c) && i + 1 < n && IsTrail(in[i + 1]) && table[((c - 0x80) << 8) | in[i + 1]] != 0) {
      cp = table[((c - 0x80) << 8) | in[i + 1]];
      len = 2;
    }
    // The trail byte of a pair is marked as no character start, so an offset that lands inside a
    // pair can be recognized.
    charStart[i] = 1;
    if (len == 2) charStart[i + 1] = 0;
    // Every double-byte character is in the BMP: at most three bytes.
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
      *at++ = pos;
    } else if (cp < 0x800) {
      *out++ = static_cast<char>(0xC0 | (cp >> 6));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      // Every UTF-8 byte of a character maps to the offset of its first GBK byte: a pair at offset
      // 10 that becomes three UTF-8 bytes gives 10, 10, 10.
      at[0] = at[1] = pos;
      at += 2;
    } else {
      *out++ = static_cast<char>(0xE0 | (cp >> 12));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      at[0] = at[1] = at[2] = pos;
      at += 3;
    }
    i += len;
  }
  // The end of the input counts as a character start, and the extra map entry maps the end of the
  // UTF-8 text to `n`.
  charStart[n] = 1;
  *at = static_cast<uint32_t>(n);
  utf8_ = text;
  utf8Size_ = static_cast<size_t>(out - text);
  map_ = map;
  gbkCharStart_ = charStart;
  // Parse errors are not needed, and recording them costs time on broken pages.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  options.userdata = &buffers_->arena;
  // Every gumbo allocation comes from this page's arena; freeing is a no-op, because the whole
  // arena is reset when the next page takes the bundle.
  options.allocator = [](void* arena, size_t size) { return static_cast<Arena*>(arena)->Allocate(size); };
  options.deallocator = [](void*, void*) {};
  out_ = gumbo_parse_with_options(&options, utf8_, utf8Size_);
}

// The tree lives in the arena, which goes with the page (or stays with the
// thread for its next page).
ParsedPage::~ParsedPage() {
  // The bundle is kept only when the thread's slot is empty and the bundle holds at most 8 MiB;
  // otherwise it is freed with the page.
  if (!KeptBuffers() && buffers_->Bytes() <= kKeptBytes) KeptBuffers() = std::move(buffers_);
}

bool ParsedPage::IsCharStart(size_t gbkOffset) const {
  // Offsets past the end are rejected before the array is read; offset `gbk_.size()` itself is a
  // start by the marker set in the constructor.
  return gbkOffset <= gbk_.size() && gbkCharStart_[gbkOffset];
}

ParsedPage::Range ParsedPage::Outer(const GumboNode* node, int depth) const {
  if (depth > kMaxDepth) return {};
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT: {
      const GumboStringPiece& t = node->v.text.original_text;
      if (!t.data) return {};
      size_t len = t.length;
      // Text flushed at the end of the input reaches over the tags that
      // closed nothing ("</html>"); in markup text a tag starts at "<" and a
      // letter, "/" or "!", so the text ends there.
      const bool rawText = node->parent && node->parent->type == GUMBO_NODE_ELEMENT &&
                           (node->parent->v.element.tag == GUMBO_TAG_SCRIPT ||
                            node->parent->v.element.tag == GUMBO_TAG_STYLE ||
                            node->parent->v.element.tag == GUMBO_TAG_TEXTAREA ||
                            node->parent->v.element.tag == GUMBO_TAG_TITLE ||
                            node->parent->v.element.tag == GUMBO_TAG_XMP ||
                            node->parent->v.element.tag == GUMBO_TAG_PLAINTEXT ||
                            node->parent->v.element.tag == GUMBO_TAG_NOSCRIPT);
      // Comments, CDATA and the text of raw-text parents such as script or title keep their full
      // length, because a "<" inside them does not open a tag.
      if (node->type != GUMBO_NODE_COMMENT && node->type != GUMBO_NODE_CDATA && !rawText) {
        for (size_t i = 0; i + 1 < len; ++i) {
          const char c = t.data[i + 1];
          if (t.data[i] == '<' && (std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '!')) {
            len = i;
            break;
          }
        }
      }
      return {OffsetOf(t.data), OffsetOf(t.data) + len};
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = node->v.element;
      Range r;
      bool have = false;
      // An element with both tags spans from its start tag through its end tag; without a start
      // tag (one the parser supplied), the range begins where its content begins.
      if (e.original_tag.data && e.original_tag.length) {
        r = {OffsetOf(e.original_tag.data), OffsetOf(e.original_tag.data) + e.original_tag.length};
        have = true;
      }
      if (e.original_end_tag.data && e.original_end_tag.length) {
        const size_t end = OffsetOf(e.original_end_tag.data) + e.original_end_tag.length;
        if (!have) r.begin = Inner(node, depth + 1).begin;
        r.end = end;
        return r;
      }
      for (unsigned i = 0; i < e.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
        // Blanks the parser hung on an open element (those after </html>
        // among them) do not stretch an element without an end tag.
        if (child->type == GUMBO_NODE_WHITESPACE) continue;
        const Range c = Outer(child, depth + 1);
        // An empty range (end 0) stands for a node with no source text, and it neither sets nor
        // stretches the parent's range.
        if (c.end == 0) continue;
        if (!have) {
          r = c;
          have = true;
        }
        r.end = std::max(r.end, c.end);
      }
      return r;
    }
    default:
      return {};
  }
}

// The content between the tags: from just after the start tag, or the first child with source
// text, to the start of the end tag, or the furthest child end when no end tag was written.
ParsedPage::Range ParsedPage::Inner(const GumboNode* node, int depth) const {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return Outer(node, depth);
  const GumboElement& e = node->v.element;
  Range r;
  bool haveBegin = false;
  if (e.original_tag.data && e.original_tag.length) {
    r.begin = r.end = OffsetOf(e.original_tag.data) + e.original_tag.length;
    haveBegin = true;
  }
  for (unsigned i = 0; i < e.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
    if (child->type == GUMBO_NODE_WHITESPACE) continue;
    const Range c = Outer(child, depth + 1);
    if (c.end == 0) continue;
    if (!haveBegin) {
      r.begin = c.begin;
      haveBegin = true;
    }
    r.end = std::max(r.end, c.end);
  }
  if (e.original_end_tag.data && e.original_end_tag.length) {
    r.end = OffsetOf(e.original_end_tag.data);
    if (!haveBegin) r.begin = r.end;
  }
  // When the end is clamped up to the begin, the range becomes empty rather than reversed.
  if (r.end < r.begin) r.end = r.begin;
  return r;
}

std::string_view TagName(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
  const GumboElement& e = node->v.element;
  // Known tags get gumbo's normalized name; unknown ones take their name from the start tag's
  // source text, which may keep the page's own case.
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data ? piece.data : "", piece.length);
}

std::string_view RawAttribute(const GumboNode* node, const char* name) {
  if (node->type != GUMBO_NODE_ELEMENT) return {};
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  if (!a) return {};
  std::string_view v(a->original_value.data ? a->original_value.data : "", a->original_value.length);
  // The value as written in the source, entities left as they are; one pair of matching quotes
  // around it is stripped.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

std::string_view Attribute(const GumboNode* node, const char* name) {
  if (node->type != GUMBO_NODE_ELEMENT) return {};
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  // The value after gumbo's decoding, empty when the attribute is missing.
  return a && a->value ? std::string_view(a->value) : std::string_view();
}

std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    size_t len = 1;
    // The length of a sequence is read from its lead byte alone; a sequence cut off at the end of
    // the input yields one U+FFFD and ends the decoding.
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    if (i + len > s.size()) {
      out += U'\uFFFD';
      break;
    }
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  // Three bytes are reserved per code point, enough for any BMP character without growing.
  out.reserve(text.size() * 3);
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

}  // namespace moling::extract
