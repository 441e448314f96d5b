#pragma once
// Rule sets: a document's collection rules with its 接口 address and chosen
// category item, kept as "rules/<name>.ini" in the working folder. The file
// is the INI that "moling-cli collect" reads: UTF-8, one "Key = value" a
// line, ";" or "#" comments and [section] lines skipped, values in double
// quotes keeping their blanks and understanding \" \\ \n \r \t.
#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "collect/CollectionRules.h"
#include "text/PageEncoding.h"

namespace moling {

// A rule set's values; texts in GBK as the rules hold them.
struct RuleSet {
  std::array<std::string, CollectionRules::kTextCount> texts;
  std::array<bool, CollectionRules::kFlagCount> flags{};
  std::string interfaceAddress;  // the window's 接口
  std::string categoryItem;      // "name--value", or empty
  std::string category;          // a category name only (hand-written files)

  RuleSet();  // the values of a new document window
  static RuleSet From(const CollectionRules& rules);
  void ApplyTo(CollectionRules& rules) const;
};

// A file that cannot be read or parsed; line is 0 when no line is to blame.
struct RuleSetError : std::runtime_error {
  RuleSetError(long line, const std::string& message)
      : std::runtime_error(message), line(line) {}
  long line;
};

// Parses the INI text (UTF-8). Throws RuleSetError naming the line.
RuleSet ParseRuleSet(std::string_view utf8);
// The INI text of a rule set (UTF-8): every key, so a saved set is complete.
std::string FormatRuleSet(const RuleSet& set);

// How the pages are read: auto when AutoEncoding is on, else utf8 or gbk
// as SourceIsUtf8 says.
PageEncodingMode EncodingOf(const CollectionRules& rules);
PageEncodingMode EncodingOf(const RuleSet& set);

// The rule sets of a working folder, kept in its "rules" folder.
class RuleSetStore {
 public:
  explicit RuleSetStore(std::filesystem::path workFolder);

  // True when name (UTF-8) can be a file name here: not empty, at most 200
  // bytes, none of / \ : * ? " < > | or control characters, not starting
  // with "." or ending with "." or a blank.
  static bool ValidName(const std::string& name);

  std::filesystem::path Folder() const { return folder_; }
  std::filesystem::path PathOf(const std::string& name) const;
  // Names of the saved sets (UTF-8), sorted.
  std::vector<std::string> List() const;
  bool Exists(const std::string& name) const;
  // Throws RuleSetError (line 0 when the file cannot be read).
  RuleSet Load(const std::string& name) const;
  // False when the name is not valid or the file could not be written.
  bool Save(const std::string& name, const RuleSet& set) const;
  bool Remove(const std::string& name) const;

  // The set used last (empty when none or when it is gone).
  std::string LastUsed() const;
  void SetLastUsed(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace moling
