#include "collect/CollectionRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "collect/ArticleSteps.h"
#include "collect/AutoDetection.h"
#include "collect/CollectTexts.h"
#include "collect/FetchAhead.h"
#include "net/FailureCause.h"
#include "net/LinkResolution.h"
#include "collect/NumberFields.h"
#include "collect/RuleSets.h"
#include "collect/RunHistory.h"
#include "collect/Publishing.h"
#include "collect/UploadQueue.h"
#include "net/HttpClient.h"
#include "io/StaleTempFiles.h"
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

}  // namespace

GbkPage ReadFetchedPage(PageEncodingMode mode, std::string_view contentType, std::string page) {
  if (mode == PageEncodingMode::kAuto) return ReadPage(mode, contentType, page);
  GbkPage out;
  out.charset.source = CharsetSource::kRuleSet;
  if (mode == PageEncodingMode::kGbk) {
    out.charset.name = "GBK";
    out.text = std::move(page);
    return out;
  }
  // The conversion the UTF-8 box always had; every new '?' is a character
  // it could not map (a GBK trail byte is never '?').
  out.charset.name = "UTF-8";
  const auto marks = [](std::string_view s) { return static_cast<long>(std::count(s.begin(), s.end(), '?')); };
  const long before = marks(page);
  out.text = Utf8ToGbk(page);
  out.unmapped = marks(out.text) - before;
  return out;
}

std::string CutListRegion(std::string_view page, std::string_view titleStart,
                          std::string_view titleEnd) {
  const long s = TextPos(page, titleStart);
  const long e = TextPos(page, titleEnd);
  return TextCopy(page, s, e - s);
}

namespace {

// "采集间隔" above 0: the user asked for politeness, one request at a time.
bool PausesBetweenArticles(const CollectionRules& rules) {
  double seconds;
  return ParseNumber(rules.get(R::ArticleInterval), seconds) && seconds > 0;
}

}  // namespace

long ConnectionsOf(const CollectionRules& rules) {
  if (PausesBetweenArticles(rules)) return 1;
  int32_t n;
  if (!ParseWholeNumber(rules.get(R::Connections), n)) return kDefaultConnections;
  return std::clamp<long>(n, 1, kMaxConnections);
}

size_t PageLimitOf(const CollectionRules& rules) {
  int32_t mb;
  if (!ParseWholeNumber(rules.get(R::MaxPageMB), mb) || mb < 1 || mb > kMaxPageMBLimit) mb = kDefaultMaxPageMB;
  return static_cast<size_t>(mb) << 20;
}

long UploadConnectionsOf(const CollectionRules& rules) {
  if (PausesBetweenArticles(rules)) return 1;
  int32_t n;
  if (!ParseWholeNumber(rules.get(R::UploadConnections), n)) return 1;
  return std::clamp<long>(n, 1, kMaxConnections);
}

namespace {

class Run {
 public:
  Run(const CollectionJob& job, CollectionEvents& events, HttpClient& http, WordLookup& lookup,
      const std::atomic<bool>* stopping, RunProgress& progress, RunHistory& history, FetchAhead& ahead,
      UploadQueue* uploads)
      : rules_(*job.rules), http_(http), progress_(progress),
        ctx_(job, events, http, lookup, stopping, &progress), history_(history), ahead_(ahead) {
    ctx_.SetHistory(&history);
    ctx_.SetPublisher(job.publisher.get());
    ctx_.SetUploads(uploads);
  }

  // The crawl address with its "{i}", put back when the run ends however it
  // ends, so that the next start finds its template again.
  struct TemplateGuard {
    CollectionRules& rules;
    std::string url;
    bool crawl;
    ~TemplateGuard() {
      if (crawl) rules.set(R::SourceUrl, url);
    }
  };

  // The whole run; how it ended.
  RunOutcome Execute() {
    Walk();
    // Whatever the posts in flight still hold back is shown as the run ends.
    ctx_.CloseUploads();
    return ctx_.outcome().value_or(RunOutcome::kFinished);
  }

