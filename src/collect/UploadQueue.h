#pragma once
// Form posts of a run several at a time ("上传连接数" above 1), for receivers
// that do not care in which order posts arrive. The posts go out as their
// articles are committed and are settled in list order: what a user sees of
// a post (its "异常3" lines, the retry box, the counts) and every line and
// status text the run reports after a post went out are held until that
// post is settled, so the run reports exactly what it would with one post
// at a time. A post counts as uploaded only once the receiver answered it.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/CollectionJob.h"

namespace moling {

class HttpClient;
class HttpDriver;
class RunContext;
class RunHistory;
class RunProgress;

class UploadQueue {
 public:
  // inFlight posts at most; setup gives each client the settings of the
  // run's own client.
  UploadQueue(HttpDriver& driver, size_t inFlight, const std::function<void(HttpClient&)>& setup,
              RunHistory* history, RunProgress* progress);
  // Posts still under way are cut short and settled (see Close), nothing shown.
  ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Sends the post of an article (its history address url, may be empty):
  // "posting" is recorded first. Settles the oldest posts first while all
  // are in flight, and any oldest ones already answered. False when the run
  // is to end.
  bool Add(RunContext& run, const std::string& address, std::string form, const std::string& url);

  // A line or stage the run reports: held behind the posts in flight
  // (true), or to be shown now (false).
  bool HoldLine(const std::string& line) { return Hold({Held::kLine, line}); }
  bool HoldStage(RunStage stage) { return Hold({Held::kStage, {}, stage}); }
  // One more of a progress count, likewise (applied even when nobody listens).
  bool HoldCount(std::atomic<long>& count);

  // Settles every post in list order, each under the retry rule. Nothing
  // while a post is being settled (its own box and end come from there).
  // False when the run is to end.
  bool Drain(RunContext& run);
  // The run ends: posts under way are cut short. A post the receiver has
  // answered counts as uploaded; one that surely never arrived is tried
  // again by a later run; any other stays unconfirmed. Then, with a run,
  // the held lines and stages are shown (none: nobody listens); the
  // held counts are counted either way.
  // False when the run listens no more.
  bool Close(RunContext* run);
  // Drain (unless a post is being settled), then Close: before "结束".
  // False when the run is to end without it.
  bool Finish(RunContext& run);

 private:
  struct Held {
    enum Kind { kLine, kStage, kCount } kind;
    std::string text;
    RunStage stage = RunStage::kStarting;
    std::atomic<long>* count = nullptr;
  };
  struct Post {
    std::unique_ptr<HttpClient> client;
    std::string address, form, url;
    bool started = false;        // the first attempt is on its way (or answered)
    bool mayHaveArrived = false;  // a failed attempt may have reached the receiver
    bool confirmed = false;      // settled: answered, or left in doubt; counted and recorded
    std::vector<Held> after;     // what the run reported after this post went out
  };

  bool Hold(Held held);
  bool SettleOldest(RunContext& run);
  bool Show(RunContext* run, std::vector<Held>& held);
  std::unique_ptr<HttpClient> Client();

  HttpDriver& driver_;
  size_t inFlight_;
  std::function<void(HttpClient&)> setup_;
  RunHistory* history_;
  RunProgress* progress_;
  std::deque<Post> posts_;
  std::vector<std::unique_ptr<HttpClient>> idle_;
  bool settling_ = false, closing_ = false;
};

}  // namespace moling
