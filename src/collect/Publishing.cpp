#include "collect/Publishing.h"

#include "collect/ArticleSteps.h"
#include "collect/CollectTexts.h"
#include "document/CollectionRules.h"
#include "document/DocumentPort.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

using R = CollectionRules;

std::string CategoryName(std::string_view item) {
  const size_t dashes = item.find("--");
  return Trim(dashes == std::string_view::npos ? item : item.substr(0, dashes));
}

WordPressSite SiteOf(const CollectionRules& rules, const std::string& dbPath) {
  WordPressSite site;
  site.url = GbkToUtf8(Trim(rules.get(R::WordPressUrl)));
  site.user = GbkToUtf8(Trim(rules.get(R::WordPressUser)));
  site.status = ParsePostStatus(rules.get(R::PostStatus)).value_or(PostStatus::kPublish);
  site.password = WordPressPassword(dbPath, site.url, site.user);
  return site;
}

namespace {

// A refusal that no retry mends: the box with the site's reason, then "结束".
bool Refused(RunContext& run, const WordPressClient& site) {
  if (site.Retryable()) return false;
  run.Check();
  run.doc().ShowMessage(collect_text::kNoticeTitle, Utf8ToGbk(site.message()));
  return true;
}

}  // namespace

std::unique_ptr<WordPressClient> ConnectForRun(RunContext& run, const std::string& dbPath) {
  CollectionRules& rules = run.doc().Rules();
  if (!rules.get(R::UploadAfterCollect) || !rules.get(R::PublishToWordPress)) return nullptr;
  auto site = std::make_unique<WordPressClient>(run.http(), SiteOf(rules, dbPath));
  const std::string address = GbkToUtf8(rules.get(R::WordPressUrl));
  const std::string category = GbkToUtf8(CategoryName(run.doc().SelectedCategoryItem()));
  run.Retry([&] { return site->Connect() && site->FindCategory(category); }, collect_text::kUploadError, address,
            [&] { return Refused(run, *site); });
  return site;
}

WordPressPost PostArticle(RunContext& run, WordPressClient& site, std::string_view title, std::string_view body) {
  const std::string title8 = GbkToUtf8(title);
  const std::string html = GbkToUtf8(body);
  WordPressPost post;
  run.Retry([&] { return site.Post(title8, html, post); }, collect_text::kUploadError, site.restRoot(),
            [&] { return Refused(run, site); });
  return post;
}

}  // namespace moling
