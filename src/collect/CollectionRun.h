#pragma once
// The collection run: fetches the list pages of a site, walks the article
// links between the title markers and hands every article page to the
// article steps. Runs on a worker thread of its own with its own HTTP client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/Database.h"
#include "document/DocumentPort.h"
#include "shell/Workers.h"

namespace moling {

class CollectionRun {
 public:
  std::shared_ptr<DocumentPort> OwnerDocument;
  // The database the spin lookups read (only read).
  std::string DbPath = kDefaultDbPath;
  // Set when the program closes: the run stops at its next step and a
  // request under way is cut short.
  const std::atomic<bool>* Stopping = &Workers::Instance().Stopping();
  // Extra CA bundle to trust for https (tests); empty = the system's.
  std::string CaFile;

  // The whole run; returns at its end, when the window is gone or when the
  // program closes.
  void Execute();
};

enum class StartResult { Started, RulesMissing };

// The check of "开始采集": RulesMissing (show "请先设置采集规则", titled "标题")
// when SourceUrl is empty, exactly "http://" or "https://", or when crawling
// is on and SourceUrl holds no "{i}". Otherwise starts a run on its own
// worker thread and returns at once.
StartResult StartCollection(std::shared_ptr<DocumentPort> doc, std::string dbPath = kDefaultDbPath);

// A whole number as the page number is read: optional sign, then decimal
// digits or "$"/"0x" and hexadecimal digits, within 32 bits; no blanks.
bool ParseWholeNumber(std::string_view text, int32_t& out);

// A number as the collection amount is read: a whole number as above, or a
// decimal with fraction and exponent ("2.5", "1e1"); no blanks.
bool ParseNumber(std::string_view text, double& out);

// The list region: from the first titleStart up to the byte before the
// first titleEnd.
std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd);

// An article link resolved against the address of the list page it came
// from, as a browser does: absolute, scheme-relative, root-relative, relative
// with dot segments, query-only. The fragment is dropped; blanks, control
// and non-ASCII bytes are percent-encoded (non-ASCII as UTF-8 when
// linkIsGbkFromUtf8, the link having been converted from a UTF-8 page).
std::string ResolveLink(std::string_view base, std::string_view link, bool linkIsGbkFromUtf8 = false);

}  // namespace moling
