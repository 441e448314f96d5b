#include "collect/ui/KeptRules.h"

#include "net/LinkResolution.h"

namespace moling {

bool KeptRules::Differs(const RuleSet& now) const {
  // A hand-written set may hold its address without the scheme "确定" adds.
  auto texts = now.texts, kept = values.texts;
  for (auto* t : {&texts, &kept}) (*t)[CollectionRules::SourceUrl] = WithScheme((*t)[CollectionRules::SourceUrl]);
  return texts != kept || now.flags != values.flags;
}

}  // namespace moling
