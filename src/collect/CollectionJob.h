#pragma once
// What a collection run is given (the job) and what it reports (its events).
// The window and the command line both build a job and take the events; the
// run itself knows neither. All texts are GBK byte strings.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "database/Database.h"
#include "collect/CollectionRules.h"
#include "runtime/RetryPolicy.h"

namespace moling {

class Publisher;
class RunProgress;

// The 接口 address and the category item as the window shows them, shared
// with a run: a change counts from the next post that has not gone out.
class PostTarget {
 public:
  PostTarget(std::string address, std::string categoryItem)
      : address_(std::move(address)), categoryItem_(std::move(categoryItem)) {}
  void Set(std::string address, std::string categoryItem) {
    std::lock_guard lock(m_);
    address_ = std::move(address);
    categoryItem_ = std::move(categoryItem);
  }
  std::string address() const {
    std::lock_guard lock(m_);
    return address_;
  }
  std::string categoryItem() const {
    std::lock_guard lock(m_);
    return categoryItem_;
  }

 private:
  mutable std::mutex m_;
  std::string address_, categoryItem_;
};

struct CollectionJob {
  // The document's rules, shared with whoever edits them: the run reads each
  // field when it needs it, so an amount changed mid-run counts from the next
  // check. The run writes SourceUrl while it crawls and puts it back at its end.
  std::shared_ptr<CollectionRules> rules = std::make_shared<CollectionRules>();
  // The 接口 address uploads are posted to, as it was at the start.
  std::string uploadAddress;
  // The category item "name--value" selected at the start (empty: none).
  // The form post sends its value; a WordPress post goes to its name.
  std::string categoryItem;
  // The keyword list "随机插入关键词" draws from while spinning.
  std::string keywords;
  // The working folder: articles are saved here and what killed runs left
  // here is cleaned up. Always given (the window's Workplace folder, the
  // command line's current folder); without one nothing is saved.
  std::filesystem::path folder;
  // The database the spin lookups and the history use.
  std::string dbPath = kDefaultDbPath;
  // Extra CA bundle to trust for https (tests); empty = the system's.
  std::string caFile;
  RetryPolicy retry;
  // Longest time one request may take in all.
  long requestTimeLimitMs = 5 * 60 * 1000;
  // Where the window keeps 接口 and the category as they are now; null:
  // uploadAddress and categoryItem above for the whole run.
  std::shared_ptr<const PostTarget> postTarget;
  // The 接口 address and the category item a post prepared now goes with.
  std::string UploadAddressNow() const { return postTarget ? postTarget->address() : uploadAddress; }
  std::string CategoryItemNow() const { return postTarget ? postTarget->categoryItem() : categoryItem; }
  // Where uploads go; null: the form post to uploadAddress (or the WordPress
  // site the rules name).
  std::shared_ptr<Publisher> publisher;
};

// The boxes of a run. Each one waits for the user: the run goes on (or ends)
// only once it is answered.
enum class RunBox {
  kNetwork,    // the retry rule gave up: "请查询网络是否畅通" with the cause; the run ends
  kSaveError,  // an article file could not be written; the run ends
  kNotice,     // anything else the run must say before it ends (word table, history, a refusal)
};

// What a run is doing, as its status line shows it (StageText).
enum class RunStage {
  kStarting = 0,        // before the publishing site is reached
  kReady = 1,           // the site reached; the first list page next
  kListPage = 2,        // a list page asked for
  kListFetched = 3,     // the list page read
  kLinksFound = 4,      // its article links found
  kNextArticle = 5,     // the next link's turn
  kArticleFetched = 6,  // the article page read
  kArticleListed = 7,   // its title listed (and the file saved); the upload next
  kArticleDone = 8,     // the article handled
  kEnded,               // "结束": the run reached one of its ends
  kStopped,             // "已停止": "停止采集" was pressed
};

// The status text of a stage (GBK): "正在工作中,请等待...." followed by the
// stage's digit (none while starting), "结束" or "已停止".
std::string StageText(RunStage stage);

// How a run ended.
enum class RunOutcome {
  kFinished,       // "结束" at the amount, the end of the list or past a crawl's last page
  kStopped,        // "停止采集"
  kAbandoned,      // the program closed or nobody listens any more
  kNotStarted,     // the word table, the history or the publishing site refused before the first request
  kNoLinks,        // the first list page holds no article links
  kListFailed,     // a list page could not be had (too large)
  kNetworkGaveUp,  // the retry rule gave up
  kPostRefused,    // the publishing site refused a post for good
  kSaveFailed,     // an article file could not be written
  kHistoryFailed,  // the history could not be written mid-run
  kBadNumber,      // "起始页" or "采集量" is not a number: the run stops where it is, silently
};

// What a run reports, in the order it happens, from the run's own thread.
// A window carries them to its controls on the UI thread; the command line
// prints them.
class CollectionEvents {
 public:
  virtual ~CollectionEvents() = default;
  // A line for the document: an article's title, or "异常1/2/3".
  virtual void Line(const std::string& line) = 0;
  // The stage the run reached, for the status line.
  virtual void Stage(RunStage stage) = 0;
  // The counts changed (they are read from progress; a window may just as
  // well read them on its own timer).
  virtual void Counts(const RunProgress&) {}
  // A box the user has to answer; returns once answered. The run waits
  // meanwhile: nothing new starts, what is in flight waits its turn.
  virtual void Box(RunBox kind, const std::string& title, const std::string& text) = 0;
  // The run is over: after its last line and stage, before its progress
  // reads as ended. Returns once everything reported is shown.
  virtual void Ended(RunOutcome outcome, const std::string& summary) {
    (void)outcome;
    (void)summary;
  }
  // False once nobody takes the events any more (the window closed): the run
  // stops at its next step and touches nothing more.
  virtual bool Listening() const { return true; }
};

}  // namespace moling
