#pragma once
// Where a collected article goes after it is listed and saved: the one seam
// of the run's publishing step. The run calls Prepare once per article, then
// Send under the retry rule (every attempt sends the same post).
#include <string>
#include <string_view>
#include <utility>

namespace moling {

struct CollectionJob;
class HttpClient;

class Publisher {
 public:
  virtual ~Publisher() = default;
  // The post of one article: its title and body as collected (GBK), with
  // what the job fixed at the start (address, category).
  virtual void Prepare(const CollectionJob& job, std::string_view title, std::string_view body) = 0;
  // One attempt with the run's client; false when it failed.
  virtual bool Send(HttpClient& http) = 0;
  // Where the post goes, for the failure box.
  virtual const std::string& Address() const = 0;
  // After a failed Send: whether the post may have arrived all the same (it
  // then stays unconfirmed); false only when it surely did not.
  virtual bool MayHaveArrived(const HttpClient& http) const;
  // Whether Send first asks the target for a post that may have arrived
  // unanswered, so that sending again never makes it twice. Without that, a
  // post that may have arrived is not sent again by the run.
  virtual bool FindsUnansweredPosts() const { return false; }
  // After a failed Send: why no retry can help (GBK), shown before the run
  // ends; empty when the retry rule applies.
  virtual std::string Refusal() const { return {}; }
  // After a successful Send: the post the target made, when it names one
  // (id 0 otherwise).
  virtual long PostId() const { return 0; }
  virtual std::string PostLink() const { return {}; }
};

// The upload request of the system: the form "bt=…&lr=…&fl=…" posted to the
// job's 接口 address with the value of its category item.
class FormPublisher : public Publisher {
 public:
  void Prepare(const CollectionJob& job, std::string_view title, std::string_view body) override;
  bool Send(HttpClient& http) override;
  const std::string& Address() const override { return address_; }
  // The prepared form, taken (for a post sent without this publisher).
  std::string TakeForm() { return std::move(form_); }

 private:
  std::string address_, form_;
};

}  // namespace moling
