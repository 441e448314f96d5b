#include "collect/ArticleSteps.h"

#include <unistd.h>

#include <thread>

#include "collect/AutoDetection.h"
#include "collect/CollectTexts.h"
#include "net/FailureCause.h"
#include "net/LinkResolution.h"
#include "collect/Publisher.h"
#include "collect/RunHistory.h"
#include "collect/UploadQueue.h"
#include "collect/RunProgress.h"
#include "collect/CollectionRules.h"
#include "net/HttpClient.h"
#include "io/ReplaceFile.h"
#include "io/StaleTempFiles.h"
#include "spin/SpinText.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

using namespace collect_text;

bool RunContext::Abandoned() const { return (stopping_ && stopping_->load()) || !events_.Listening(); }

std::string StageText(RunStage stage) {
  switch (stage) {
    case RunStage::kEnded: return kEnd;
    case RunStage::kStopped: return kStopped;
    case RunStage::kStarting: return kWorking;
    default: return kWorking + std::string(1, static_cast<char>('0' + static_cast<int>(stage)));
  }
}

bool RunContext::Check() {
  if (outcome_) return false;
  if (Abandoned()) return Leave(RunOutcome::kAbandoned);
  if (progress_ && progress_->StopRequested()) {
    if (uploads_) uploads_->Close(this);
    // Ending either way: nobody may listen any more by now.
    (void)Stage(RunStage::kStopped);
    return Leave(RunOutcome::kStopped);
  }
  return true;
}

bool RunContext::Leave(RunOutcome outcome) {
  if (!outcome_) outcome_ = outcome;
  return false;
}

bool RunContext::Line(const std::string& line) {
  if (Abandoned()) return Leave(RunOutcome::kAbandoned);
  if (uploads_ && uploads_->HoldLine(line)) return true;
  events_.Line(line);
  return true;
}

bool RunContext::Stage(RunStage stage) {
  if (Abandoned()) return Leave(RunOutcome::kAbandoned);
  if (uploads_ && uploads_->HoldStage(stage)) return true;
  return StageNow(stage);
}

bool RunContext::LineNow(const std::string& line) {
  if (Abandoned()) return Leave(RunOutcome::kAbandoned);
  events_.Line(line);
  return true;
}

bool RunContext::StageNow(RunStage stage) {
  if (Abandoned()) return Leave(RunOutcome::kAbandoned);
  events_.Stage(stage);
  if (progress_) events_.Counts(*progress_);
  return true;
}

bool RunContext::Box(RunBox kind, const std::string& title, const std::string& text) {
  // What the posts in flight have to say comes first, as it would have
  // with one post at a time.
  if (uploads_ && !uploads_->Drain(*this)) return false;
  if (Abandoned()) return Leave(RunOutcome::kAbandoned);
  events_.Box(kind, title, text);
  return true;
}

void RunContext::Count(std::atomic<long>& count) {
  if (!uploads_ || !uploads_->HoldCount(count)) ++count;
}

bool RunContext::SettleUploads() { return !uploads_ || uploads_->Finish(*this); }

void RunContext::CloseUploads() {
  if (uploads_) uploads_->Close(Abandoned() ? nullptr : this);
}

bool RunContext::Pause(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) return Check();
  if (job_.retry.waitHook) {
    job_.retry.waitHook(wait);
  } else {
    // In slices, so a stop or the window closing ends the wait soon.
    const auto until = std::chrono::steady_clock::now() + wait;
    constexpr auto kSlice = std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (Abandoned() || (progress_ && progress_->StopRequested())) break;
      const auto slice = std::min<std::chrono::steady_clock::duration>(kSlice, until - std::chrono::steady_clock::now());
      // The requests in flight move on while the run waits.
      if (HttpDriver* driver = http_.driver(); driver && driver->Busy())
        driver->Step(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()));
      else
        std::this_thread::sleep_for(slice);
    }
  }
  return Check();
}

bool RunContext::End(RunOutcome outcome) {
  if (!Check() || !SettleUploads()) return false;
  if (Stage(RunStage::kEnded)) Leave(outcome);
  return false;
}

