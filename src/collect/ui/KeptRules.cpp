#include "collect/ui/KeptRules.h"

namespace moling {

std::string AddressWithScheme(std::string url) {
  // An https address stays as typed; anything else not starting with
  // "http://" (case counts) gets it in front.
  if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) url = "http://" + url;
  return url;
}

bool KeptRules::Differs(const RuleSet& now) const {
  // A hand-written set may hold its address without the scheme "确定" adds.
  auto texts = now.texts, kept = values.texts;
  for (auto* t : {&texts, &kept}) (*t)[CollectionRules::SourceUrl] = AddressWithScheme((*t)[CollectionRules::SourceUrl]);
  return texts != kept || now.flags != values.flags;
}

}  // namespace moling