 private:
  // Returns once the run is to end.
  void Walk() {
    if (!Stage(RunStage::kStarting)) return;
    // Before the first request: a site that refuses posts ends the run here.
    const std::unique_ptr<Publisher> wordpress = ConnectForRun(ctx_);
    if (ctx_.Ending()) return;
    if (wordpress) ctx_.SetPublisher(wordpress.get());
    if (!Stage(RunStage::kReady)) return;
    std::string prefix, suffix;
    const bool crawl = rules_.get(R::CrawlPages);
    TemplateGuard keep{rules_, rules_.get(R::SourceUrl), crawl};
    if (crawl) {
      const std::string url = rules_.get(R::SourceUrl);
      const long t = TextPos(url, kPageTag);
      prefix = TextCopy(url, 1, t - 1);
      suffix = TextCopy(url, t + 3, static_cast<long>(url.size()));
    }
    int32_t page;
    if (!ParseWholeNumber(rules_.get(R::PageStart), page)) {
      ctx_.Leave(RunOutcome::kBadNumber);
      return;
    }
    crawlNext_ = [&]() -> std::string {
      if (!rules_.get(R::CrawlPages)) return {};
      std::string next = prefix + std::to_string(page == 1 ? 0 : page) + suffix;
      return fetched_.count(next) ? std::string() : next;
    };

    for (bool first = true;; first = false) {
      if (!Stage(RunStage::kListPage)) return;
      const bool crawlPage = rules_.get(R::CrawlPages);
      if (crawlPage) {
        if (page == 1) page = 0;
        if (!ctx_.Check()) return;
        progress_.pageNumber = page;
        rules_.set(R::SourceUrl, prefix + std::to_string(page) + suffix);
        // Wraps like the 32-bit counter it is.
        const uint32_t u = static_cast<uint32_t>(page);
        page = static_cast<int32_t>(rules_.get(R::PageCountUp) ? u + 1 : u - 1);
      }
      const std::string listUrl = rules_.get(R::SourceUrl);
      // The same list page again would only repeat its articles.
      if (!fetched_.insert(listUrl).second) {
        ctx_.End(RunOutcome::kFinished);
        return;
      }
      if (!crawlPage) ++progress_.pageNumber;
      std::string list;
      HttpClient* answered = &http_;
      // The next list page may be on its way already.
      HttpClient* early = ahead_.TakeListPage(listUrl);
      // Past the last page of a crawl the site answers 404 or 410: the end.
      const auto pastLastPage = [&] {
        const long st = answered->status();
        return crawlPage && !first && (st == 404 || st == 410);
      };
      // A page over the size mark will not shrink: no retry, and without
      // its list the run cannot go on.
      const RunContext::Attempts attempts = ctx_.Retry(
          [&] { return Attempt(early, answered, listUrl, list); }, collect_text::kListError, listUrl,
          [&]() -> std::optional<RunOutcome> {
            if (pastLastPage()) return RunOutcome::kFinished;
            return std::nullopt;
          },
          &answered, [&] { return answered->tooLarge(); });
      if (attempts == RunContext::Attempts::kRunEnds) return;
      if (attempts == RunContext::Attempts::kFailedAlone) {
        if (ctx_.Box(RunBox::kNotice, collect_text::kNoticeTitle, FailureCause(*answered, listUrl)))
          ctx_.End(RunOutcome::kListFailed);
        return;
      }
      ++progress_.pages;
      progress_.SetPageReached(listUrl);
      progress_.Log(Utf8ToGbk("列表页 ") + listUrl);
      if (!Stage(RunStage::kListFetched)) return;
      const bool listWasUtf8 = Read(list, answered->contentType()).name == "UTF-8";
      if (UsesAutoList(rules_)) {
        const std::vector<DetectedLink> links = DetectedLinks(list, listUrl);
        list.clear();
        if (!Stage(RunStage::kLinksFound) || !DetectedLinkLoop(listUrl, links, listWasUtf8, first)) return;
        continue;
      }
      // A marker given but not in the page: the rules do not fit the page,
      // and no part of it is taken for the list.
      const std::string titleStart = rules_.get(R::TitleStart);
      const std::string region = titleStart.empty() || TextPos(list, titleStart) != 0
                                     ? CutListRegion(list, titleStart, rules_.get(R::TitleEnd))
                                     : std::string();
      list.clear();
      if (!Stage(RunStage::kLinksFound) || !DetectedLinkLoop(listUrl, AnchorLinks(region), listWasUtf8, first))
        return;
    }
  }

  bool Stage(RunStage stage) { return ctx_.ShowStage(stage); }

