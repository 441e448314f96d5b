// The word-list parser of "words import" and the word-table manager: what it
// accepts is well formed, written out again as UTF-8 TAB lines it parses to
// the same rows, and an error names a line of the input.
#include <string>

#include "FuzzCheck.h"
#include "database/WordListImport.h"
#include "text/Gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = fuzz::TakeFlags(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  moling::WordListOptions options;
  options.format = (flags & 1) ? moling::DetectWordListFormat(text) : moling::WordListFormat{};
  if (!(flags & 1)) {
    options.format.encoding = (flags & 2) ? moling::WordListEncoding::Gbk : moling::WordListEncoding::Utf8;
    options.format.separator = static_cast<moling::WordListSeparator>((flags >> 2) % 5);
  }
  options.bothWays = flags & 32;
  options.groups = flags & 64;
  if (flags & 128) options.maxLines = flags & 3;
  const moling::WordListParse p = moling::ParseWordListText(text, options);

  long lines = 1;
  for (const char c : text) lines += c == '\n';
  FUZZ_CHECK(p.rows.size() == p.lines.size());
  if (!p.ok) {
    FUZZ_CHECK(p.rows.empty());
    FUZZ_CHECK(p.error.line >= 0 && p.error.line <= lines && !p.error.message.empty());
    return 0;
  }
  FUZZ_CHECK(!p.rows.empty() || options.maxLines == 0);
  long last = 1;
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const auto& r = p.rows[i];
    FUZZ_CHECK(!r.a.empty() && !r.b.empty());
    for (const char c : r.a) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x21);
    FUZZ_CHECK(moling::GbkToUtf8(moling::Utf8ToGbk(r.a)) == r.a);
    FUZZ_CHECK(moling::GbkToUtf8(moling::Utf8ToGbk(r.b)) == r.b);
    FUZZ_CHECK(p.lines[i] >= last && p.lines[i] <= lines);
    last = p.lines[i];
  }
  if (options.groups) return 0;

  // Pairs written back as TAB lines (the first of each two when both ways).
  std::string written;
  const size_t step = options.bothWays ? 2 : 1;
  for (size_t i = 0; i < p.rows.size(); i += step) {
    const auto& r = p.rows[i];
    if (options.bothWays) FUZZ_CHECK(i + 1 < p.rows.size() && p.rows[i + 1].a == r.b && p.rows[i + 1].b == r.a);
    // A partner holding a tab or a line break cannot be written so.
    if (r.b.find_first_of("\t\n") != std::string::npos) return 0;
    // CR LF: a partner ending in CR keeps it (one CR goes with the break).
    written += r.a + "\t" + r.b + "\r\n";
  }
  moling::WordListOptions tab;
  tab.bothWays = options.bothWays;
  const moling::WordListParse again = moling::ParseWordListText(written, tab);
  if (p.rows.empty()) return 0;
  FUZZ_CHECK(again.ok && again.rows.size() == p.rows.size());
  for (size_t i = 0; i < p.rows.size(); ++i) FUZZ_CHECK(again.rows[i].a == p.rows[i].a && again.rows[i].b == p.rows[i].b);
  return 0;
}
