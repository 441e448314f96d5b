/*
 * Works out which charset a fetched page is in and turns the page into GBK bytes, counting what
 * was lost on the way. DetectPageCharset tries, in order, the charset parameter of the
 * Content-Type header, a byte order mark, the first meta charset in the page's first 4096 bytes,
 * and finally a UTF-8 validity test, which gives UTF-8 when the bytes pass and GBK when they fail.
 * ReadPage either runs that detection or takes the fixed mode of the rule set, then hands the
 * result to PageToGbk. CharsetReason turns the same result into a GBK message.
 */
#include "text/PageEncoding.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

#include "text/Gbk.h"

namespace moling {

namespace {

constexpr size_t kMetaWindow = 4096;

// Lowers ASCII letters only; bytes at 0x80 and above are copied unchanged, so GBK or UTF-8 text is
// never altered.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The value after "charset" [blanks] "=" [blanks] [quote] in lowered text,
// from pos on; empty when none.
std::string CharsetParam(const std::string& lowered, size_t from, size_t to) {
  size_t pos = from;
  // find searches past to, so a match beyond the window ends the search here.
  while ((pos = lowered.find("charset", pos)) != std::string::npos && pos < to) {
    size_t i = pos + 7;
    // The next search starts just after this "charset" even when no "=" follows, so "charset: x;
    // charset=gbk" still yields "gbk".
    pos = i;
    while (i < to && IsBlank(lowered[i])) ++i;
    if (i >= to || lowered[i] != '=') continue;
    ++i;
    while (i < to && IsBlank(lowered[i])) ++i;
    if (i < to && (lowered[i] == '"' || lowered[i] == '\'')) ++i;
    const size_t start = i;
    while (i < to && !IsBlank(lowered[i]) && std::strchr("\"';,>/", lowered[i]) == nullptr) ++i;
    if (i > start) return lowered.substr(start, i - start);
  }
  return {};
}

bool OneOf(const std::string& label, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return label == n; });
}

// The charset a declared label names, or nothing when it is passed over.
std::optional<std::string> CharsetOfLabel(const std::string& label, bool fromMeta) {
  if (OneOf(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "x-unicode20utf8"})) return "UTF-8";
  if (OneOf(label, {"gbk", "gb2312", "gb_2312", "gb_2312-80", "x-gbk", "cp936", "windows-936", "ms936",
                    "chinese", "csgb2312", "csiso58gb231280", "iso-ir-58", "euc-cn", "x-euc-cn"}))
    return "GBK";
  if (label == "gb18030") return "GB18030";
  if (OneOf(label, {"big5", "big5-hkscs", "cn-big5", "x-x-big5", "csbig5"})) return "Big5";
  // rfind with position 0 is a prefix test, so "utf-16le" and "utf-16be" both match here.
  if (label.rfind("utf-16", 0) == 0 || label == "unicode") {
    // A declaration readable as ASCII is not in UTF-16; browsers read UTF-8.
    if (fromMeta) return "UTF-8";
    return label == "utf-16be" ? "UTF-16BE" : "UTF-16LE";
  }
  // Western single-byte labels give nullopt, so detection goes on to the next source.
  if (OneOf(label, {"us-ascii", "ascii", "latin1", "l1"}) || label.rfind("iso-8859-", 0) == 0 ||
      label.rfind("iso8859", 0) == 0 || label.rfind("windows-125", 0) == 0 || label.rfind("cp125", 0) == 0)
    return std::nullopt;
  // Any other label is left to Qt; Qt's canonical name is returned when it knows the label.
  QStringDecoder dec(label.c_str());
  if (!dec.isValid()) return std::nullopt;
  return std::string(dec.name());
}

std::string MetaLabel(std::string_view page) {
  // The head is lowered so that tag and attribute names match in any case.
  const std::string head = Lower(page.substr(0, std::min(page.size(), kMetaWindow)));
  size_t pos = 0;
  while ((pos = head.find("<meta", pos)) != std::string::npos) {
    // The search stays inside one meta tag, up to its '>'; a tag with no '>' runs to the end of
    // the window.
    size_t end = head.find('>', pos);
    if (end == std::string::npos) end = head.size();
    std::string label = CharsetParam(head, pos, end);
    if (!label.empty()) return label;
    pos = end;
  }
  return {};
}

const char* SourceText(CharsetSource s) {
  switch (s) {
    case CharsetSource::kRuleSet: return "采集规则设定";
    case CharsetSource::kHeader: return "HTTP 响应头 Content-Type";
    case CharsetSource::kBom: return "字节顺序标记 BOM";
    case CharsetSource::kMeta: return "页面 meta 声明";
    case CharsetSource::kNotUtf8: return "未声明编码, 不是有效的 UTF-8";
    case CharsetSource::kDefault: return "未声明编码, 是有效的 UTF-8";
  }
  return "";
}

// The count is compared before and after encoding to learn how many characters the encoder
// replaced.
long CountQuestionMarks(std::string_view s) { return static_cast<long>(std::count(s.begin(), s.end(), '?')); }

}  // namespace

