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

std::string UploadBody(std::string_view title, std::string_view text, std::string_view category) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string body = "bt=";
  body.reserve(3 + 3 * (title.size() + text.size() + category.size() + 8));
  // The receiving sites split the fields at the raw "&" and "=": those pass,
  // as does every other byte the sites expect unencoded.
  auto encode = [&](std::string_view part) {
    for (const char ch : part) {
      const auto c = static_cast<unsigned char>(ch);
      const bool escape = c < 0x21 || c > 0x80 || c == '#' || c == '%' || c == '*' || c == '<' ||
                          c == '>' || c == '[' || c == ']';
      if (escape) {
        body += '%';
        body += kHex[c >> 4];
        body += kHex[c & 0x0F];
      } else {
        body += ch;
      }
    }
  };
  encode(title);
  encode("&lr=");
  encode(text);
  encode("&fl=");
  encode(category);
  return body;
}

bool SendUpload(HttpClient& client, const std::string& address, const std::string& body) {
  return client.PostForm(address, body);
}

}  // namespace moling
