/*
 * Puts a rule set's effect into UTF-8 sentences for the rule test. RuleWarnings flags settings
 * that act otherwise than they look, RunPlan tells from the first list page's link count how far a
 * run goes, and PlanNotes joins the two. The category helpers compare the set's category name with
 * the "name--value" items that ReadCategoryItems reads from the database, to say when a category
 * is gone or would post an empty value.
 */
#include "collect/RulePlan.h"

#include <cmath>

#include "collect/NumberFields.h"
#include "collect/Publishing.h"
#include "database/Database.h"
#include "net/LinkResolution.h"
#include "net/Upload.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

using R = CollectionRules;

}  // namespace

std::vector<std::string> RuleWarnings(const RuleSet& set) {
  std::vector<std::string> out;
  const std::string& url = set.texts[R::SourceUrl];
  const bool crawl = set.flags[R::CrawlPages];
  if (!crawl && url.find("{i}") != std::string::npos)
    out.push_back("采集地址里有 {i}, 但没有勾选\"爬行(上一页.下一页)\": {i} 只在爬行时换成页码, "
                  "不爬行时会原样去取这个地址");
  int32_t start = 0;
  // Checked only when crawling, and only when 起始值 reads as a whole number.
  if (crawl && ParseWholeNumber(set.texts[R::PageStart], start) && start == 1)
    out.push_back("起始值 1 取的是第 0 页 (页码 1 总是换成 0); 想从第 2 页开始请填 2");
  double n = 0;
  if (!ParseNumber(set.texts[R::CollectCount], n))
    out.push_back("采集量不是数字: 采集不会取任何文章");
  return out;
}

std::string RunPlan(const RuleSet& set, size_t links) {
  double n = 0;
  if (!ParseNumber(set.texts[R::CollectCount], n)) return "按现在的设置, 采集量不是数字, 一篇也不取";
  // amount is the count when 采集量 is a whole number from 0 up to below 1e9; anything else, such as
  // "2.5" or "-3", gives -1 and skips the two amount cases below.
  const bool whole = n >= 0 && std::floor(n) == n && n < 1e9;
  const long amount = whole ? static_cast<long>(n) : -1;
  const bool crawl = set.flags[R::CrawlPages];
  const std::string count = std::to_string(links);
  if (amount == 0) return "按现在的设置, 采集量为 0: 取 1 个列表页, 不取文章";
  // Example: 采集量 20 with 35 links is met on the first page. With 10 links it is not; the run then
  // stops after that page with 爬行 off, or goes on with 爬行 on.
  if (amount > 0 && static_cast<long>(links) >= amount)
    return "按现在的设置, 一次采集取 1 个列表页, 最多 " + std::to_string(amount) + " 篇文章 (这一页有 " + count +
           " 个链接; 采集量是一个列表页上取的篇数, 取够就结束)";
  if (!crawl)
    return "按现在的设置, 一次采集取 1 个列表页, 最多 " + count + " 篇文章 (这一页只有 " + count +
           " 个链接, 不够采集量 " + GbkToUtf8(set.texts[R::CollectCount]) + ")";
  return "按现在的设置, 爬行会一页一页往下取, 每页约 " + count +
         " 篇, 直到某一页的链接够采集量, 或网站回答没有这一页 (404) 为止; 列表页数事先不知道";
}

std::string PlanNotes(const RuleSet& set, bool listFetched, size_t links) {
  std::string t;
  for (const auto& w : RuleWarnings(set)) t += "注意: " + w + "\n";
  if (listFetched) t += RunPlan(set, links) + "\n";
  return t;
}

std::string CategoryNameOf(const RuleSet& set) {
  if (!set.category.empty()) return set.category;
  const size_t dash = set.categoryItem.find("--");
  // Unlike CategoryName, an item without "--" names no category here, and the name is not trimmed.
  return dash == std::string::npos ? std::string() : set.categoryItem.substr(0, dash);
}

std::string MissingCategory(const RuleSet& set, const std::vector<std::string>& items) {
  const std::string name = CategoryNameOf(set);
  if (name.empty()) return {};
  for (const auto& item : items)
    if (item.compare(0, name.size() + 2, name + "--") == 0) return {};
  return name;
}

std::string MissingCategoryText(const std::string& gbkName) {
  return "规则里的文章分类\"" + GbkToUtf8(gbkName) + "\"在数据库里已不存在: 上传时分类为空, 请重新选择分类";
}

std::string SourceAddressProblem(const std::string& url) {
  std::string host;
  if (UsableHost(url, &host)) return {};
  return "采集地址不对: 主机\"" + GbkToUtf8(host) + "\"不是域名, localhost 或 IP 地址";
}

std::string EmptyCategoryText(const std::string& item) {
  if (item.empty()) return "没有选择文章分类: 上传时分类值为空, 请先选择分类";
  if (!CategoryValue(item).empty()) return {};
  return "分类\"" + GbkToUtf8(CategoryName(item)) + "\"的分类值为空: 请在 设置→新闻分类值及关键词 里填写";
}

std::string EmptyCategoryText(const RuleSet& set, const std::vector<std::string>& items) {
  // Only a form post sends the value; WordPress finds the category by name.
  if (!set.flags[R::UploadAfterCollect] || set.flags[R::PublishToWordPress]) return {};
  const std::string name = CategoryNameOf(set);
  if (name.empty()) return {};
  for (const auto& item : items)
    if (item.compare(0, name.size() + 2, name + "--") == 0) return EmptyCategoryText(item);
  return {};
}

bool ReadCategoryItems(const std::string& dbPath, std::vector<std::string>& items) {
  items.clear();
  try {
    DbConnection query(dbPath, /*readOnly=*/true);
    query.ReadCategoryValues(
        [&](int i, const std::string& value) { items.push_back(CategoryNameGbk(i) + "--" + value); });
    return true;
  } catch (const std::exception&) {
    // Items read before the failure are dropped, so a false result always leaves items empty.
    items.clear();
    return false;
  }
}

}  // namespace moling
