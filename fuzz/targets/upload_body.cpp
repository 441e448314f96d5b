// The upload form: every byte the sites want encoded is encoded, and the body
// decodes back into its three fields.
#include <string>
#include <string_view>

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

// Inside a field "&", "=" and "+" are encoded too: a form parser would cut
// the field or read a blank.
bool MustEscapeInField(unsigned char c) { return MustEscape(c) || c == '&' || c == '=' || c == '+'; }

// One field as sent, decoded; every byte checked.
std::string DecodeField(std::string_view sent) {
  std::string decoded;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto c = static_cast<unsigned char>(sent[i]);
    FUZZ_CHECK(!MustEscapeInField(c) || c == '%');
    if (c == '%') {
      FUZZ_CHECK(i + 2 < sent.size() && Hex(sent[i + 1]) >= 0 && Hex(sent[i + 2]) >= 0);
      const auto v = static_cast<unsigned char>(Hex(sent[i + 1]) * 16 + Hex(sent[i + 2]));
      FUZZ_CHECK(MustEscapeInField(v));  // nothing is encoded that need not be
      decoded += static_cast<char>(v);
      i += 2;
    } else {
      decoded += static_cast<char>(c);
    }
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 3);
  const std::string body = moling::UploadBody(f[0], f[1], f[2]);
  FUZZ_CHECK(body.rfind("bt=", 0) == 0);
  // The separators are the only raw "&": the body splits back into its
  // three fields as a site splits it.
  const size_t lr = body.find("&lr="), fl = body.find("&fl=");
  FUZZ_CHECK(lr != std::string::npos && fl != std::string::npos && lr < fl);
  FUZZ_CHECK(body.find('&', lr + 1) == fl && body.find('&', fl + 1) == std::string::npos);
  const std::string_view sent(body);
  FUZZ_CHECK(DecodeField(sent.substr(3, lr - 3)) == f[0]);
  FUZZ_CHECK(DecodeField(sent.substr(lr + 4, fl - lr - 4)) == f[1]);
  FUZZ_CHECK(DecodeField(sent.substr(fl + 4)) == f[2]);
  // The category value of an item: what follows the first "--", trimmed.
  const std::string value = moling::CategoryValue(f[2]);
  FUZZ_CHECK(value.empty() || (static_cast<unsigned char>(value.front()) > 0x20 &&
                               static_cast<unsigned char>(value.back()) > 0x20));
  FUZZ_CHECK(std::string_view(f[2]).find(value) != std::string_view::npos);
  return 0;
}