  // The anchors of the region in order, as the link loop takes them: from
  // the first "<a" through the first "</a>", then on after that "</a>".
  static std::vector<DetectedLink> AnchorLinks(std::string_view region) {
    std::vector<DetectedLink> links;
    for (long pe; (pe = TextPos(region, kAnchorClose)) != 0; region.remove_prefix(static_cast<size_t>(pe) + 3)) {
      const long pa = TextPos(region, kAnchorOpen);
      AnchorLink a = ReadAnchor(TextCopy(region, pa, pe - pa + 4));
      DetectedLink link;
      link.href = std::move(a.link);
      link.title = std::move(a.title);
      links.push_back(std::move(link));
    }
    return links;
  }

  // One attempt of the retry rule: the page fetched ahead answers the first,
  // the run's own client every later one. answered is the client used.
  bool Attempt(HttpClient*& early, HttpClient*& answered, const std::string& url, std::string& page) {
    if (early) {
      answered = std::exchange(early, nullptr);
      return ahead_.Finish(*answered, page);
    }
    answered = &http_;
    return http_.Get(url, page);
  }

  // False when the amount ends the run here.
  bool EndCheck(int32_t counter) {
    const std::string amount = rules_.get(R::CollectCount);
    if (amount.empty()) return ctx_.End(RunOutcome::kFinished);
    double n;
    if (!ParseNumber(amount, n)) {
      // Stops where it is, without "结束".
      if (ctx_.SettleUploads()) ctx_.Leave(RunOutcome::kBadNumber);
      return false;
    }
    if (static_cast<double>(counter) == n) return ctx_.End(RunOutcome::kFinished);
    return true;
  }

  // The page in GBK as the rule set reads it, each page on its own.
  PageCharset Read(std::string& page, std::string_view contentType) {
    GbkPage read = ReadFetchedPage(EncodingOf(rules_), contentType, std::move(page));
    progress_.replaced += read.unmapped + read.invalid;
    page = std::move(read.text);
    return read.charset;
  }

  // How many articles this list page gives: the links, or fewer when the
  // amount ends the run first. The count of a run's last page is its rest.
  void ExpectOnPage(size_t links) {
    double n;
    const bool amount = ParseNumber(rules_.get(R::CollectCount), n) && n >= 0;
    const bool endsHere = amount && static_cast<double>(links) >= n;
    progress_.pageArticles = static_cast<long>(endsHere ? n : static_cast<double>(links));
    progress_.pageDone = 0;
    // Without a crawl, or when the amount ends the run here, the page is the rest.
    progress_.lastPage = endsHere || !rules_.get(R::CrawlPages);
  }

  // One article per link (an anchor, or a detected item however many links
  // it holds). Pages are fetched ahead of their turn; everything a user
  // sees of an article happens here, in list order. False when the run is
  // to end.
  bool DetectedLinkLoop(const std::string& listUrl, const std::vector<DetectedLink>& links, bool listWasUtf8,
                        bool firstPage) {
    std::vector<std::string> urls;
    urls.reserve(links.size());
    for (const DetectedLink& l : links) urls.push_back(ResolveLink(listUrl, l.href, listWasUtf8));
    ahead_.NewList(urls);
    ExpectOnPage(links.size());
    for (int32_t counter = 0;; ++counter) {
      if (!EndCheck(counter)) return false;
      if (links.empty()) return NoLinks(listUrl, firstPage);
      if (static_cast<size_t>(counter) >= links.size()) return true;
      if (!Stage(RunStage::kNextArticle)) return false;
      AskAhead(counter);
      if (!Article(static_cast<size_t>(counter), urls[static_cast<size_t>(counter)],
                   links[static_cast<size_t>(counter)].title))
        return false;
    }
  }

  // Starts the pages of the articles due after this one, up to what the
  // list page's amount allows; once every article of the list is asked
  // for, the next list page of a crawl.
  void AskAhead(int32_t counter) {
    if (!ahead_.Enabled()) return;
    double n = 0;
    const std::string amount = rules_.get(R::CollectCount);
    const bool counted = !amount.empty() && ParseNumber(amount, n);
    const double links = static_cast<double>(ahead_.size());
    // A fraction is never reached: every link of the page is due, and the
    // next list page after them.
    const bool fraction = counted && n != std::floor(n);
    size_t limit = 0;
    if (counted && n > counter) limit = fraction || n >= links ? ahead_.size() : static_cast<size_t>(n);
    ahead_.AskUpTo(static_cast<size_t>(counter), limit,
                   [this](const std::string& url) {
                     const ArticleDecision d = history_.Decide(url);
                     return d != ArticleDecision::kSkip && d != ArticleDecision::kUnconfirmed;
                   });
    // The run goes on to the next list page only when this one holds fewer
    // links than the amount.
    if (counted && (fraction || n > links) && ahead_.AllAsked() && crawlNext_) {
      const std::string next = crawlNext_();
      if (!next.empty()) ahead_.AskListPage(next);
    }
  }

