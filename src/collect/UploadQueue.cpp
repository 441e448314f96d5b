#include "collect/UploadQueue.h"

#include "collect/ArticleSteps.h"
#include "collect/CollectTexts.h"
#include "collect/RunHistory.h"
#include "collect/RunProgress.h"
#include "net/FailureCause.h"
#include "net/HttpClient.h"
#include "net/Upload.h"

namespace moling {

namespace {

// Holds a flag up for a scope, whichever way the scope is left.
struct FlagUp {
  bool& on;
  ~FlagUp() { on = false; }
};

}  // namespace

UploadQueue::UploadQueue(HttpDriver& driver, size_t inFlight, const std::function<void(HttpClient&)>& setup,
                         RunHistory* history, RunProgress* progress)
    : driver_(driver), inFlight_(inFlight < 1 ? 1 : inFlight), setup_(setup), history_(history), progress_(progress) {}

UploadQueue::~UploadQueue() { Close(nullptr); }

std::unique_ptr<HttpClient> UploadQueue::Client() {
  if (!idle_.empty()) {
    std::unique_ptr<HttpClient> c = std::move(idle_.back());
    idle_.pop_back();
    return c;
  }
  auto c = std::make_unique<HttpClient>();
  setup_(*c);
  c->SetDriver(&driver_);
  c->SetHttp11Posts(true);
  return c;
}

bool UploadQueue::Hold(Held held) {
  if (posts_.empty() || settling_ || closing_) return false;
  posts_.back().after.push_back(std::move(held));
  return true;
}

bool UploadQueue::HoldCount(std::atomic<long>& count) {
  if (posts_.empty() || settling_ || closing_) return false;
  posts_.back().after.push_back({Held::kCount, {}, RunStage::kStarting, &count});
  return true;
}

bool UploadQueue::Add(RunContext& run, const std::string& address, std::string form, const std::string& url) {
  if (!run.Check()) return false;
  while (!posts_.empty() && (posts_.size() >= inFlight_ || !posts_.front().client->Pending()))
    if (!SettleOldest(run)) return false;
  // "posting" before the post goes out, as for a post sent on its own.
  if (history_ && !url.empty() && !history_->Posting(url)) return HistoryFailed(run);
  Post& post = posts_.emplace_back();
  post.client = Client();
  post.address = address;
  post.form = std::move(form);
  post.url = url;
  post.client->StartPost(post.address, post.form);
  post.started = true;
  driver_.Step(0);
  return true;
}

bool UploadQueue::Drain(RunContext& run) {
  while (!settling_ && !closing_ && !posts_.empty())
    if (!SettleOldest(run)) return false;
  return true;
}

bool UploadQueue::Finish(RunContext& run) {
  if (!Drain(run)) return false;
  return Close(&run);
}

bool UploadQueue::SettleOldest(RunContext& run) {
  const FlagUp settling{settling_ = true};
  Post& post = posts_.front();
  HttpClient* client = post.client.get();
  const HttpClient* answered = client;
  // The first attempt is the post already on its way; later ones go out
  // again through the same client, the other posts moving on meanwhile.
  const RunContext::Attempts attempts = run.Retry(
      [&] {
        bool ok;
        if (post.started) {
          post.started = false;
          std::string answer;
          ok = client->Await(answer);
        } else {
          ok = SendUpload(*client, post.address, post.form);
        }
        if (!ok) post.mayHaveArrived = post.mayHaveArrived || MayHaveArrived(*client, post.address);
        return ok;
      },
      collect_text::kUploadError, post.address, {}, &answered, [&] { return post.mayHaveArrived; });
  // The run ends here: Close settles this post with the others.
  if (attempts == RunContext::Attempts::kRunEnds) return false;
  post.confirmed = true;
  if (attempts == RunContext::Attempts::kFailedAlone) {
    // It may be on the site: "posting" stays and it is never sent again.
    if (progress_) ++progress_->unanswered;
  } else {
    if (progress_) ++progress_->uploaded;
    if (history_ && !post.url.empty() && !history_->Uploaded(post.url)) return HistoryFailed(run);
  }
  std::vector<Held> after = std::move(post.after);
  idle_.push_back(std::move(post.client));
  posts_.pop_front();
  return Show(&run, after);
}

bool UploadQueue::Show(RunContext* run, std::vector<Held>& held) {
  bool listening = run != nullptr;
  for (const Held& h : held) {
    if (h.kind == Held::kCount) {
      ++*h.count;  // the counts hold even when nobody listens any more
    } else if (listening) {
      listening = h.kind == Held::kLine ? run->LineNow(h.text) : run->StageNow(h.stage);
    }
  }
  return listening || !run;
}

bool UploadQueue::Close(RunContext* run) {
  if (closing_) return true;
  const FlagUp closing{closing_ = true};
  std::vector<Held> held;
  for (Post& post : posts_) {
    if (!post.confirmed) {
      bool ok = false;
      if (post.client->Pending()) {
        post.client->Cancel();
        post.mayHaveArrived = true;
      } else if (post.started) {
        std::string answer;
        ok = post.client->FinishGet(answer);
        if (!ok) post.mayHaveArrived = post.mayHaveArrived || MayHaveArrived(*post.client, post.address);
      }
      const bool record = history_ && !post.url.empty();
      // A record that fails here leaves the post "posting": never posted twice.
      if (ok) {
        if (progress_) ++progress_->uploaded;
        if (record) history_->Uploaded(post.url);
      } else if (record && !post.mayHaveArrived) {
        history_->NotPosted(post.url);
      }
    }
    held.insert(held.end(), post.after.begin(), post.after.end());
    idle_.push_back(std::move(post.client));
  }
  posts_.clear();
  return Show(run, held);
}

}  // namespace moling
