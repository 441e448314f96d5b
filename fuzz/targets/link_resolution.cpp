// Link resolution: a resolved link is an absolute address whose path and
// query are plain visible ASCII, and resolving it again, against any base, changes nothing.
#include <string>

#include "FuzzCheck.h"
#include "net/LinkResolution.h"
#include "net/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = fuzz::TakeFlags(data, size);
  const auto f = fuzz::Fields(data, size, 2);
  static const char* const kBases[] = {"http://example.com/news/list.html",
                                       "https://a.example:8080/a/b/c?x=1#f", "http://h/"};
  // An empty, query-only or fragment-only link keeps the base's path as it is,
  // dot segments included ("http://a/./b" stays so), where a browser would
  // have normalised the base first: start from a base resolved once.
  const std::string base = (flags & 1) ? moling::ResolveLink("http://h/", "http://" + std::string(f[0]))
                                       : kBases[flags % 3];
  const bool fromUtf8 = flags & 2;

  const std::string r = moling::ResolveLink(base, f[1], fromUtf8);
  if (!moling::HasSchemeAndHost(r)) return 0;
  // Path and query are plain visible ASCII; the host is left as it came.
  const size_t host = r.find("://") + 3;
  const size_t rest = r.find_first_of("/?", host);
  if (rest != std::string::npos)
    for (const char c : r.substr(rest)) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  FUZZ_CHECK(moling::ResolveLink(base, r) == r);
  FUZZ_CHECK(moling::ResolveLink(r, r) == r);
  FUZZ_CHECK(moling::ResolveLink(kBases[1], r) == r);
  return 0;
}
