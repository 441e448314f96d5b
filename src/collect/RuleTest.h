#pragma once
// The rule test ("测试规则", "moling-cli collect --test"): fetches the list
// page and the first article with the rules as typed and says what the
// markers found. Saves, uploads and writes no rule; runs on a worker.
#include <atomic>
#include <string>
#include <vector>

#include "collect/RuleSets.h"

namespace moling {

struct RuleTestReport {
  struct Fetch {
    std::string url;  // GBK
    bool ok = false;
    long status = 0;
    size_t size = 0;
    std::string charset;  // declared in the page, empty when none
    std::string readAs;   // the charset the page was read in and why (GBK)
    std::string cause;    // why it failed (GBK), empty when ok
  };
  struct Link {
    std::string title, url;  // GBK
  };
  Fetch list;
  bool titleStartFound = false, titleEndFound = false;
  long titleStartAt = 0, titleEndAt = 0;  // 1-based byte positions, 0 = not found
  std::vector<Link> links;                // the first kMaxLinks
  size_t linkCount = 0;                   // all of them
  Fetch article;                          // url empty when no link was found
  bool bodyStartFound = false, bodyEndFound = false;
  size_t bodyLength = 0;   // bytes (GBK)
  bool bodyHasText = false;  // something a reader sees, not only tags and blanks
  std::string bodyBegin;   // the first 300 characters (GBK)
  bool cancelled = false;
  // Detection in place of empty markers ("自动识别列表", "自动识别正文"):
  // whether it was used, found its block, and the markers that would cut the
  // same block, for the user to keep.
  struct Detection {
    bool used = false, found = false;
    std::string proposedStart, proposedEnd;  // GBK
    // The body markers tried on the second article: checkedUrl empty when
    // there was none (or it could not be fetched); stable when the proposed
    // pair cuts the body detected there too. An unstable pair is dropped.
    std::string checkedUrl;  // GBK
    bool checkFetched = false, stable = false;
  };
  Detection listDetection, bodyDetection;
  std::string detectedTitle;  // the article's title found on its page (GBK)
  // The WordPress site of a rule set that publishes there: logged in and
  // the category looked up, nothing posted. lines: one finding a line (UTF-8).
  struct Target {
    bool checked = false, ok = false;
    std::string lines;
  };
  Target target;

  static constexpr size_t kMaxLinks = 50;
  static constexpr size_t kBodyChars = 300;

  // Every marker found, or the block found where detection stands in for
  // the markers (and both pages fetched).
  bool AllFound() const;
  // The report as text (UTF-8), each missing marker named in words.
  std::string Text() const;
};

// cancel and closing (the program's) end the test at once: a request under
// way is cut short.
// dbPath: the database beside which the WordPress password is kept.
RuleTestReport TestRules(const RuleSet& rules, const std::atomic<bool>* cancel = nullptr,
                         const std::string& caFile = {}, const std::atomic<bool>* closing = nullptr,
                         const std::string& dbPath = "db1.mdb");

}  // namespace moling
