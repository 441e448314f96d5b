#include "collect/RunHistory.h"

#include "text/Gbk.h"

namespace moling {

RunHistory::RunHistory(std::string dbPath, bool skipSeen, bool uploads)
    : dbPath_(std::move(dbPath)), skipSeen_(skipSeen), uploads_(uploads) {}

RunHistory::~RunHistory() = default;

bool RunHistory::Failed(const char* what) {
  // The engine's message (UTF-8) as the window shows it (GBK).
  error_ = Utf8ToGbk(std::string(what));
  history_.reset();
  return !skipSeen_;
}

bool RunHistory::Open() {
  try {
    history_ = std::make_unique<History>(dbPath_);
    history_->EnsureTable();
    // Read-only file, a lock held past the wait, a damaged table: found now
    // rather than after the first article has been posted.
    if (skipSeen_) history_->CheckWritable();
    return true;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

ArticleDecision RunHistory::Decide(const std::string& url) {
  if (!history_ || !skipSeen_) return ArticleDecision::kCollect;
  try {
    return DecideArticle(history_->State(url), skipSeen_, uploads_);
  } catch (const std::exception& e) {
    Failed(e.what());
    // Unknown: fetch it rather than lose it; the next record fails and ends the run.
    return ArticleDecision::kCollect;
  }
}

bool RunHistory::Collected(const std::string& url, const std::string& title, const std::string& fileName) {
  if (!history_) return !skipSeen_;
  try {
    history_->RecordCollected(url, title, fileName);
    return true;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

bool RunHistory::Uploaded(const std::string& url, long postId, const std::string& link) {
  if (!history_) return !skipSeen_;
  try {
    history_->RecordUploaded(url);
    if (postId > 0) history_->RecordPost(url, postId, link);
    return true;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

bool RunHistory::Posting(const std::string& url) {
  if (!history_) return !skipSeen_;
  try {
    history_->RecordPosting(url);
    return true;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

bool RunHistory::NotPosted(const std::string& url) {
  if (!history_) return !skipSeen_;
  try {
    history_->ClearPosting(url);
    return true;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

bool RunHistory::FileFromOtherAddress(const std::string& fileName, const std::string& url) {
  if (!history_) return false;
  try {
    return history_->FileFromOtherAddress(fileName, url);
  } catch (const std::exception&) {
    return false;  // unknown: the file is replaced as it always was
  }
}

}  // namespace moling
