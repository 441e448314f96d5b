/*
 * Turns the extractor's list and body detection into what a run uses: title and link pairs in page
 * order, and the body's HTML, empty when nothing is detected.
 */
#include "collect/AutoDetection.h"

#include "extract/Extract.h"

namespace moling {

std::vector<DetectedLink> DetectedLinks(std::string_view pageGbk, std::string_view pageUrl) {
  std::vector<DetectedLink> out;
  if (auto list = DetectList(pageGbk, pageUrl))
    for (auto& item : list->items) out.push_back({std::move(item.titleGbk), std::move(item.hrefRaw)});
  return out;
}

std::string DetectedBody(std::string_view pageGbk, std::string_view pageUrl) {
  auto body = DetectBody(pageGbk, pageUrl);
  // Moves the HTML out of the result, which dies here, instead of copying it.
  return body ? std::move(body->bodyHtmlGbk) : std::string();
}

}  // namespace moling
