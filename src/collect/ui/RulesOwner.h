#pragma once
// The window whose collection rules the settings dialog edits, as the dialog
// sees it: the dialog sits below the document window and never names it.
#include <filesystem>
#include <string>

#include "collect/CollectionRules.h"
#include "collect/ui/KeptRules.h"

namespace moling {

class RulesOwner {
 public:
  virtual CollectionRules& Rules() = 0;
  // The set the rules were last loaded from or saved to.
  virtual KeptRules& Kept() = 0;
  // The 接口 address and the category name a rule set keeps (GBK).
  virtual std::string InterfaceAddress() const = 0;
  virtual std::string RulesCategoryName() const = 0;
  // A chosen rule set's 接口 address and category name take their places.
  virtual void ShowRuleSetFields(const std::string& address, const std::string& categoryName) = 0;
  // The rules' publishing target changed.
  virtual void ShowPublishTarget() = 0;
  // The database of the window and its jobs.
  virtual std::string DatabaseFile() const = 0;
  // The working folder the window was given: its rule sets are kept there.
  virtual std::filesystem::path WorkingFolder() const = 0;

 protected:
  ~RulesOwner() = default;
};

}  // namespace moling