RunContext::Attempts RunContext::Retry(const std::function<bool()>& request, const char* errorLine,
                                       const std::string& url,
                                       const std::function<std::optional<RunOutcome>()>& endsRun,
                                       const HttpClient* const* answeredBy, const std::function<bool()>& forGood) {
  constexpr int kMaxAttempts = 11;
  const auto cause = [&] { return FailureCause(answeredBy ? **answeredBy : http_, url); };
  auto wait = job_.retry.firstWait;
  for (int failed = 0;;) {
    if (!Check()) return Attempts::kRunEnds;
    if (request()) return Attempts::kAnswered;
    // A request cut short by a stop or the program closing is no network failure.
    if (!Check()) return Attempts::kRunEnds;
    if (endsRun) {
      if (const std::optional<RunOutcome> ends = endsRun()) {
        End(*ends);
        return Attempts::kRunEnds;
      }
    }
    ++failed;
    const bool lost = forGood && forGood();
    if (progress_) {
      Count(progress_->failed);
      progress_->NoteFailure(cause(), errorLine);
      if (lost) progress_->SetLastProblem(cause());
    }
    if (!Line(errorLine)) return Attempts::kRunEnds;
    if (lost) return Attempts::kFailedAlone;
    if (failed >= kMaxAttempts) {
      if (Box(RunBox::kNetwork, kNoticeTitle, std::string(kCheckNetwork) + "\n" + cause()))
        End(RunOutcome::kNetworkGaveUp);
      return Attempts::kRunEnds;
    }
    if (!Pause(wait)) return Attempts::kRunEnds;
    wait = std::min(wait * 2, job_.retry.maxWait);
  }
}

std::string CutBody(std::string_view page, std::string_view bodyStart, std::string_view bodyEnd) {
  const long pb = TextPos(page, bodyStart);
  const long len = static_cast<long>(page.size());
  const std::string rest = TextCopy(page, pb + static_cast<long>(bodyStart.size()), len);
  const long pz = TextPos(rest, bodyEnd);
  return TextCopy(rest, 1, pz - 1);
}

namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

bool Refused(unsigned char c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

}  // namespace

bool HistoryFailed(RunContext& run) {
  if (run.Check() && run.Box(RunBox::kNotice, kNoticeTitle, std::string(kHistoryFailed) + "\n" + run.history()->error()))
    run.End(RunOutcome::kHistoryFailed);
  return false;
}

std::string SafeFileName(std::string_view title) {
  std::string out;
  out.reserve(title.size() + 4);
  for (size_t i = 0; i < title.size(); ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (IsGbkLead(c) && i + 1 < title.size() && IsGbkTrail(static_cast<unsigned char>(title[i + 1]))) {
      out += title[i];
      out += title[++i];
    } else {
      out += Refused(c) ? '_' : title[i];
    }
  }
  out += ".txt";
  return out;
}

