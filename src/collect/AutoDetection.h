#pragma once
// Detection standing in for the markers in a run and in the rule test: the
// list's article links and the article's body, found without markers.
#include <string>
#include <string_view>
#include <vector>

#include "collect/CollectionRules.h"

namespace moling {

// Detection is used when its choice is on and both markers of its pair are
// empty. A single marker keeps the cut it always had: markers given by the
// user always win.
inline bool UsesDetection(bool choice, std::string_view start, std::string_view end) {
  return choice && start.empty() && end.empty();
}
inline bool UsesAutoList(const CollectionRules& r) {
  return UsesDetection(r.get(CollectionRules::AutoList), r.get(CollectionRules::TitleStart),
                       r.get(CollectionRules::TitleEnd));
}
inline bool UsesAutoBody(const CollectionRules& r) {
  return UsesDetection(r.get(CollectionRules::AutoBody), r.get(CollectionRules::BodyStart),
                       r.get(CollectionRules::BodyEnd));
}

struct DetectedLink {
  std::string title;  // GBK, blanks collapsed
  std::string href;   // as the page writes it, for ResolveLink
};

// The article links of a list page (GBK), in page order: the detected
// items themselves, so an item with a second link (comments, author) gives
// one article. Empty when the page has no clear list.
std::vector<DetectedLink> DetectedLinks(std::string_view pageGbk, std::string_view pageUrl = {});

// The body of an article page (GBK) as a marker cut would hand it on: the
// content node's inner HTML, cleaned. Empty when the page has no clear body.
std::string DetectedBody(std::string_view pageGbk, std::string_view pageUrl = {});

}  // namespace moling
