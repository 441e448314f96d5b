#pragma once
// The rule set a document's rules were last loaded from or saved to: what
// "changed" means for them, and where 保存 puts them.
#include <string>

#include "collect/RuleSets.h"

namespace moling {

struct KeptRules {
  std::string name;  // the set (UTF-8); empty: the rules came from no set
  RuleSet values;    // the rules as loaded or saved

  // True when now differs from the kept values in a rule field. The 接口
  // address and the category are the document window's own fields: a set
  // keeps them, but choosing another category is no edit of the rules.
  bool Differs(const RuleSet& now) const;
};

}  // namespace moling
