#pragma once
// The element tree both detections work on. Body detection works on text
// blocks: runs of text between block-level tags and line breaks. Each block
// is counted in characters (never words), with its link characters and its
// sentence punctuation, full-width marks included. A block of prose (little
// link text, punctuation or length) adds to the "good" mass of the elements
// around it, link runs and short labels to their "bad" mass. Runs of like
// items with links (comments, replies, teasers) are marked, and so are the
// boxes the body leaves out. What ids and class names say is read once here.
#include <gumbo.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/ParsedPage.h"

namespace moling::extract {

inline bool IsArticleHref(std::string_view href) {
  while (!href.empty() && (href.front() == ' ' || href.front() == '\t')) href.remove_prefix(1);
  if (href.empty() || href.front() == '#') return false;
  auto starts = [&](std::string_view p) {
    if (href.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(href[i])) != p[i]) return false;
    return true;
  };
  return !starts("javascript:") && !starts("mailto:") && !starts("tel:");
}

struct Elem {
  const GumboNode* node = nullptr;
  int parent = -1;
  int end = 0;  // preorder index just past the subtree
  std::string_view tag;
  std::string_view firstClass;  // the class attribute up to its first blank
  bool blockTag = false, noiseTag = false, itemTag = false;
  bool headingLike = false;  // IsHeadingLike(node, false)
  double good = 0, bad = 0;  // of the element's subtree
  // The same without the subtrees the body leaves out (IsNoiseInBody).
  double cleanGood = 0, cleanBad = 0;
  int chars = 0, linkChars = 0, punct = 0, anchors = 0;
  int goodBlocks = 0;
  int cellChars = 0;  // in short cells of data tables, neither good nor bad
  int linkLabels = 0;   // blocks of links or labels with a link (a name, a title)
  int timeLabels = 0;   // labels with a time or date ("06-20 10:00", "3小时前")
  int noticeChars = 0;  // in blocks of site notices (disclaimers, cookies)
  double itemGood = 0;  // good mass inside repeated linked items below
  bool isItem = false;  // one of 3+ like siblings that carry links (2 when signed)
  int firstItem = -1;   // for an item: the first of its run
  int hint = 0;
  bool inNoise = false;      // inside nav/aside/footer/header or a box named so
  bool commentRoot = false;  // starts a comment section (by name or heading)
  bool inComment = false;
  bool markedBody = false;  // itemprop="articleBody": the page says so
  bool subhead = false;  // a block of one short link between paragraphs
};

struct Block {
  int owner = -1;
  int chars = 0, linkChars = 0, punct = 0;
  bool boilerplate = false;
  bool opensWithLink = false;  // a headline with its summary, say
  int digits = 0;
  bool timeMark = false;  // ':' '-' '/' or a date word beside the digits
};

// Children of the content node that do not belong to the body.
inline bool IsNoiseInBody(const Elem& e) {
  if (e.commentRoot) return true;
  // A site notice of its own (a disclaimer line at the end of the text).
  if (e.noticeChars > 0 && e.noticeChars * 10 >= e.chars * 8) return true;
  if (e.noiseTag) return true;
  if (e.hint < 0 && e.good < 2 * (e.bad + 1)) return true;
  // A box named so is cut from any body; a big one is taken for the text.
  if (e.hint == -2 && e.good < 600) return true;
  if (e.tag == "figcaption") return true;
  // Search boxes and log-ins; some sites wrap the whole page in a form.
  if (e.tag == "form" && e.good < 200) return true;
  if (e.anchors > 0 && e.chars > 0 && e.linkChars * 10 >= e.chars * 6 && e.tag != "a" && e.blockTag)
    return true;
  return false;
}

// Whole subtrees whose text is never content.
bool IsSkipped(std::string_view tag);
bool IsBlock(std::string_view tag);
// Tokens of class and id, lower case, split at blanks, '-' and '_'.
std::vector<std::string> NameTokens(const GumboNode* node);
// A heading, or a box named as one ("hd", "title"); h1 only when asked.
bool IsHeadingLike(const GumboNode* node, bool h1);
// Notices every site carries, never the body.
bool IsBoilerplateText(std::string_view utf8);
// The label of a link that shows the rest of a collapsed text.
bool IsExpandLabel(std::string_view lowerUtf8);

// The element tree with the counts both detections need. With comments
// kept out, the prose of comment sections counts as bad mass.
class PageModel {
 public:
  explicit PageModel(const ParsedPage& page, bool commentsOut = true);

  std::vector<Elem>& elems() { return elems_; }
  const ParsedPage& page() const { return page_; }
  int IndexOf(const GumboNode* node) const {
    for (size_t h = Slot(node);; h = (h + 1) & (index_.size() - 1)) {
      if (index_[h].first == node) return index_[h].second;
      if (!index_[h].first) return -1;
    }
  }

 private:
  // The element's index, -1 for other nodes and for elements left out.
  int Visit(const GumboNode* node, int parent, bool inLink, bool afterCommentHead, int depth);

  // Element nodes to their index: open addressing, at most half full.
  size_t Slot(const GumboNode* node) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 4) * 0x9E3779B97F4A7C15ULL) & (index_.size() - 1);
  }
  void BuildIndex();

  // Comments, replies, posts and teasers come as runs of like siblings (same
  // tag and first class), each with a link (the author, the title). Their
  // prose counts for the item itself, not for the box around the run.
  void MarkItems();

  // Some sites link their subheads (to a topic page): a short block that is
  // one link, with a paragraph of prose right before and right after it,
  // is the text's own. Rows of headlines stand next to each other.
  void MarkSubheads();

  void MarkRun(const int* group, size_t size);

  void Flush();

  const ParsedPage& page_;
  bool commentsOut_;
  std::vector<Elem> elems_;
  std::vector<std::pair<const GumboNode*, int>> index_;
  std::string names_;  // scratch for ReadNames
  std::vector<int> blockStack_;
  Block cur_;
};

}  // namespace moling::extract
