// Article file names: whatever the title, the file is written for real as one
// non-empty name directly inside the working folder, or not at all.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzCheck.h"
#include "collect/ArticleSteps.h"

namespace fs = std::filesystem;

namespace {

// Made once per process: a fresh temporary root holding only an empty "work" folder, removed with
// its contents when the process exits.
const fs::path& Folder() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "moling-fuzz-names-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
    fs::create_directory(fs::path(tmpl) / "work");
    std::atexit([] { std::error_code ec; fs::remove_all(Folder(), ec); });
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Folder();
  const auto f = fuzz::Fields(data, size, 2);
  const std::string name = moling::SafeFileName(f[0]);
  // A name of four bytes or fewer passes only when it is exactly ".txt".
  FUZZ_CHECK(name.size() > 4 || name == ".txt");
  // No byte outside a double-byte character that a file system refuses.
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // A lead byte 0x81–0xFE with a trail 0x40–0xFE other than 0x7F is skipped as one pair; a lead
    // byte at the very end is checked alone.
    if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) {
      const auto t = static_cast<unsigned char>(name[i + 1]);
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        ++i;
        continue;
      }
    }
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) ==
                                             std::string_view::npos);
  }
  const fs::path path = moling::ArticleFilePath(f[0]);
  // The path must be one bare component, never "." or "..", so it cannot leave "work".
  FUZZ_CHECK(!path.empty() && path == path.filename() && path != "." && path != "..");

  const bool written = moling::WriteArticleFile(root / "work" / path, f[1]);
  int entries = 0;
  // Any entry besides "work" must be the written file, holding the text-mode bytes.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ++entries;
    if (e.path() == root / "work") continue;
    FUZZ_CHECK(written && e.path() == root / "work" / path && e.is_regular_file());
    std::ifstream in(e.path(), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(got == moling::TextModeBytes(f[1]));
  }
  // One entry for "work", plus one when the file was written.
  FUZZ_CHECK(entries == (written ? 2 : 1));
  // Removing it leaves the folder empty for the next input.
  if (written) fs::remove(root / "work" / path);
  return 0;
}
