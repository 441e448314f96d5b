// The upload form: every byte the sites want encoded is encoded, and the body
// decodes back into its three fields.
#include <string>

#include "FuzzCheck.h"
#include "document/Upload.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool MustEscape(unsigned char c) {
  return c < 0x21 || c > 0x80 || c == '#' || c == '%' || c == '*' || c == '<' || c == '>' || c == '[' ||
         c == ']';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 3);
  const std::string body = moling::UploadBody(f[0], f[1], f[2]);
  FUZZ_CHECK(body.rfind("bt=", 0) == 0);
  std::string decoded;
  for (size_t i = 3; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    FUZZ_CHECK(!MustEscape(c) || c == '%');
    if (c == '%') {
      FUZZ_CHECK(i + 2 < body.size() && Hex(body[i + 1]) >= 0 && Hex(body[i + 2]) >= 0);
      const auto v = static_cast<unsigned char>(Hex(body[i + 1]) * 16 + Hex(body[i + 2]));
      FUZZ_CHECK(MustEscape(v));  // nothing is encoded that need not be
      decoded += static_cast<char>(v);
      i += 2;
    } else {
      decoded += static_cast<char>(c);
    }
  }
  FUZZ_CHECK(decoded == std::string(f[0]) + "&lr=" + std::string(f[1]) + "&fl=" + std::string(f[2]));
  // Fields without "&" split back at the separators as the sites split them.
  if (f[0].find('&') == std::string_view::npos && f[1].find('&') == std::string_view::npos) {
    const size_t lr = decoded.find("&lr="), fl = decoded.find("&fl=");
    FUZZ_CHECK(decoded.substr(0, lr) == f[0]);
    FUZZ_CHECK(decoded.substr(lr + 4, fl - lr - 4) == f[1]);
    FUZZ_CHECK(decoded.substr(fl + 4) == f[2]);
  }
  // The category value of an item: what follows the first "--", trimmed.
  const std::string value = moling::CategoryValue(f[2]);
  FUZZ_CHECK(value.empty() || (static_cast<unsigned char>(value.front()) > 0x20 &&
                               static_cast<unsigned char>(value.back()) > 0x20));
  FUZZ_CHECK(std::string_view(f[2]).find(value) != std::string_view::npos);
  return 0;
}
