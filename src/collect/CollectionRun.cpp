#include "collect/CollectionRun.h"

#include <set>

#include "collect/ArticleSteps.h"
#include "collect/CollectTexts.h"
#include "collect/LinkResolution.h"
#include "collect/NumberFields.h"
#include "document/HttpClient.h"
#include "spin/SpinText.h"
#include "spin/WordTable.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

namespace {

using R = CollectionRules;

constexpr std::string_view kPageTag = "{i}";
constexpr std::string_view kAnchorOpen = "<a";
constexpr std::string_view kAnchorClose = "</a>";
constexpr std::string_view kHrefOpen = "href=\"";
constexpr std::string_view kTagClose = "\">";

}  // namespace

std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd) {
  const long s = TextPos(page, titleStart);
  const long e = TextPos(page, titleEnd);
  return TextCopy(page, s, e - s);
}

namespace {

class Run {
 public:
  Run(DocumentPort& doc, HttpClient& http, WordLookup& lookup, const std::atomic<bool>* stopping)
      : doc_(doc), rules_(doc.Rules()), http_(http), ctx_(doc, http, lookup, stopping) {}

  void Execute() {
    ctx_.ShowStage(0);
    ctx_.ShowStage(1);
    std::string prefix, suffix;
    if (rules_.get(R::CrawlPages)) {
      const std::string url = rules_.get(R::SourceUrl);
      const long t = TextPos(url, kPageTag);
      prefix = TextCopy(url, 1, t - 1);
      suffix = TextCopy(url, t + 3, static_cast<long>(url.size()));
    }
    int32_t page;
    if (!ParseWholeNumber(rules_.get(R::PageStart), page)) return;

    for (;;) {
      ctx_.ShowStage(2);
      if (rules_.get(R::CrawlPages)) {
        if (page == 1) page = 0;
        ctx_.Check();
        rules_.set(R::SourceUrl, prefix + std::to_string(page) + suffix);
        // Wraps like the 32-bit counter it is.
        const uint32_t u = static_cast<uint32_t>(page);
        page = static_cast<int32_t>(rules_.get(R::PageCountUp) ? u + 1 : u - 1);
      }
      const std::string listUrl = rules_.get(R::SourceUrl);
      // The same list page again would only repeat its articles.
      if (!fetched_.insert(listUrl).second) ctx_.End();
      std::string list;
      ctx_.Retry([&] { return http_.Get(listUrl, list); }, collect_text::kListError);
      ctx_.ShowStage(3);
      if (rules_.get(R::SourceIsUtf8)) list = Utf8ToGbk(list);
      const std::string region =
          CutListRegion(list, rules_.get(R::TitleStart), rules_.get(R::TitleEnd));
      list.clear();
      ctx_.ShowStage(4);
      LinkLoop(listUrl, region);
    }
  }

 private:
  void EndCheck(int32_t counter) {
    const std::string amount = rules_.get(R::CollectCount);
    if (amount.empty()) ctx_.End();
    double n;
    if (!ParseNumber(amount, n)) throw RunEnded{};
    if (static_cast<double>(counter) == n) ctx_.End();
  }

  void LinkLoop(const std::string& listUrl, std::string_view region) {
    std::string article;
    for (int32_t counter = 0;; ++counter) {
      EndCheck(counter);
      const long pe = TextPos(region, kAnchorClose);
      if (pe == 0) return;
      ctx_.ShowStage(5);
      const long pa = TextPos(region, kAnchorOpen);
      const std::string anchor = TextCopy(region, pa, pe - pa + 4);
      const long ph = TextPos(anchor, kHrefOpen);
      const long pq = TextPos(anchor, kTagClose);
      const long alen = static_cast<long>(anchor.size());
      const std::string link = TextCopy(anchor, ph + 6, pq - ph - 6);
      std::string title = TextCopy(anchor, pq + 2, alen - pq - 5);

      const std::string url = ResolveLink(listUrl, link, rules_.get(R::SourceIsUtf8));
      ctx_.Retry([&] { return http_.Get(url, article); }, collect_text::kArticleError);
      ctx_.ShowStage(6);
      if (rules_.get(R::SourceIsUtf8)) article = Utf8ToGbk(article);
      ArticleSteps(ctx_, article, std::move(title));
      ctx_.ShowStage(8);
      region.remove_prefix(static_cast<size_t>(pe) + 3);
    }
  }

  DocumentPort& doc_;
  CollectionRules& rules_;
  HttpClient& http_;
  RunContext ctx_;
  std::set<std::string> fetched_;
};

}  // namespace

void CollectionRun::Execute() {
  if (!OwnerDocument) return;
  try {
    HttpClient http;
    http.SetCancelFlag(Stopping);
    if (!CaFile.empty()) http.SetCaFile(CaFile);
    Query query(DbPath, /*readOnly=*/true);
    FastLookup lookup(query);
    DocumentPort& doc = *OwnerDocument;
    const std::atomic<bool>* stopping = Stopping;
    lookup.SetCancelCheck([&doc, stopping] { return (stopping && *stopping) || !doc.Alive(); });
    // A table that cannot be read would collect every text unspun: say so
    // before the first request and do not start.
    if (doc.Rules().get(CollectionRules::SpinAfterCollect) &&
        lookup.Load() == WordTable::Status::Failed) {
      doc.ShowMessage(collect_text::kNoticeTitle, Utf8ToGbk(lookup.error()));
      return;
    }
    Run(doc, http, lookup, stopping).Execute();
  } catch (const RunEnded&) {
  } catch (const WindowGone&) {
  } catch (const SpinCancelled&) {
  }
}

StartResult StartCollection(std::shared_ptr<DocumentPort> doc, std::string dbPath) {
  CollectionRules& rules = doc->Rules();
  const std::string url = rules.get(R::SourceUrl);
  if (url.empty() || url == "http://" || url == "https://" ||
      (rules.get(R::CrawlPages) && TextPos(url, kPageTag) == 0))
    return StartResult::RulesMissing;
  auto run = std::make_shared<CollectionRun>();
  run->OwnerDocument = std::move(doc);
  run->DbPath = std::move(dbPath);
  Workers::Instance().Start([run] { run->Execute(); });
  return StartResult::Started;
}

}  // namespace moling
