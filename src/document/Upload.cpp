#include "document/Upload.h"

#include "document/HttpClient.h"
#include "text/TextPrims.h"

namespace moling {

std::string CategoryValue(std::string_view item) {
  const size_t dashes = item.find("--");
  const std::string_view value =
      dashes != std::string_view::npos ? item.substr(dashes + 2) : item.substr(item.empty() ? 0 : 1);
  return Trim(value);
}

namespace {

// The receiving sites split the fields at the raw "&" and "=": those pass,
// as does every other byte the sites expect unencoded.
constexpr bool Escaped(unsigned char c) {
  return c < 0x21 || c > 0x80 || c == '#' || c == '%' || c == '*' || c == '<' || c == '>' ||
         c == '[' || c == ']';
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
  const std::string_view parts[] = {title, "&lr=", text, "&fl=", category};
  // Sized first and written through a pointer: a collected article's body
  // runs to many kilobytes and this is done for every upload.
  size_t size = 3;
  for (const std::string_view part : parts) {
    size += part.size();
    for (const char ch : part) size += kEscape.escaped[static_cast<unsigned char>(ch)] ? 2 : 0;
  }
  std::string body(size, '\0');
  char* out = body.data();
  *out++ = 'b';
  *out++ = 't';
  *out++ = '=';
  for (const std::string_view part : parts) {
    for (const char ch : part) {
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
