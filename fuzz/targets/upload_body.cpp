// The upload form: every byte the sites want encoded is encoded, and the body
// decodes back into its three fields.
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "net/Upload.h"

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

// One field as a standard form parser reads it: %XX is a byte.
bool DecodeField(std::string_view part, std::string& out) {
  for (size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    // Inside a field the separators' bytes never go raw, or a parser would cut there.
    if (c == '&' || c == '=' || c == '+') return false;
    if (MustEscape(c) && c != '%') return false;
    if (c != '%') {
      out += static_cast<char>(c);
      continue;
    }
    if (i + 2 >= part.size() || Hex(part[i + 1]) < 0 || Hex(part[i + 2]) < 0) return false;
    const auto v = static_cast<unsigned char>(Hex(part[i + 1]) * 16 + Hex(part[i + 2]));
    if (!MustEscape(v) && v != '&' && v != '=' && v != '+') return false;  // nothing encoded that need not be
    out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 3);
  const std::string body = moling::UploadBody(f[0], f[1], f[2]);
  FUZZ_CHECK(body.rfind("bt=", 0) == 0);
  // The three fields split back at the raw separators and decode to what went in.
  const size_t lr = body.find("&lr="), fl = body.find("&fl=");
  FUZZ_CHECK(lr != std::string::npos && fl != std::string::npos && lr < fl);
  std::string title, text, category;
  FUZZ_CHECK(DecodeField(std::string_view(body).substr(3, lr - 3), title));
  FUZZ_CHECK(DecodeField(std::string_view(body).substr(lr + 4, fl - lr - 4), text));
  FUZZ_CHECK(DecodeField(std::string_view(body).substr(fl + 4), category));
  FUZZ_CHECK(title == f[0] && text == f[1] && category == f[2]);
  // The category value of an item: what follows the first "--", trimmed.
  const std::string value = moling::CategoryValue(f[2]);
  FUZZ_CHECK(value.empty() || (static_cast<unsigned char>(value.front()) > 0x20 &&
                               static_cast<unsigned char>(value.back()) > 0x20));
  FUZZ_CHECK(std::string_view(f[2]).find(value) != std::string_view::npos);
  return 0;
}
