#include "collect/LinkResolution.h"

#include <curl/curl.h>

#include <cctype>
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

}  // namespace moling