  // A list page without article links (its markers are not in it, or
  // detection finds no list). On the run's first page the rules do not fit
  // the site: said with the address, and the run ends. Later in a crawl it
  // is the page after the last one. Always false.
  bool NoLinks(const std::string& listUrl, bool firstPage) {
    progress_.Log(std::string(collect_text::kNoLinks) + ": " + listUrl);
    if (!firstPage) return ctx_.End(RunOutcome::kFinished);
    if (ctx_.Box(RunBox::kNotice, collect_text::kNoticeTitle,
                 std::string(collect_text::kNoLinks) + "\n" + Utf8ToGbk("地址: ") + listUrl))
      ctx_.End(RunOutcome::kNoLinks);
    return false;
  }

  // False when the run is to end.
  bool Article(size_t index, const std::string& url, std::string title) {
    // A known article is passed over without a request; it still counts
    // towards the list page's amount, so a run walks the same links.
    const ArticleDecision decision = history_.Decide(url);
    if (decision == ArticleDecision::kSkip || decision == ArticleDecision::kUnconfirmed) {
      ctx_.Count(decision == ArticleDecision::kSkip ? progress_.skipped : progress_.unconfirmed);
      ctx_.Count(progress_.pageDone);
      return true;
    }
    if (articles_++ > 0 && !PauseBetweenArticles()) return false;
    std::string article;
    HttpClient* early = ahead_.Take(index, url);
    HttpClient* answered = &http_;
    // An address that cannot work, or a page the site says is gone, fails
    // this article alone, at once; only the network's failures are retried.
    const RunContext::Attempts attempts =
        ctx_.Retry([&] { return Attempt(early, answered, url, article); }, collect_text::kArticleError, url, {},
                   &answered, [&] { return FailsForGood(*answered, url); });
    if (attempts == RunContext::Attempts::kRunEnds) return false;
    if (attempts == RunContext::Attempts::kFailedAlone) {
      ctx_.Count(progress_.pageDone);
      progress_.Log(Utf8ToGbk("文章失败 ") + url);
      return Stage(RunStage::kArticleDone);
    }
    if (!Stage(RunStage::kArticleFetched)) return false;
    Read(article, answered->contentType());
    if (!ArticleSteps(ctx_, article, std::move(title), url)) return false;
    ctx_.Count(progress_.pageDone);
    progress_.Log(Utf8ToGbk("文章 ") + url);
    return Stage(RunStage::kArticleDone);
  }

  // "采集间隔": seconds between article requests; not a number is none.
  bool PauseBetweenArticles() {
    double seconds;
    if (!ParseNumber(rules_.get(R::ArticleInterval), seconds) || !(seconds > 0)) return true;
    return ctx_.Pause(std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 3600.0) * 1000)));
  }

  long articles_ = 0;
  CollectionRules& rules_;
  HttpClient& http_;
  RunProgress& progress_;
  RunContext ctx_;
  RunHistory& history_;
  FetchAhead& ahead_;
  // The address of the next list page of a crawl, as the page loop will build it.
  std::function<std::string()> crawlNext_;
  std::set<std::string> fetched_;
};

}  // namespace

