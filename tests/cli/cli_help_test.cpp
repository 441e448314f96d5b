// The help pages of the commands against what the commands accept: every
// option of a command, and every key of a rule file for collect, is on both
// of its pages (English and Chinese), and every option a page names is one
// the command takes. Driven from the commands' own option tables and the
// rule files' own writer, so that a page cannot fall behind its command.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "collect/RuleSets.h"

namespace {

struct Command {
  const char* name;
  const cli::CommandOptions& (*options)();
};
constexpr Command kCommands[] = {
    {"spin", cli::SpinOptions},       {"format", cli::FormatOptions}, {"upload", cli::UploadOptions},
    {"collect", cli::CollectOptions}, {"extract", cli::ExtractOptions}, {"words", cli::WordsOptions},
    {"history", cli::HistoryOptions},
};

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// word on the page with no letter or digit (nor, for an option, a "-")
// right before or after it.
bool Names(std::string_view page, std::string_view word) {
  const bool option = word.front() == '-';
  auto joins = [&](char c) { return IsAsciiAlnum(c) || (option && c == '-'); };
  for (size_t at = page.find(word); at != std::string_view::npos; at = page.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !joins(page[at - 1])) && (end == page.size() || !joins(page[end]))) return true;
  }
  return false;
}

// The long options a page names: "--name" not glued to a word before it.
std::set<std::string> LongOptionsNamed(std::string_view page) {
  std::set<std::string> out;
  for (size_t at = page.find("--"); at != std::string_view::npos; at = page.find("--", at + 2)) {
    if (at > 0 && (IsAsciiAlnum(page[at - 1]) || page[at - 1] == '-')) continue;
    size_t end = at + 2;
    while (end < page.size() && (IsAsciiAlnum(page[end]) || page[end] == '-')) ++end;
    if (end > at + 2 && page[at + 2] >= 'a' && page[at + 2] <= 'z') out.insert(std::string(page.substr(at + 2, end - at - 2)));
  }
  return out;
}

// Every key a rule file may hold, as the rule files' writer writes them:
// a saved set has every key but one of CategoryItem and Category.
std::set<std::string> RuleFileKeys() {
  moling::RuleSet byName;
  byName.category = "x";
  std::set<std::string> keys;
  for (const moling::RuleSet& set : {moling::RuleSet(), byName}) {
    std::istringstream lines(moling::FormatRuleSet(set));
    for (std::string line; std::getline(lines, line);)
      if (const size_t eq = line.find(" = "); eq != std::string::npos) keys.insert(line.substr(0, eq));
  }
  return keys;
}

}  // namespace

TEST(CliHelp, EveryOptionOfACommandIsOnBothOfItsPages) {
  for (const Command& c : kCommands) {
    const cli::CommandOptions& command = c.options();
    for (const auto& [language, page] : {std::pair{"English", command.help}, std::pair{"Chinese", command.helpZh}}) {
      SCOPED_TRACE(std::string(c.name) + " --help, " + language);
      for (const auto& o : command.options) {
        EXPECT_TRUE(Names(page, "--" + o.name)) << "--" << o.name << " missing";
        if (o.shortName) {
          EXPECT_TRUE(Names(page, std::string("-") + o.shortName)) << "-" << o.shortName << " missing";
        }
      }
    }
  }
}

TEST(CliHelp, EveryOptionAPageNamesIsTakenByItsCommand) {
  for (const Command& c : kCommands) {
    const cli::CommandOptions& command = c.options();
    std::set<std::string> taken{"help"};
    for (const auto& o : command.options) taken.insert(o.name);
    for (const auto& [language, page] : {std::pair{"English", command.help}, std::pair{"Chinese", command.helpZh}}) {
      for (const std::string& named : LongOptionsNamed(page))
        EXPECT_TRUE(taken.count(named)) << c.name << " --help (" << language << ") names --" << named
                                        << ", which " << c.name << " does not take";
    }
  }
}

TEST(CliHelp, EveryRuleFileKeyIsOnBothCollectPages) {
  const std::set<std::string> keys = RuleFileKeys();
  ASSERT_GT(keys.size(), 30u);
  ASSERT_TRUE(keys.count("Category") && keys.count("CategoryItem"));
  const cli::CommandOptions& collect = cli::CollectOptions();
  for (const auto& [language, page] : {std::pair{"English", collect.help}, std::pair{"Chinese", collect.helpZh}}) {
    for (const std::string& key : keys) EXPECT_TRUE(Names(page, key)) << "collect --help (" << language << "): " << key;
  }
}
