#include "net/LinkResolution.h"

#include <curl/curl.h>

#include <strings.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// Bytes a browser escapes in an address: blanks, controls, non-ASCII and the
// few ASCII characters an address never holds raw. libcurl would turn a blank
// in the query into "+" and refuse a control byte, so they are escaped first.
bool NeedsEscape(unsigned char c) {
  switch (c) {
    case '"': case '<': case '>': case '`': case '{': case '}':
      return true;
    default:
      return c <= 0x20 || c >= 0x7F;
  }
}

std::string Escaped(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Browsers read "\" as "/" in an http(s) address before its query.
void BackslashesAsSlashes(std::string& s) {
  const size_t end = s.find_first_of("?#");
  for (size_t i = 0; i < s.size() && i < end; ++i)
    if (s[i] == '\\') s[i] = '/';
}

bool IsHttp(CURLU* h) {
  char* raw = nullptr;
  if (curl_url_get(h, CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  const std::string_view s(raw);
  return s == "http" || s == "https";
}

bool SetUrl(CURLU* h, const std::string& url) {
  // Unknown schemes are refused here (mailto:, javascript:), which is what
  // the caller wants to know.
  return curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && IsHttp(h);
}

// A scheme ("http:") at the start of s.
bool HasScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

std::string ResolveLink(std::string_view base, std::string_view link, bool linkIsGbkFromUtf8) {
  // Blanks around the address and tabs and line breaks inside it are dropped.
  link = TrimView(link);
  std::string ref;
  ref.reserve(link.size());
  for (const char c : link)
    if (c != '\t' && c != '\n' && c != '\r') ref += c;
  if (linkIsGbkFromUtf8) ref = GbkToUtf8(ref);

  // A link that cannot be resolved goes as it is, escaped, and fails when
  // fetched (a raw NUL byte would cut the address short instead).
  std::string target = Escaped(ref);
  std::unique_ptr<CURLU, UrlDeleter> h(curl_url());
  if (!h) return target;
  BackslashesAsSlashes(target);
  if (HasScheme(ref)) {
    // Another scheme (mailto:, javascript:) goes as it is and fails.
    if (!SetUrl(h.get(), target)) return target;
  } else {
    std::string b = Escaped(base);
    BackslashesAsSlashes(b);
    if (!SetUrl(h.get(), b)) return target;  // no base to resolve against
    // An empty or fragment-only reference is the list page itself (libcurl
    // would take the page's folder for "#x").
    if (!target.empty() && target[0] != '#' && curl_url_set(h.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK)
      return target;
  }
  curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* raw = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return target;
  std::unique_ptr<char, CurlStringDeleter> out(raw);
  return std::string(raw);
}

namespace {

bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Character references of an attribute value. Only those that stand for
// ASCII are decoded: an address holds nothing else raw.
std::string DecodeReferences(std::string_view v) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&') {
      out += v[i];
      continue;
    }
    const std::string_view rest = v.substr(i + 1);
    bool done = false;
    for (const auto& [name, c] : kNamed) {
      if (rest.size() >= name.size() && strncasecmp(rest.data(), name.data(), name.size()) == 0) {
        out += c;
        i += name.size();
        done = true;
        break;
      }
    }
    if (!done && !rest.empty() && rest[0] == '#') {
      const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      size_t j = hex ? 2 : 1;
      long n = 0;
      const size_t digitsFrom = j;
      while (j < rest.size() && j < digitsFrom + 6 &&
             (hex ? std::isxdigit(static_cast<unsigned char>(rest[j])) : std::isdigit(static_cast<unsigned char>(rest[j])))) {
        n = n * (hex ? 16 : 10) + (std::isdigit(static_cast<unsigned char>(rest[j])) ? rest[j] - '0' : (std::tolower(static_cast<unsigned char>(rest[j])) - 'a' + 10));
        ++j;
      }
      if (j > digitsFrom && n > 0 && n < 0x80) {
        if (j < rest.size() && rest[j] == ';') ++j;
        out += static_cast<char>(n);
        i += j;
        done = true;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

// The href of the tag whose attributes start at text[i] (after its name);
// false when the tag has none. i ends past the tag.
bool TagHref(std::string_view text, size_t& i, std::string& href) {
  bool found = false;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (IsHtmlBlank(text[i]) || text[i] == '/')) ++i;
    if (i >= n) break;
    if (text[i] == '>') {
      ++i;
      break;
    }
    const size_t nameFrom = i++;  // a first "=" belongs to the name
    while (i < n && !IsHtmlBlank(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=') ++i;
    const std::string_view name = text.substr(nameFrom, i - nameFrom);
    size_t j = i;
    while (j < n && IsHtmlBlank(text[j])) ++j;
    if (j >= n || text[j] != '=') continue;  // no value
    i = j + 1;
    while (i < n && IsHtmlBlank(text[i])) ++i;
    std::string_view value;
    if (i < n && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i++];
      size_t end = text.find(quote, i);
      if (end == std::string_view::npos) end = n;
      value = text.substr(i, end - i);
      i = end + 1;
    } else {
      const size_t from = i;
      while (i < n && !IsHtmlBlank(text[i]) && text[i] != '>') ++i;
      value = text.substr(from, i - from);
    }
    // The first of two href attributes counts.
    if (!found && name.size() == 4 && strncasecmp(name.data(), "href", 4) == 0) {
      href = DecodeReferences(value);
      found = true;
    }
  }
  return found;
}

}  // namespace

bool AnchorHref(std::string_view text, std::string& href, size_t* tagEnd) {
  bool first = true;
  for (size_t i = 0; (i = text.find('<', i)) != std::string_view::npos;) {
    ++i;
    // An <a> tag: "a" followed by a blank, "/" or ">" (not <abbr>, not </a>).
    if (i + 1 < text.size() && (text[i] == 'a' || text[i] == 'A') &&
        (IsHtmlBlank(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '>')) {
      ++i;
      const bool has = TagHref(text, i, href);
      if (first && tagEnd) *tagEnd = i;
      first = false;
      if (has) return true;
    } else if (i < text.size() && IsAsciiAlpha(text[i])) {
      // Another tag: skip its attributes, whose values may hold "<a".
      while (i < text.size() && !IsHtmlBlank(text[i]) && text[i] != '/' && text[i] != '>') ++i;
      std::string ignored;
      TagHref(text, i, ignored);
    }
  }
  return false;
}

namespace {

// A character reference's character in GBK; empty when it is no reference
// the text knows or GBK lacks the character (the reference then stays).
std::string ReferenceInGbk(std::string_view rest, size_t& length) {
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp;", '&'},       {"lt;", '<'},         {"gt;", '>'},         {"quot;", '"'},      {"apos;", '\''},
      {"nbsp;", ' '},      {"ensp;", ' '},       {"emsp;", ' '},       {"thinsp;", ' '},    {"middot;", 0xB7},
      {"mdash;", 0x2014},  {"ndash;", 0x2013},   {"hellip;", 0x2026},  {"ldquo;", 0x201C}, {"rdquo;", 0x201D},
      {"lsquo;", 0x2018},  {"rsquo;", 0x2019},   {"bull;", 0x2022},    {"times;", 0xD7},    {"copy;", 0xA9},
      {"reg;", 0xAE},      {"laquo;", 0xAB},     {"raquo;", 0xBB},     {"deg;", 0xB0}};
  char32_t cp = 0;
  for (const auto& [name, c] : kNamed)
    if (rest.size() >= name.size() && rest.substr(0, name.size()) == name) {
      cp = c;
      length = name.size();
      break;
    }
  if (!cp && !rest.empty() && rest[0] == '#') {
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    size_t j = hex ? 2 : 1;
    const size_t digitsFrom = j;
    uint32_t n = 0;
    while (j < rest.size() && j < digitsFrom + 7 &&
           (hex ? std::isxdigit(static_cast<unsigned char>(rest[j])) : std::isdigit(static_cast<unsigned char>(rest[j])))) {
      const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[j])));
      n = n * (hex ? 16 : 10) + static_cast<uint32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
      ++j;
    }
    if (j == digitsFrom || n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return {};
    if (j < rest.size() && rest[j] == ';') ++j;
    cp = n == 0xA0 ? U' ' : n;
    length = j;
  }
  if (!cp) return {};
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  const QString q = QString::fromUcs4(&cp, 1);
  const std::string gbk = ToGbk(q);
  return gbk == "?" ? std::string() : gbk;
}

}  // namespace

namespace {

// Calls shown(piece) for each piece of the text a reader sees in html (GBK),
// in order: characters as written, references decoded; false stops.
template <class F>
void ForEachShownPiece(std::string_view html, F&& shown) {
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    // GBK's second bytes are 0x40 and above: '<' and '&' are always marks.
    if (c == '<' && i + 1 < html.size() && (IsAsciiAlpha(html[i + 1]) || html[i + 1] == '/' || html[i + 1] == '!')) {
      std::string_view hidden;
      for (const std::string_view name : {std::string_view("script"), std::string_view("style")})
        if (html.size() > i + 1 + name.size() && strncasecmp(html.data() + i + 1, name.data(), name.size()) == 0 &&
            (IsHtmlBlank(html[i + 1 + name.size()]) || html[i + 1 + name.size()] == '>'))
          hidden = name;
      if (html.substr(i, 4) == "<!--") {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
      } else if (!hidden.empty()) {
        // What a script or a style holds is never shown.
        size_t end = i + 1;
        while ((end = html.find("</", end)) != std::string_view::npos &&
               strncasecmp(html.data() + end + 2, hidden.data(), std::min(hidden.size(), html.size() - end - 2)) != 0)
          end += 2;
        const size_t close = end == std::string_view::npos ? end : html.find('>', end);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        const size_t end = html.find('>', i);
        i = end == std::string_view::npos ? html.size() : end + 1;
      }
      continue;
    }
    if (c == '&') {
      size_t length = 0;
      const std::string ch = ReferenceInGbk(html.substr(i + 1), length);
      if (!ch.empty()) {
        if (!shown(ch)) return;
        i += 1 + length;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(c);
    const size_t n = b >= 0x81 && b <= 0xFE && i + 1 < html.size() ? 2 : 1;
    if (!shown(html.substr(i, n))) return;
    i += n;
  }
}

}  // namespace

std::string LinkText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool blank = false;
  ForEachShownPiece(html, [&](std::string_view s) {
    for (const char c : s) {
      if (IsHtmlBlank(c)) {
        blank = true;
        continue;
      }
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out += c;
    }
    return true;
  });
  return out;
}

bool HasVisibleText(std::string_view html) {
  bool found = false;
  ForEachShownPiece(html, [&](std::string_view s) {
    for (const char c : s) found = found || !IsHtmlBlank(c);
    return !found;
  });
  return found;
}

AnchorLink ReadAnchor(std::string_view anchor) {
  constexpr std::string_view kHrefOpen = "href=\"";
  constexpr std::string_view kTagClose = "\">";
  const long ph = TextPos(anchor, kHrefOpen);
  const long pq = TextPos(anchor, kTagClose);
  const long alen = static_cast<long>(anchor.size());
  AnchorLink out;
  std::string ignoredHref;
  if (!AnchorHref(anchor, out.link)) out.link = TextCopy(anchor, ph + 6, pq - ph - 6);
  // The text after the anchor's own start tag, read past quoted values.
  size_t textFrom = static_cast<size_t>(pq > 0 ? pq + 1 : 0);
  AnchorHref(anchor, ignoredHref, &textFrom);
  size_t textTo = anchor.size();
  if (anchor.size() >= 4 && strncasecmp(anchor.data() + anchor.size() - 4, "</a>", 4) == 0) textTo -= 4;
  out.title = textFrom <= textTo ? LinkText(anchor.substr(textFrom, textTo - textFrom))
                                 : TextCopy(anchor, pq + 2, alen - pq - 5);
  return out;
}

}  // namespace moling

