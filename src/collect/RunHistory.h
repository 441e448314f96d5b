#pragma once
// The collection history as one run uses it, on the run's own connection:
// what to do with each article link, and what was done with it.
#include <memory>
#include <string>

#include "database/History.h"

namespace moling {

class RunHistory {
 public:
  // skipSeen and uploads are the rule set's "跳过已采集的文章" and
  // "采集后上传" at the start of the run.
  RunHistory(std::string dbPath, bool skipSeen, bool uploads);
  ~RunHistory();

  // Opens the history and adds its table when missing. A run that skips
  // must not go on without it (it would fetch and post everything again):
  // false then, with error() saying why, found before the first request
  // (a write is tried and taken back). A run that does not skip goes on
  // and records nothing.
  bool Open();

  ArticleDecision Decide(const std::string& url);
  // False when a run that skips could not record (error() says why): it
  // has to end, or the next run would post the article twice.
  bool Collected(const std::string& url, const std::string& title, const std::string& fileName);
  // postId and link: the WordPress post the upload made (0 for a form post).
  bool Uploaded(const std::string& url, long postId = 0, const std::string& link = {});
  // Recorded before a post goes out (see History::RecordPosting).
  bool Posting(const std::string& url);
  // The post surely did not arrive: tried again by a later run.
  bool NotPosted(const std::string& url);
  // Whether fileName (GBK) holds the article of another address; false when
  // unknown.
  bool FileFromOtherAddress(const std::string& fileName, const std::string& url);

  bool skipSeen() const { return skipSeen_; }
  const std::string& error() const { return error_; }

 private:
  // A failure: kept for a run that skips, the end of recording otherwise.
  bool Failed(const char* what);

  std::string dbPath_;
  bool skipSeen_, uploads_;
  std::unique_ptr<History> history_;
  std::string error_;
};

}  // namespace moling