void CollectionRun::Execute() {
  if (!Events) return;
  if (!Progress) {
    Progress = std::make_shared<RunProgress>();
    Progress->TryBegin();
  }
  CollectionEvents& events = *Events;
  // What killed runs left: article files written aside here, the word
  // table's cache beside the database.
  if (!Job.folder.empty()) RemoveStaleTempFiles(Job.folder);
  RemoveStaleTempFiles(std::filesystem::path(Job.dbPath).parent_path());
  const size_t maxPage = PageLimitOf(*Job.rules);
  const auto settle = [this, maxPage](HttpClient& c) {
    c.SetMaxBody(maxPage);
    c.SetCancelFlag(Stopping);
    c.SetStopFlag(&Progress->StopFlag());
    c.SetTotalTimeLimit(Job.requestTimeLimitMs);
    if (!Job.caFile.empty()) c.SetCaFile(Job.caFile);
  };
  RunOutcome outcome = RunOutcome::kNotStarted;
  // The whole run but its end; returns how it ended.
  [&] {
    HttpClient http;
    settle(http);
    DbConnection query(Job.dbPath, /*readOnly=*/true);
    FastLookup lookup(query);
    const std::atomic<bool>* stopping = Stopping;
    RunProgress* progress = Progress.get();
    lookup.SetCancelCheck([&events, stopping, progress] {
      return (stopping && *stopping) || !events.Listening() || progress->StopRequested();
    });
    const CollectionRules& rules = *Job.rules;
    // A table that cannot be read would collect every text unspun: say so
    // before the first request and do not start.
    if (rules.get(CollectionRules::SpinAfterCollect) && lookup.Load() == WordTable::Status::Failed) {
      events.Box(RunBox::kNotice, collect_text::kNoticeTitle, Utf8ToGbk(lookup.error()));
      return;  // the run's end is still reported
    }
    RunHistory history(Job.dbPath, rules.get(CollectionRules::SkipSeen),
                       rules.get(CollectionRules::UploadAfterCollect));
    if (!history.Open()) {
      events.Box(RunBox::kNotice, collect_text::kNoticeTitle,
                 std::string(collect_text::kHistoryFailed) + "\n" + history.error());
      return;
    }
    // Every request of the run goes through one driver: while the run waits
    // for one answer (a list page, an upload) the pages fetched ahead come on.
    const long connections = ConnectionsOf(rules);
    // Several posts at once only for the form post: a WordPress site gets
    // its posts one at a time, as does a publisher the job brings.
    const long uploadConnections =
        rules.get(CollectionRules::UploadAfterCollect) && !rules.get(CollectionRules::PublishToWordPress) &&
                !Job.publisher
            ? UploadConnectionsOf(rules)
            : 1;
    HttpDriver driver(connections, uploadConnections > 1 ? uploadConnections : 0);
    http.SetDriver(&driver);
    http.SetHttp11Posts(true);
    FetchAhead ahead(&driver, PausesBetweenArticles(rules) ? 0 : static_cast<size_t>(connections), settle);
    struct Detach {
      HttpClient& http;
      ~Detach() { http.SetDriver(nullptr); }
    } detach{http};
    std::unique_ptr<UploadQueue> uploads;
    if (uploadConnections > 1)
      uploads = std::make_unique<UploadQueue>(driver, static_cast<size_t>(uploadConnections), settle, &history,
                                              Progress.get());
    outcome = Run(Job, events, http, lookup, stopping, *Progress, history, ahead, uploads.get()).Execute();
  }();
  // Another program may collect here as soon as this run reads as ended.
  FolderHold.reset();
  const std::string summary = SummaryLine(*Progress);
  Progress->Log(Utf8ToGbk("结束: ") + summary);
  // What the events showed of the run is all there before it reads as ended.
  events.Ended(outcome, summary);
  Progress->Finish(summary);
}

StartResult CheckStart(const CollectionRules& rules, const std::string& interfaceAddress) {
  const std::string url = rules.get(R::SourceUrl);
  if (url.empty() || url == "http://" || url == "https://" ||
      (rules.get(R::CrawlPages) && TextPos(url, kPageTag) == 0))
    return StartResult::RulesMissing;
  if (!UsableHost(url)) return StartResult::AddressBad;
  if (rules.get(R::UploadAfterCollect) &&
      !HasSchemeAndHost(rules.get(R::PublishToWordPress) ? Trim(rules.get(R::WordPressUrl)) : interfaceAddress))
    return StartResult::InterfaceMissing;
  return StartResult::Started;
}

StartResult StartCollection(std::shared_ptr<CollectionRun> run) {
  if (run->Progress && run->Progress->Running()) return StartResult::AlreadyRunning;
  const StartResult check = CheckStart(*run->Job.rules, run->Job.uploadAddress);
  if (check != StartResult::Started) return check;
  if (!run->Progress) run->Progress = std::make_shared<RunProgress>();
  if (run->Progress->Running()) return StartResult::AlreadyRunning;
  std::string busy, error;
  run->FolderHold = HoldFolderForRun(RunFolderOf(run->Job.dbPath), busy, error);
  if (!run->FolderHold) {
    run->FolderTaken = busy.empty() ? "采集文件夹无法加锁: " + error
                                    : "此文件夹中已有另一个采集在运行 (" + busy + "), 本次采集未开始";
    return StartResult::FolderTaken;
  }
  if (!run->Progress->TryBegin()) {
    run->FolderHold.reset();
    return StartResult::AlreadyRunning;
  }
  Workers::Instance().Start([run] { run->Execute(); });
  return StartResult::Started;
}

}  // namespace moling
