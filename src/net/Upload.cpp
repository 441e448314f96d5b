#include "net/Upload.h"

#include "net/HttpClient.h"
#include "text/TextPrims.h"

namespace moling {

std::string CategoryValue(std::string_view item) {
  const size_t dashes = item.find("--");
  const std::string_view value =
      dashes != std::string_view::npos ? item.substr(dashes + 2) : item.substr(item.empty() ? 0 : 1);
  return Trim(value);
}

namespace {

// Bytes sent as %XX. Inside a field "&", "=" and "+" are escaped too: any
// form parser would cut the field at "&" and read "+" as a blank. The
// separators "&lr=" and "&fl=" go raw; every other byte passes, as the
// receiving sites expect.
constexpr bool Escaped(unsigned char c) {
  return c < 0x21 || c > 0x80 || c == '#' || c == '%' || c == '*' || c == '<' || c == '>' ||
         c == '[' || c == ']' || c == '&' || c == '=' || c == '+';
}

struct EscapeTable {
  bool escaped[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 256; ++c) escaped[c] = Escaped(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscape;

}  // namespace

std::string UploadBody(std::string_view title, std::string_view text, std::string_view category) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view fields[] = {title, text, category};
  static constexpr std::string_view kNames[] = {"bt=", "&lr=", "&fl="};
  // Sized first and written through a pointer: a collected article's body
  // runs to many kilobytes and this is done for every upload.
  size_t size = 0;
  for (int f = 0; f < 3; ++f) {
    size += kNames[f].size() + fields[f].size();
    for (const char ch : fields[f]) size += kEscape.escaped[static_cast<unsigned char>(ch)] ? 2 : 0;
  }
  std::string body(size, '\0');
  char* out = body.data();
  for (int f = 0; f < 3; ++f) {
    for (const char ch : kNames[f]) *out++ = ch;
    for (const char ch : fields[f]) {
      const auto c = static_cast<unsigned char>(ch);
      if (kEscape.escaped[c]) {
        *out++ = '%';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0x0F];
      } else {
        *out++ = ch;
      }
    }
  }
  return body;
}

bool SendUpload(HttpClient& client, const std::string& address, const std::string& body) {
  return client.PostForm(address, body);
}

}  // namespace moling
