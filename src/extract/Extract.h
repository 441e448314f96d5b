#pragma once
// Detection without markers: the body and title of an article page, the
// article links of a list page, and marker texts that cut the detected block
// from the page exactly as markers written by hand do. Pages and results are
// GBK, as everywhere in the core; nothing here touches the network or a file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moling {

struct BodyResult {
  std::string titleGbk;     // empty when the page has neither <title> nor <h1>
  // The content node's inner HTML without scripts, styles, comments, forms
  // and link lists; paragraphs, line breaks and images stay.
  std::string bodyHtmlGbk;
  std::string bodyTextGbk;  // "纯文本": one paragraph per line, LF between
  // CutBody(page, proposedStart, proposedEnd) gives page[blockBegin, blockEnd),
  // the content node's inner HTML as the page has it; or, when the node's id
  // or class holds a number that changes from page to page (a post's), the
  // inner HTML of a box around it that holds nothing else to read.
  std::string proposedStart, proposedEnd;
  size_t blockBegin = 0, blockEnd = 0;
};

struct ListItem {
  std::string titleGbk;  // the anchor's text, blanks collapsed
  std::string hrefRaw;   // the href as the page writes it (for ResolveLink)
};

struct ListResult {
  std::vector<ListItem> items;  // in page order
  // Empty when the items hold other links too (a run cut by markers would
  // take them as articles).
  // CutListRegion(page, proposedStart, proposedEnd) gives page[blockBegin,
  // blockEnd): the list's own tag and what it holds, or from the first item
  // to the end of the last when the list's box holds other links too.
  std::string proposedStart, proposedEnd;
  size_t blockBegin = 0, blockEnd = 0;
};

// While alive, the texts this thread's detection gives (titles, body text)
// write a character GBK lacks as "&#N;" instead of '?' (for output as UTF-8,
// see KeptReferencesToUtf8).
class KeepAllCharacters {
 public:
  KeepAllCharacters();
  ~KeepAllCharacters();
  KeepAllCharacters(const KeepAllCharacters&) = delete;
  KeepAllCharacters& operator=(const KeepAllCharacters&) = delete;

 private:
  bool before_;
};

// The main content block of an article page; nullopt when the page has no
// clear body (empty, a list or portal page, two blocks of equal weight).
// pageUrl is the page's address when known.
std::optional<BodyResult> DetectBody(std::string_view pageGbk, std::string_view pageUrl = {});

// The main run of similar sibling items linking to articles, leaving out
// navigation bars, pagination, tag clouds and side boxes; nullopt when the
// page has no such run.
std::optional<ListResult> DetectList(std::string_view pageGbk, std::string_view pageUrl = {});

// The page's title: the <h1> that best matches <title>, else <title> with the
// site name cut off. Empty when there is neither.
std::string DetectTitle(std::string_view pageGbk);

// The shortest marker texts (whole GBK characters) with which CutBody cuts
// exactly page[begin, end): the start marker ends at begin and occurs nowhere
// before, the end marker starts at end and occurs nowhere between. Empty
// markers when there is none (begin == 0).
struct MarkerPair {
  std::string start, end;
};
MarkerPair ProposeBodyMarkers(std::string_view pageGbk, size_t begin, size_t end);
// Markers as a person writes them: the start marker is the block's own start
// tag (page[tagBegin, begin), with its id or class), with up to three tags
// before it when the tag alone is not unique; the end marker is the tag that
// closes the block with the tags after it, as few as make it the first after
// the start marker. Empty when no such pair exists.
MarkerPair ProposeTagMarkers(std::string_view pageGbk, size_t tagBegin, size_t begin, size_t end);
// The same for a list: the list's start tag (page[tagBegin, innerBegin))
// and the tags that close it; CutListRegion then gives the list's tag and
// all it holds.
MarkerPair ProposeListTagMarkers(std::string_view pageGbk, size_t tagBegin, size_t innerBegin, size_t innerEnd);
// The same for CutListRegion, whose region starts with its start marker and
// ends before the first occurrence of the end marker in the whole page.
MarkerPair ProposeListMarkers(std::string_view pageGbk, size_t begin, size_t end);

}  // namespace moling
