#pragma once
// What a run with a rule set will do, said in plain words for the rule test
// and the start of a run: settings that do not do what they seem to, how
// many list pages and articles a run fetches, and the category it names.
#include <cstddef>
#include <string>
#include <vector>

#include "collect/RuleSets.h"

namespace moling {

// Settings that work otherwise than they look (UTF-8 lines, empty when
// none): "{i}" in the address without 爬行; 起始值 1 (fetches page 0); an
// 采集量 that is not a number.
std::vector<std::string> RuleWarnings(const RuleSet& set);

// "按现在的设置, 一次采集取 ... 个列表页, 最多 ... 篇文章" and why (UTF-8),
// for a first list page that holds links article links.
std::string RunPlan(const RuleSet& set, size_t links);

// The rule test's closing lines: each warning, then, once the list page was
// fetched, the run plan (UTF-8, each line ending in "\n").
std::string PlanNotes(const RuleSet& set, bool listFetched, size_t links);

// The category name a set names (GBK): Category, else the name part of
// CategoryItem; empty when none.
std::string CategoryNameOf(const RuleSet& set);
// The category names of a set that the database does not offer (GBK), for
// "the category no longer exists" in words: empty when it does or none is
// named. items are the "name--value" items read from the database.
std::string MissingCategory(const RuleSet& set, const std::vector<std::string>& items);
std::string MissingCategoryText(const std::string& gbkName);  // UTF-8
// Why the list page's address (GBK) cannot be fetched, in words (UTF-8):
// its host is none a request can reach. Empty when it can be.
std::string SourceAddressProblem(const std::string& url);

// What a form post would send as its category when that is nothing: no
// category chosen, or one whose value is empty in the database (UTF-8;
// empty when the post carries a value). item is "name--value" (GBK).
std::string EmptyCategoryText(const std::string& item);
// The same for a rule set that posts forms after collecting: its category
// as the database items give it (nothing to say when it names none or the
// database lacks it: that is MissingCategory's).
std::string EmptyCategoryText(const RuleSet& set, const std::vector<std::string>& items);
// The category items "name--value" (GBK) as a new document window reads
// them; false when the database cannot be read.
bool ReadCategoryItems(const std::string& dbPath, std::vector<std::string>& items);

}  // namespace moling
