#pragma once
// What a collection run does with every article page it has fetched (cut the
// body, spin, list the title, save, upload), and the pieces of the run that
// the steps share with it: the stage texts and the request retry rule.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "collect/CollectionJob.h"
#include "collect/Publisher.h"

namespace moling {

class HttpClient;
class RunProgress;
class RunHistory;
class UploadQueue;
class WordLookup;

// One run's working set; lives on the run's thread only.
class RunContext {
 public:
  RunContext(const CollectionJob& job, CollectionEvents& events, HttpClient& http, WordLookup& lookup,
             const std::atomic<bool>* stopping, RunProgress* progress = nullptr)
      : job_(job), events_(events), http_(http), lookup_(lookup), stopping_(stopping), progress_(progress) {}

  const CollectionJob& job() const { return job_; }
  CollectionRules& rules() { return *job_.rules; }
  HttpClient& http() { return http_; }
  WordLookup& lookup() { return lookup_; }
  // The counts of this run; null when nobody watches them.
  RunProgress* progress() { return progress_; }
  // The collection history of this run; null when it keeps none.
  RunHistory* history() { return history_; }
  void SetHistory(RunHistory* history) { history_ = history; }
  // Where uploads go: the form post unless another publisher is set.
  Publisher& publisher() { return publisher_ ? *publisher_ : formPublisher_; }
  void SetPublisher(Publisher* publisher) { publisher_ = publisher; }
  // Form posts several at a time; null: one at a time, each where its
  // article is handled.
  UploadQueue* uploads() { return uploads_; }
  void SetUploads(UploadQueue* uploads) { uploads_ = uploads; }
  // Settles the posts in flight before a run ends without "结束"; false
  // when the run is to end meanwhile.
  [[nodiscard]] bool SettleUploads();
  // Cuts the posts in flight short and shows what they held back (nothing
  // once nobody listens).
  void CloseUploads();

  // Every step below gives false once the run is to end (outcome() says
  // how); the caller then returns at once, and the run unwinds to its end.

  // False once the program is closing or nobody listens, so that the run
  // touches nothing more; after "停止采集" shows "已停止" first.
  [[nodiscard]] bool Check();
  // The events, each after a Check: a document line, a stage for the status
  // line (with the counts after it), a box (returns once answered).
  [[nodiscard]] bool Line(const std::string& line);
  [[nodiscard]] bool Stage(RunStage stage);
  // Check, then the stage.
  [[nodiscard]] bool ShowStage(RunStage stage) { return Check() && Stage(stage); }
  [[nodiscard]] bool Box(RunBox kind, const std::string& title, const std::string& text);
  // One more of a count of the progress; held, like the lines, behind the
  // posts in flight, so that the counts and the lines shown agree.
  void Count(std::atomic<long>& count);
  // A line or stage shown now, never held behind posts in flight.
  [[nodiscard]] bool LineNow(const std::string& line);
  [[nodiscard]] bool StageNow(RunStage stage);
  // Waits (the run's own wait, ending early on a stop), then checks.
  [[nodiscard]] bool Pause(std::chrono::milliseconds wait);
  // Shows "结束" once the posts in flight are settled, and ends the run
  // with outcome (unless it is ending already). Always false.
  bool End(RunOutcome outcome);
  // Ends the run where it stands, showing nothing more. Always false.
  bool Leave(RunOutcome outcome);
  // How the run ends, once it is to end.
  std::optional<RunOutcome> outcome() const { return outcome_; }
  bool Ending() const { return outcome_.has_value(); }

  // The request retry rule: up to 11 attempts, one error line per failure
  // and a growing wait before the next, then the network box with the cause
  // of the last failure and its address, "结束" and the end of the run.
  // endsRun, asked after a failure, ends the run at once as "结束" with
  // the outcome it gives (none: the run goes on).
  // answeredBy, when given, points at the client the last attempt went
  // through (a page fetched ahead comes from another client than the run's).
  // forGood, asked after a failure, says that no retry can mend it (a page
  // that cannot be had, a post that may have reached the receiver and must
  // never be sent again): the failure is counted and shown with its cause as
  // any other, and Retry gives kFailedAlone at once (no box, no wait); the
  // run goes on.
  enum class Attempts { kAnswered, kFailedAlone, kRunEnds };
  Attempts Retry(const std::function<bool()>& request, const char* errorLine, const std::string& url,
                 const std::function<std::optional<RunOutcome>()>& endsRun = {},
                 const HttpClient* const* answeredBy = nullptr, const std::function<bool()>& forGood = {});

 private:
  bool Abandoned() const;

  const CollectionJob& job_;
  CollectionEvents& events_;
  HttpClient& http_;
  WordLookup& lookup_;
  const std::atomic<bool>* stopping_;
  RunProgress* progress_;
  RunHistory* history_ = nullptr;
  Publisher* publisher_ = nullptr;
  FormPublisher formPublisher_;
  UploadQueue* uploads_ = nullptr;
  std::optional<RunOutcome> outcome_;
};

// A run that skips what it collected before cannot read or write the
// history: the box says why, then "结束". Going on would post articles twice.
// Always false.
bool HistoryFailed(RunContext& run);

// The bytes after the first bodyStart up to the first bodyEnd behind it.
std::string CutBody(std::string_view page, std::string_view bodyStart, std::string_view bodyEnd);

// The file name of an article, "title.txt" (GBK): the title keeps its text but
// every character that would leave the working folder or that file systems
// refuse (/ \ : * ? " < > |, bytes below 0x20 and DEL) becomes "_". Works by GBK
// characters, so the second byte of a double-byte character is never touched.
std::string SafeFileName(std::string_view title);

// Longest file name the file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// The article file's name in the working folder: the safe name, in the file
// system's encoding (UTF-8), cut to the longest whole-character prefix
// of the title that fits in kMaxFileNameBytes with ".txt". A copy number
// above 1 gives "TITLE (2).txt" and so on, the number always kept.
std::filesystem::path ArticleFilePath(std::string_view title, int copy = 1);

// The body as the text file holds it: up to the first zero byte, LF as CR LF.
std::string TextModeBytes(std::string_view body);

// Writes the body in text mode, always through a file written beside it and
// renamed: a failed or interrupted write never leaves the file emptied,
// half-written or truncated. False when the file could not be written.
bool WriteArticleFile(const std::filesystem::path& path, std::string_view body);

// The steps for one article page (already converted when the source is
// UTF-8) and its title; url, the page's address, goes into the history.
// False when the run is to end.
[[nodiscard]] bool ArticleSteps(RunContext& run, std::string_view page, std::string title, const std::string& url = {});

}  // namespace moling
