// The rules file: whatever the parser accepts, written out again reads back
// to the same rule set; a refusal names a line of the file.
#include <string>

#include "FuzzCheck.h"
#include "collect/RuleSets.h"

namespace {

bool Same(const moling::RuleSet& a, const moling::RuleSet& b) {
  return a.texts == b.texts && a.flags == b.flags && a.interfaceAddress == b.interfaceAddress &&
         a.categoryItem == b.categoryItem && a.category == b.category;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  moling::RuleSet set;
  try {
    set = moling::ParseRuleSet(text);
  } catch (const moling::RuleSetError& e) {
    long lines = 1;
    for (const char c : text) lines += c == '\n';
    FUZZ_CHECK(e.line >= 0 && e.line <= lines && e.what()[0] != '\0');
    return 0;
  }
  moling::RuleSet again;
  try {
    again = moling::ParseRuleSet(moling::FormatRuleSet(set));
  } catch (const moling::RuleSetError& e) {
    std::fprintf(stderr, "line %ld: %s\n", e.line, e.what());
    FUZZ_CHECK(!"the written rules read back");
  }
  FUZZ_CHECK(Same(set, again));
  return 0;
}
