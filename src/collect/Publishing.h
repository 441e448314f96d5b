#pragma once
// Where a run's articles go: the form post to the 接口 address, or a
// WordPress site (PublishToWordPress).
#include <memory>
#include <string>
#include <string_view>

#include "collect/Publisher.h"
#include "net/WordPress.h"

namespace moling {

class CollectionRules;
class RunContext;

// The category name of a category item "name--value" (GBK): the text
// before the first "--", trimmed; the whole item trimmed when it has none.
std::string CategoryName(std::string_view item);

// The site the rules name (texts converted to UTF-8), with the password kept
// for it beside the database or given by MOLING_WP_PASSWORD.
WordPressSite SiteOf(const CollectionRules& rules, const std::string& dbPath);

// Posts each article of a run to a WordPress site: the title and the body
// (GBK, cut as HTML) in UTF-8, to the category found when the run started.
class WordPressPublisher : public Publisher {
 public:
  // site works on the run's client, the one every Send is given; category
  // (UTF-8) is the one it found.
  WordPressPublisher(std::unique_ptr<WordPressClient> site, std::string category)
      : site_(std::move(site)), category_(std::move(category)), wanted_(category_) {}
  WordPressClient& site() { return *site_; }
  void Prepare(const CollectionJob& job, std::string_view title, std::string_view body) override;
  bool Send(HttpClient& http) override;
  const std::string& Address() const override { return site_->restRoot(); }
  bool MayHaveArrived(const HttpClient&) const override { return site_->PostInDoubt(); }
  bool FindsUnansweredPosts() const override { return true; }
  std::string Refusal() const override;
  long PostId() const override { return post_.id; }
  std::string PostLink() const override { return post_.link; }

 private:
  std::unique_ptr<WordPressClient> site_;
  std::string title_, html_;
  // The category found on the site, and the one the window names now: a
  // change is looked up before the next post.
  std::string category_, wanted_;
  WordPressPost post_;
};

// For a run that uploads to WordPress: logs in and finds the category of the
// job's category item before the first article, so that a wrong
// password or a missing category ends the run at its start (the box says
// why) and nothing is posted. Null when the run posts forms or does not
// upload, and when the run is to end (run.Ending()).
std::unique_ptr<Publisher> ConnectForRun(RunContext& run);

}  // namespace moling
