// The word-list parser of "words import": what it accepts is well formed,
// written out again it parses to the same rows, and an error names a line of
// the input.
#include <string>

#include "FuzzCheck.h"
#include "database/WordTableEditor.h"
#include "text/Gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = fuzz::TakeFlags(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool bothWays = flags & 1;
  std::optional<moling::WordListError> error;
  const auto rows = moling::ParseWordList(text, bothWays, error);
  if (error) {
    FUZZ_CHECK(rows.empty());
    long lines = 1;
    for (const char c : text) lines += c == '\n';
    FUZZ_CHECK(error->line >= 1 && error->line <= lines && !error->message.empty());
    return 0;
  }
  std::string written;
  for (size_t i = 0; i < rows.size(); i += bothWays ? 2 : 1) {
    const auto& r = rows[i];
    FUZZ_CHECK(!r.a.empty() && !r.b.empty());
    for (const char c : r.a) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x21);
    FUZZ_CHECK(moling::GbkToUtf8(moling::Utf8ToGbk(r.a)) == r.a);
    FUZZ_CHECK(moling::GbkToUtf8(moling::Utf8ToGbk(r.b)) == r.b);
    if (bothWays) {
      FUZZ_CHECK(i + 1 < rows.size() && rows[i + 1].a == r.b && rows[i + 1].b == r.a);
    }
    // CR LF: a partner ending in CR keeps it (one CR goes with the break).
    written += r.a + "\t" + r.b + "\r\n";
  }
  std::optional<moling::WordListError> again;
  const auto reread = moling::ParseWordList(written, bothWays, again);
  FUZZ_CHECK(!again && reread.size() == rows.size());
  for (size_t i = 0; i < rows.size(); ++i) FUZZ_CHECK(reread[i].a == rows[i].a && reread[i].b == rows[i].b);
  return 0;
}
