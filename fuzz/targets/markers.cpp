// Cutting by markers: the list region runs from the first title start to the
// byte before the first title end (a missing start: from the first byte); the body is what lies between the first
// body start and the first body end behind it.
#include <string>

#include "FuzzCheck.h"
#include "collect/ArticleSteps.h"
#include "collect/CollectionRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::Fields(data, size, 3);
  const std::string_view start = f[0], end = f[1], page = f[2];
  constexpr size_t npos = std::string_view::npos;

  const std::string region = moling::CutListRegion(page, start, end);
  FUZZ_CHECK(page.find(region) != npos);
  const size_t s = start.empty() ? npos : page.find(start);
  const size_t e = end.empty() ? npos : page.find(end);
  if (e == npos || (s != npos && e <= s)) FUZZ_CHECK(region.empty());
  if (e != npos && s != npos && e > s) FUZZ_CHECK(region == page.substr(s, e - s));
  // Without a start marker the count is the end marker's 1-based place, so
  // the region takes the first byte of the end marker too.
  if (e != npos && s == npos) FUZZ_CHECK(region == page.substr(0, e + 1));

  const std::string body = moling::CutBody(page, start, end);
  FUZZ_CHECK(page.find(body) != npos);
  if (s != npos) {
    const size_t after = s + start.size();
    const size_t e2 = end.empty() ? npos : page.find(end, after);
    if (e2 != npos) FUZZ_CHECK(body == page.substr(after, e2 - after));
    else FUZZ_CHECK(body.empty());
    FUZZ_CHECK(end.empty() || body.find(end) == std::string::npos);
  }
  return 0;
}