namespace moling {

namespace {

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool FullIpv4(std::string_view host) {
  int parts = 0;
  for (size_t from = 0;; ++parts) {
    const size_t dot = host.find('.', from);
    const std::string_view part = host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (dot == std::string_view::npos) return parts == 3;
    from = dot + 1;
  }
}

// A name with a dot: labels of letters, digits, hyphens and non-ASCII (a
// name in its own script), none empty but a closing root dot.
bool DottedName(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.find('.') == std::string_view::npos) return false;
  size_t label = 0;
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)) return false;
    ++label;
  }
  // A name of digits and dots alone is an IPv4 address, whole or not.
  return label > 0 && !std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string WithScheme(std::string_view typed) {
  // Case counts: "HTTP://x" gets one in front too, and its host check then
  // says what is wrong.
  if (typed.substr(0, 7) == "http://" || typed.substr(0, 8) == "https://") return std::string(typed);
  return "http://" + std::string(typed);
}

bool UsableHost(std::string_view url, std::string* hostOut) {
  size_t from;
  if (StartsNoCase(url, "http://")) from = 7;
  else if (StartsNoCase(url, "https://")) from = 8;
  else return false;
  const size_t end = url.find_first_of("/?#", from);
  std::string_view authority = url.substr(from, end == std::string_view::npos ? end : end - from);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host(authority);
  if (hostOut) *hostOut = host;
  // "{i}" stands for a page number.
  for (size_t i; (i = host.find("{i}")) != std::string::npos;) host.replace(i, 3, "1");
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && AllDigits(std::string_view(rest).substr(1)))) return false;
    const std::string inner = host.substr(1, close - 1);
    return inner.find(':') != std::string::npos &&
           std::all_of(inner.begin(), inner.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  }
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    if (!AllDigits(std::string_view(host).substr(colon + 1))) return false;
    host.resize(colon);
  }
  return strcasecmp(host.c_str(), "localhost") == 0 || FullIpv4(host) || DottedName(host);
}

}  // namespace moling
