#pragma once
// The character set of a fetched page and its conversion to the system's GBK.
// A rule set reads its pages as GBK, as UTF-8, or lets each page say what it
// is: the charset of the HTTP Content-Type header, else a byte-order mark,
// else a <meta charset> or http-equiv declaration in the page's first 4 KB,
// else GBK when the bytes are not valid UTF-8, else UTF-8. List pages and
// article pages are decided each on their own.
#include <optional>
#include <string>
#include <string_view>

namespace moling {

// The rule set's choice (INI key Encoding=auto|gbk|utf8).
enum class PageEncodingMode { kGbk, kUtf8, kAuto };
// "auto", "gbk", "utf8" (also "utf-8"), any case, blanks around allowed.
std::optional<PageEncodingMode> ParsePageEncodingMode(std::string_view text);
const char* PageEncodingModeName(PageEncodingMode mode);

// Which rule decided the charset.
enum class CharsetSource {
  kRuleSet,     // the rule set says gbk or utf8
  kHeader,      // charset parameter of the Content-Type header
  kBom,         // a byte-order mark
  kMeta,        // <meta charset> or http-equiv Content-Type in the first 4 KB
  kNotUtf8,     // nothing declared and the bytes are not valid UTF-8: GBK
  kDefault,     // nothing declared and the bytes are valid UTF-8
};

struct PageCharset {
  // "GBK" (also for gb2312 and the other GBK labels: GBK extends GB2312),
  // "UTF-8", "GB18030", "Big5", "UTF-16LE", "UTF-16BE", or the name of any
  // other charset the codecs know ("Shift_JIS", "EUC-KR", ...).
  std::string name;
  CharsetSource source = CharsetSource::kDefault;
  std::string label;    // the declared label that decided (header, meta); else empty
  std::string ignored;  // a declared label passed over (unknown, or a Western
                        // single-byte set that cannot hold a Chinese page)
};

// True for bytes that are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The charset of a page; contentType is the header's value ("" when none).
// A declared label the codecs do not know is passed over, and so are ASCII
// and the Western single-byte sets (iso-8859-1, windows-1252 ...): servers
// send them by default for pages that are GBK. The next rule then decides.
PageCharset DetectPageCharset(std::string_view contentType, std::string_view page);

// Why, as a short GBK text for the rule test's report, e.g.
// "UTF-8 (HTTP 响应头 Content-Type: charset=utf-8)".
std::string CharsetReason(const PageCharset& charset);

// A page converted to GBK.
struct GbkPage {
  std::string text;     // GBK bytes
  PageCharset charset;  // what it was read as
  long unmapped = 0;    // characters GBK lacks, each now one '?'
  long invalid = 0;     // byte sequences not valid in the charset, each now one '?'
};

// Converts a page in the given charset to GBK. GBK pages are kept byte for
// byte; a leading byte-order mark is dropped. keepAll: characters GBK lacks
// become "&#N;" (ToGbkKeepingAll) instead of '?', for output as UTF-8.
GbkPage PageToGbk(std::string_view page, const PageCharset& charset, bool keepAll = false);

// The page as the rule set reads it: kGbk keeps the bytes, kUtf8 converts
// from UTF-8, kAuto detects the charset first.
GbkPage ReadPage(PageEncodingMode mode, std::string_view contentType, std::string_view page,
                 bool keepAll = false);

}  // namespace moling