// Surrounding blanks and case are ignored, so " UTF-8 " maps to kUtf8; anything unrecognised,
// including empty text, gives nullopt.
std::optional<PageEncodingMode> ParsePageEncodingMode(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const std::string v = Lower(text);
  if (v == "auto") return PageEncodingMode::kAuto;
  if (v == "gbk") return PageEncodingMode::kGbk;
  if (v == "utf8" || v == "utf-8") return PageEncodingMode::kUtf8;
  return std::nullopt;
}

const char* PageEncodingModeName(PageEncodingMode mode) {
  switch (mode) {
    case PageEncodingMode::kAuto: return "auto";
    case PageEncodingMode::kUtf8: return "utf8";
    case PageEncodingMode::kGbk: return "gbk";
  }
  return "gbk";
}

// Empty input is valid, so an empty undeclared page is taken as UTF-8.
bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    // The second byte's range narrows for E0, ED, F0 and F4, which rules out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;       // overlong
      else if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // For "\xE4\xB8", n is 2 and end - p is 2, so the truncated sequence fails.
    if (end - p <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

PageCharset DetectPageCharset(std::string_view contentType, std::string_view page) {
  PageCharset out;
  const std::string header = Lower(contentType);
  const std::string headerLabel = CharsetParam(header, 0, header.size());
  if (!headerLabel.empty()) {
    if (auto name = CharsetOfLabel(headerLabel, false)) {
      out.name = *name;
      out.source = CharsetSource::kHeader;
      out.label = headerLabel;
      return out;
    }
    // An unrecognised header label is recorded and detection goes on.
    out.ignored = headerLabel;
  }
  if (page.substr(0, 3) == "\xEF\xBB\xBF") out.name = "UTF-8";
  else if (page.substr(0, 2) == "\xFF\xFE") out.name = "UTF-16LE";
  else if (page.substr(0, 2) == "\xFE\xFF") out.name = "UTF-16BE";
  if (!out.name.empty()) {
    out.source = CharsetSource::kBom;
    return out;
  }
  const std::string metaLabel = MetaLabel(page);
  if (!metaLabel.empty()) {
    if (auto name = CharsetOfLabel(metaLabel, true)) {
      out.name = *name;
      out.source = CharsetSource::kMeta;
      out.label = metaLabel;
      return out;
    }
    // When both are passed over, the header's label is the one reported.
    if (out.ignored.empty()) out.ignored = metaLabel;
  }
  if (IsValidUtf8(page)) {
    out.name = "UTF-8";
    out.source = CharsetSource::kDefault;
  } else {
    out.name = "GBK";
    out.source = CharsetSource::kNotUtf8;
  }
  return out;
}

// For the name GBK, source kMeta and label gb2312, the result is "GBK (" + the meta text + ":
// charset=gb2312)", encoded as GBK.
std::string CharsetReason(const PageCharset& charset) {
  std::string why = SourceText(charset.source);
  if (!charset.label.empty()) why += ": charset=" + charset.label;
  if (!charset.ignored.empty()) why += "; 忽略声明的 " + charset.ignored;
  return Utf8ToGbk(charset.name + " (" + why + ")");
}

GbkPage PageToGbk(std::string_view page, const PageCharset& charset, bool keepAll) {
  GbkPage out;
  out.charset = charset;
  // GBK pages are passed through byte for byte, so invalid and unmapped are not set here.
  if (charset.name == "GBK") {
    out.text.assign(page);
    return out;
  }
  // Big5 pages use the Hong Kong additions too; HKSCS decodes them and
  // plain Big5 alike.
  const char* codec = charset.name == "Big5" ? "Big5-HKSCS" : charset.name.c_str();
  QStringDecoder dec(codec, QStringConverter::Flag::Stateless);
  // A charset name Qt cannot decode falls back to UTF-8.
  if (!dec.isValid()) dec = QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = dec.decode(QByteArrayView(page.data(), static_cast<qsizetype>(page.size())));
  if (!text.isEmpty() && text.front() == QChar(0xFEFF)) text.remove(0, 1);
  // Broken bytes are counted, then written as '?'. The count taken next therefore includes them
  // along with the page's own question marks.
  out.invalid = text.count(QChar(0xFFFD));
  text.replace(QChar(0xFFFD), QChar('?'));
  const long before = text.count(QChar('?'));
  // With keepAll, missing characters become "&#N;" and unmapped is not computed.
  if (keepAll) {
    out.text = ToGbkKeepingAll(text);
    return out;
  }
  out.text = ToGbk(text);
  // The encoder writes one '?' for each character GBK lacks; a GBK trail
  // byte is never 0x3F, so every 0x3F byte is a question mark.
  out.unmapped = CountQuestionMarks(out.text) - before;
  return out;
}

GbkPage ReadPage(PageEncodingMode mode, std::string_view contentType, std::string_view page, bool keepAll) {
  PageCharset charset;
  switch (mode) {
    case PageEncodingMode::kAuto:
      return PageToGbk(page, DetectPageCharset(contentType, page), keepAll);
    case PageEncodingMode::kUtf8:
      charset.name = "UTF-8";
      break;
    case PageEncodingMode::kGbk:
      charset.name = "GBK";
      break;
  }
  // A fixed mode skips detection and carries no label or ignored value.
  charset.source = CharsetSource::kRuleSet;
  return PageToGbk(page, charset, keepAll);
}

}  // namespace moling
