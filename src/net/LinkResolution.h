#pragma once
// Article links of a list page made absolute.
#include <string>
#include <string_view>

namespace moling {

// An address as a user types it, made whole the one way everywhere:
// "http://" in front unless it begins with http:// or https:// (in lower case).
std::string WithScheme(std::string_view typed);

// Whether the host of url (after its scheme, without user info and port)
// is one a request can reach: a name with a dot, "localhost", or a full
// IPv4 or bracketed IPv6 address; "{i}", a crawl's page number, counts as
// a digit. host gets the host as written.
bool UsableHost(std::string_view url, std::string* host = nullptr);

// An article link resolved against the address of the list page it came
// from, as a browser does: absolute, scheme-relative, root-relative, relative
// with dot segments, query-only. The fragment is dropped; blanks, control
// and non-ASCII bytes are percent-encoded (non-ASCII as UTF-8 when
// linkIsGbkFromUtf8, the link having been converted from a UTF-8 page).
std::string ResolveLink(std::string_view base, std::string_view link, bool linkIsGbkFromUtf8 = false);

// The value of the first href attribute of the first <a> tag in text, read
// as a browser reads it: the name in any case, blanks around "=", the value
// up to its closing quote (double or single) or, unquoted, up to a blank or
// ">", character references such as "&amp;" decoded. False when no <a> tag
// in text has one. tagEnd, when given, is set past the first <a> tag.
bool AnchorHref(std::string_view text, std::string& href, size_t* tagEnd = nullptr);

// The text of a stretch of HTML (GBK) as a reader sees it: tags, comments,
// scripts and styles left out, character references decoded (kept as written when GBK
// lacks the character), every run of blanks, tabs and line breaks one blank,
// none at either end.
std::string LinkText(std::string_view html);
// Whether LinkText(html) would hold anything, found without building it.
bool HasVisibleText(std::string_view html);

// One anchor of a list region ("<a ...>title</a>"), cut as a run walks it:
// the link is the href value (AnchorHref); without one, the bytes after
// 'href="' up to the first '">'. The title is the LinkText of what stands
// between the anchor's start tag (its quoted values read whole) and the
// closing "</a>".
struct AnchorLink {
  std::string link, title;
};
AnchorLink ReadAnchor(std::string_view anchor);

}  // namespace moling
