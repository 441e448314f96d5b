// A whole collection run against a local site on 127.0.0.1 whose list page,
// article page and markers come from the input: the run ends, lists one title
// per article it fetched, and uploads each listed article once.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "FuzzCheck.h"
#include "TestSite.h"
#include "RunRecorder.h"
#include "collect/CollectTexts.h"
#include "collect/CollectionRun.h"
#include "net/Upload.h"

namespace fs = std::filesystem;
using moling::CollectionRules;

namespace {

// A working folder of its own for saved articles; no word table: spinning
// is covered by spin_text.
const fs::path& Setup() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "moling-fuzz-run-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
    std::atexit([] { std::error_code ec; fs::remove_all(Setup(), ec); });
    return fs::path(tmpl);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& folder = Setup();
  // Never destroyed: its server thread runs until the process ends.
  static testsupport::TestSite& site = *new testsupport::TestSite;
  const uint8_t flags = fuzz::TakeFlags(data, size);
  const auto f = fuzz::Fields(data, size, 6);
  if (f[4].size() > 2048 || f[5].size() > 2048) return 0;
  // Every link must stay on this site: no scheme, no scheme-relative or
  // backslash address, no tab or line break that the resolver would drop.
  std::string list(f[4]);
  for (size_t i = 0; i < list.size(); ++i) {
    char& c = list[i];
    if (c == ':' || c == '\\') c = '_';
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c == '/' && i > 0 && list[i - 1] == '/') c = '_';
  }
  site.Page("/list.html", list);
  site.Fallback(std::string(f[5]));  // every other page
  site.Forget();
  auto doc = std::make_shared<testsupport::RunRecorder>();
  doc->SetItem("x--1");
  doc->SetKeywords("k");
  CollectionRules& r = doc->Rules();
  r.set(CollectionRules::SourceUrl, site.Url("/list.html"));
  r.set(CollectionRules::TitleStart, std::string(f[0]));
  r.set(CollectionRules::TitleEnd, std::string(f[1]));
  r.set(CollectionRules::BodyStart, std::string(f[2]));
  r.set(CollectionRules::BodyEnd, std::string(f[3]));
  r.set(CollectionRules::CollectCount, std::to_string(flags & 7));
  r.set(CollectionRules::SourceIsUtf8, flags & 0x08);
  r.set(CollectionRules::SaveAfterCollect, flags & 0x10);
  r.set(CollectionRules::UploadAfterCollect, flags & 0x20);
  doc->SetAddress(site.Url("/up"));

  static const std::atomic<bool> never{false};
  const auto run = doc->NewRun();
  run->Job.folder = folder;
  run->Job.dbPath = (folder / "no-table.mdb").string();
  run->Stopping = &never;
  // A refused request is tried again at once: the waits are the same rule
  // either way, and would make one input take half a minute.
  run->Job.retry.waitHook = [](std::chrono::milliseconds) {};
  run->Execute();
  const std::vector<std::string> lines = doc->RawLines();

  const int gets = static_cast<int>(site.Gets().size());
  const std::vector<std::string> posts = site.Posts();
  // The list page once, then one title line per article fetched; the amount
  // is never passed. A request that fails adds an error line instead.
  std::vector<std::string> titles;
  int errors = 0;
  for (const auto& line : lines) {
    const bool error = line == moling::collect_text::kListError || line == moling::collect_text::kArticleError ||
                       line == moling::collect_text::kUploadError;
    errors += error;
    if (!error) titles.push_back(line);
  }
  if (std::getenv("FUZZ_VERBOSE"))
    for (const auto& line : lines) std::fprintf(stderr, "line: %s\n", line.c_str());
  FUZZ_CHECK(gets >= 1);
  FUZZ_CHECK(static_cast<int>(titles.size()) <= gets - 1);
  // Pages asked for ahead of their turn are never listed after a run that
  // ended at a file it could not save.
  if (errors == 0 && doc->BoxCount() == 0) FUZZ_CHECK(static_cast<int>(titles.size()) == gets - 1);
  FUZZ_CHECK(static_cast<int>(titles.size()) <= (flags & 7));
  // The run ended at its end check or at a file that could not be saved.
  FUZZ_CHECK(doc->LastStatus() == moling::collect_text::kEnd || doc->BoxCount() == 1);
  if (flags & 0x20) {
    FUZZ_CHECK(posts.size() <= titles.size());
    for (size_t i = 0; i < posts.size(); ++i) {
      const std::string head = moling::UploadBody(titles[i], "", "");
      FUZZ_CHECK(posts[i].compare(0, head.size() - 8, head, 0, head.size() - 8) == 0);
    }
  } else {
    FUZZ_CHECK(posts.empty());
  }
  for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
  return 0;
}
