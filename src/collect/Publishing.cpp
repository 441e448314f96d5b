/*
 * Turns rule texts into WordPress publishing. ConnectForRun logs in and finds the job's category
 * once, before the run's first article, then hands the connected client to a WordPressPublisher.
 * For each article, Prepare converts the title, body and category name to UTF-8, and Send posts
 * them.
 */
#include "collect/Publishing.h"

#include "collect/ArticleSteps.h"
#include "collect/CollectTexts.h"
#include "collect/CollectionRules.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

using R = CollectionRules;

// For "体育 --12" the text before "--" is "体育 ", which trims to "体育"; an item without "--" is
// returned whole, trimmed.
std::string CategoryName(std::string_view item) {
  const size_t dashes = item.find("--");
  return Trim(dashes == std::string_view::npos ? item : item.substr(0, dashes));
}

WordPressSite SiteOf(const CollectionRules& rules, const std::string& dbPath) {
  WordPressSite site;
  site.url = GbkToUtf8(Trim(rules.get(R::WordPressUrl)));
  site.user = GbkToUtf8(Trim(rules.get(R::WordPressUser)));
  // A status text that ParsePostStatus cannot read publishes.
  site.status = ParsePostStatus(rules.get(R::PostStatus)).value_or(PostStatus::kPublish);
  site.password = WordPressPassword(dbPath, site.url, site.user, &site.passwordRefused);
  return site;
}

namespace {

// A refusal that no retry mends (GBK); empty for the retry rule.
std::string RefusalOf(const WordPressClient& site) { return site.Retryable() ? std::string() : Utf8ToGbk(site.message()); }

}  // namespace

void WordPressPublisher::Prepare(const CollectionJob& job, std::string_view title, std::string_view body) {
  title_ = GbkToUtf8(title);
  html_ = GbkToUtf8(body);
  wanted_ = GbkToUtf8(CategoryName(job.CategoryItemNow()));
  // Cleared so that PostId and PostLink never report the previous article's post.
  post_ = {};
}

bool WordPressPublisher::Send(HttpClient&) {
  // A category missing on the site is a refusal: the box says which.
  if (wanted_ != category_) {
    // On failure category_ stays as it was, so the next Send looks the wanted name up again.
    if (!site_->FindCategory(wanted_)) return false;
    category_ = wanted_;
  }
  return site_->Post(title_, html_, post_);
}

std::string WordPressPublisher::Refusal() const { return RefusalOf(*site_); }

std::unique_ptr<Publisher> ConnectForRun(RunContext& run) {
  CollectionRules& rules = run.rules();
  if (!rules.get(R::UploadAfterCollect) || !rules.get(R::PublishToWordPress)) return nullptr;
  auto site = std::make_unique<WordPressClient>(run.http(), SiteOf(rules, run.job().dbPath));
  const std::string address = GbkToUtf8(rules.get(R::WordPressUrl));
  const std::string category = GbkToUtf8(CategoryName(run.job().categoryItem));
  const RunContext::Attempts attempts = run.Retry(
      [&] { return site->Connect() && site->FindCategory(category); }, collect_text::kUploadError, address,
      [&]() -> std::optional<RunOutcome> {
        const std::string refusal = RefusalOf(*site);
        // An empty refusal hands the failure back to the retry rule; a refusal ends the run before
        // any article, and the notice is shown only when run.Check() allows it.
        if (refusal.empty()) return std::nullopt;
        if (run.Check()) (void)run.Box(RunBox::kNotice, collect_text::kNoticeTitle, refusal);
        return RunOutcome::kNotStarted;
      });
  if (attempts != RunContext::Attempts::kAnswered) return nullptr;
  return std::make_unique<WordPressPublisher>(std::move(site), category);
}

}  // namespace moling