std::filesystem::path ArticleFilePath(std::string_view title, int copy) {
  // A bare name: the run puts it in its job's folder.
  std::string name = GbkToUtf8(SafeFileName(title));
  name.resize(name.size() - 4);  // ".txt", put back after the number
  const std::string tail = (copy > 1 ? " (" + std::to_string(copy) + ")" : std::string()) + ".txt";
  if (name.size() + tail.size() > kMaxFileNameBytes) {
    // The longest whole-character prefix of the title that fits.
    size_t cut = kMaxFileNameBytes - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return std::filesystem::path(name + tail);
}

std::string TextModeBytes(std::string_view body) {
  const size_t zero = body.find('\0');
  if (zero != std::string_view::npos) body = body.substr(0, zero);
  std::string out;
  out.reserve(body.size() + body.size() / 32);
  size_t from = 0;
  for (size_t lf; (lf = body.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    out.append(body.substr(from, lf - from));
    out += "\r\n";
  }
  out.append(body.substr(from));
  return out;
}

bool WriteArticleFile(const std::filesystem::path& path, std::string_view body) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
    return ReplaceFile(path, TextModeBytes(body), WhenFolderLocked::Fail);
  // A new file too is written under another name first: a forced stop never
  // leaves a truncated article under its final name.
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path temp = path.parent_path() / ArticleTempFileName(serial++);
  if (!ReplaceFile(temp, TextModeBytes(body), WhenFolderLocked::Fail)) return false;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

namespace {

const std::string kNoKeywords;

// "未找到正文"
constexpr const char* kNoBody = "\xCE\xB4\xD5\xD2\xB5\xBD\xD5\xFD\xCE\xC4";

// The name the article goes under in folder: its own file, "TITLE.txt",
// unless the history shows that file holding the article of another address;
// then "TITLE (2).txt", "(3)" and so on. A file of the same address is
// replaced. The history keeps the bare name, so a folder moved keeps it.
std::filesystem::path ArticleFileFor(const std::filesystem::path& folder, RunHistory* history,
                                     const std::string& title, const std::string& url) {
  for (int copy = 1;; ++copy) {
    const std::filesystem::path name = ArticleFilePath(title, copy);
    std::error_code ec;
    if (!history || url.empty() || copy >= 1000 ||
        std::filesystem::symlink_status(folder / name, ec).type() == std::filesystem::file_type::not_found ||
        !history->FileFromOtherAddress(Utf8ToGbk(name.string()), url))
      return name;
  }
}

// Spins text in place for the run; false when the spin was cut short (a
// stop, the window gone, the program closing): the run is to end then.
bool SpinForRun(RunContext& run, std::string& text, std::string_view keywords, const std::function<bool()>& insert) {
  if (!run.Check()) return false;
  try {
    text = SpinText(text, keywords, insert, run.lookup());
    return true;
  } catch (const SpinCancelled&) {
    // "已停止" after a stop, as at any other step.
    (void)run.Check();
    return run.Leave(RunOutcome::kAbandoned);
  }
}

}  // namespace

bool ArticleSteps(RunContext& run, std::string_view page, std::string title, const std::string& url) {
  CollectionRules& rules = run.rules();

  std::string body = UsesAutoBody(rules) ? DetectedBody(page)
                                         : CutBody(page, rules.get(CollectionRules::BodyStart),
                                                   rules.get(CollectionRules::BodyEnd));
  const bool spin = rules.get(CollectionRules::SpinAfterCollect);
  const std::string& keywords = spin ? run.job().keywords : kNoKeywords;
  const std::function<bool()> insert = [&rules] { return rules.get(CollectionRules::InsertKeywords); };

  // No body (detection found none, or the markers cut nothing or only tags
  // and blanks): nothing is saved, posted or recorded; the title line stays
  // and the article counts as failed, with its cause in the progress.
  if (!HasVisibleText(body)) {
    if (spin && !SpinForRun(run, title, keywords, insert)) return false;
    if (!run.Check() || !run.Line(title)) return false;
    if (RunProgress* progress = run.progress()) {
      run.Count(progress->failed);
      run.Count(progress->noBody);
      progress->SetLastProblem(std::string(kNoBody) + ": " + title);
      progress->NoteFailure(std::string(kNoBody) + ": " + title);
    }
    return run.ShowStage(RunStage::kArticleListed);
  }

  if (spin && (!SpinForRun(run, body, keywords, insert) || !SpinForRun(run, title, keywords, insert))) return false;

  if (!run.Check() || !run.Line(title)) return false;

  RunHistory* history = run.history();
  std::string fileName;
  if (rules.get(CollectionRules::SaveAfterCollect)) {
    if (!run.Check()) return false;
    const std::filesystem::path& folder = run.job().folder;
    const std::filesystem::path name = ArticleFileFor(folder, history, title, url);
    if (folder.empty() || !WriteArticleFile(folder / name, body)) {
      // Not collected: counted as failed.
      if (run.progress()) ++run.progress()->failed;
      if (run.Box(RunBox::kSaveError, kSaveErrorTitle, kSaveErrorText)) run.Leave(RunOutcome::kSaveFailed);
      return false;
    }
    fileName = Utf8ToGbk(name.string());
  }
  if (run.progress()) run.Count(run.progress()->collected);
  // Recorded before the upload: an upload that fails is tried again next time.
  if (history && !url.empty() && !history->Collected(url, title, fileName)) return HistoryFailed(run);

  if (!run.ShowStage(RunStage::kArticleListed)) return false;

  if (rules.get(CollectionRules::UploadAfterCollect) && run.uploads()) {
    FormPublisher post;
    post.Prepare(run.job(), title, body);
    return run.uploads()->Add(run, post.Address(), post.TakeForm(), history ? url : std::string());
  }
  if (!rules.get(CollectionRules::UploadAfterCollect)) return true;

  if (!run.Check()) return false;
  Publisher& publisher = run.publisher();
  publisher.Prepare(run.job(), title, body);
  const std::string& address = publisher.Address();
  const bool record = history && !url.empty();
  // "posting" before the first attempt goes out, so that a run killed
  // before it records the answer never posts the article again by itself.
  bool marked = false, mayHaveArrived = false;
  const RunContext::Attempts attempts = run.Retry(
      [&] {
        if (!marked && record && !history->Posting(url)) return HistoryFailed(run);
        marked = true;
        if (publisher.Send(run.http())) return true;
        mayHaveArrived = mayHaveArrived || publisher.MayHaveArrived(run.http());
        return false;
      },
      kUploadError, address,
      [&]() -> std::optional<RunOutcome> {
        // A refusal no retry mends: the box with the target's reason.
        const std::string refusal = publisher.Refusal();
        if (refusal.empty()) return std::nullopt;
        if (run.Check()) (void)run.Box(RunBox::kNotice, kNoticeTitle, refusal);
        return RunOutcome::kPostRefused;
      },
      nullptr, [&] { return mayHaveArrived && !publisher.FindsUnansweredPosts(); });
  if (attempts == RunContext::Attempts::kRunEnds) {
    // The run ends without an answer. A post that surely never arrived is
    // tried again by a later run; one that may have stays unconfirmed.
    if (marked && record && !mayHaveArrived) history->NotPosted(url);
    return false;
  }
  if (attempts == RunContext::Attempts::kFailedAlone) {
    // It may be on the site: "posting" stays, so no later run posts it by
    // itself either.
    if (run.progress()) run.Count(run.progress()->unanswered);
    return true;
  }
  if (run.progress()) ++run.progress()->uploaded;
  if (record && !history->Uploaded(url, publisher.PostId(), publisher.PostLink())) return HistoryFailed(run);
  return true;
}

}  // namespace moling
