// Several form posts in flight ("上传连接数"): a receiver that answers late and
// out of order, posts that fail, a stop in the middle of a burst. The run must
// report what it reports with one post at a time, and count only what the
// receiver confirmed.
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "CollectionRunSupport.h"

using namespace collectionrun;

namespace {

std::string NumberedList(int articles) {
  std::string s = "<html><body><ul>\n";
  for (int i = 0; i < articles; ++i)
    s += "<li><a href=\"/a" + std::to_string(i) + ".html\">t" + std::to_string(i) + "</a></li>\n";
  return s + "</ul></body></html>";
}

// The article number of a post "bt=tN&...".
int PostNumber(const std::string& body) { return std::atoi(body.c_str() + 4); }

// The article site, and a receiver of its own whose answers come late, the
// later articles' sooner, so that with several posts in flight they come
// back out of order. fails(n, attempt) makes an attempt of article n's post
// fail (503); hold(n) keeps its answer back until Release().
struct Sites {
  std::function<bool(int, int)> fails = [](int, int) { return false; };
  std::function<bool(int)> hold = [](int) { return false; };
  std::mutex m;
  std::condition_variable cv;
  std::map<int, int> attempts;
  std::set<int> confirmed;  // articles whose post was answered 200
  int held = 0;
  bool released = false;
  int inFlight = 0, mostInFlight = 0;
  // Last, so that they stop serving before what their handlers use goes.
  Site pages;
  Site receiver{[] {
    auto svr = std::make_unique<httplib::Server>();
    svr->new_task_queue = [] { return new httplib::ThreadPool(24); };
    return svr;
  }()};

  explicit Sites(int articles) {
    pages.Page("/list.html", NumberedList(articles));
    for (int i = 0; i < articles; ++i)
      pages.Page("/a" + std::to_string(i) + ".html",
                 "<div id=\"c\">body " + std::to_string(i) + "\n" + std::string(i * 37 % 300, 'x') + "</div>");
    receiver.Post("/up", [this](const httplib::Request& q, httplib::Response& r) {
      const int n = PostNumber(q.body);
      {
        std::lock_guard lock(m);
        mostInFlight = std::max(mostInFlight, ++inFlight);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds((9 - n % 10) * 4));
      std::unique_lock lock(m);
      --inFlight;
      if (hold(n)) {
        ++held;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      }
      if (fails(n, attempts[n]++)) {
        r.status = 503;
        return;
      }
      confirmed.insert(n);
      r.set_content("ok", "text/plain");
    });
  }
  // What the receiver does with each post; set before a run (under the lock:
  // its threads read them).
  void Plan(std::function<bool(int, int)> failing, std::function<bool(int)> holding = [](int) { return false; }) {
    std::lock_guard lock(m);
    fails = std::move(failing);
    hold = std::move(holding);
  }
  // Between two runs over the same sites.
  void Forget() {
    std::lock_guard lock(m);
    mostInFlight = 0;
    attempts.clear();
    confirmed.clear();
  }
  std::set<int> Confirmed() {
    std::lock_guard lock(m);
    return confirmed;
  }
  void Release() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  }
  std::shared_ptr<RunRecorder> Doc(const char* uploads, int count) {
    auto doc = std::make_shared<RunRecorder>();
    R& r = doc->Rules();
    r.set(R::SourceUrl, pages.Url("/list.html"));
    r.set(R::TitleStart, "<ul>");
    r.set(R::TitleEnd, "</ul>");
    r.set(R::BodyStart, "<div id=\"c\">");
    r.set(R::BodyEnd, "</div>");
    r.set(R::CollectCount, std::to_string(count));
    r.set(R::SaveAfterCollect, true);
    r.set(R::UploadAfterCollect, true);
    r.set(R::SkipSeen, true);
    r.set(R::UploadConnections, uploads);
    doc->SetAddress(receiver.Url("/up"));
    doc->SetItem("news--7");
    return doc;
  }
};

// Everything a run leaves: its events, summary, files, the posts the receiver
// got (in any order) and the history.
struct PostsOutput {
  std::vector<std::string> events;
  std::string summary;
  std::multiset<std::string> posts;
  std::map<std::string, std::string> files;
  std::vector<std::string> history;
  bool operator==(const PostsOutput&) const = default;
};

void PrintTo(const PostsOutput& o, std::ostream* os) {
  for (const auto& e : o.events) *os << e << "\n";
  *os << GbkToUtf8(o.summary) << "\n" << o.posts.size() << " posts, " << o.files.size() << " files\n";
  for (const auto& h : o.history) *os << h << "\n";
}

const char* StateName(HistoryState s) {
  switch (s) {
    case HistoryState::kNew: return "new";
    case HistoryState::kCollected: return "collected";
    case HistoryState::kUploaded: return "uploaded";
    case HistoryState::kPosting: return "posting";
  }
  return "?";
}

// The run on this thread in a fresh folder with its own database; with a
// progress, the caller may stop it.
PostsOutput RunIn(Sites& s, const std::shared_ptr<RunRecorder>& doc, std::shared_ptr<RunProgress> progress = nullptr) {
  testsupport::TempDir dir;
  const std::string db = dir.file("db1.mdb");
  testsupport::MakeDb(db, {});
  const size_t before = s.receiver.PostCount();
  const auto run = doc->NewRun();
  run->Job.folder = dir.path();
  run->Job.dbPath = db;
  run->Stopping = &kNeverStop;
  run->Job.retry.waitHook = [](std::chrono::milliseconds) {};
  if (!progress) progress = std::make_shared<RunProgress>();
  run->Progress = progress;
  progress->TryBegin();
  run->Execute();
  PostsOutput out;
  out.events = doc->Events();
  out.summary = doc->Summary();
  const auto posts = s.receiver.Posts();
  out.posts.insert(posts.begin() + static_cast<long>(before), posts.end());
  for (const auto& f : fs::directory_iterator(dir.path()))
    if (f.path().extension() == ".txt") out.files[f.path().filename().string()] = testsupport::ReadFile(f.path().string());
  History history(db);
  std::vector<HistoryEntry> entries;
  history.ForEach("", [&](const HistoryEntry& e) { entries.push_back(e); });
  for (const HistoryEntry& e : entries)
    out.history.push_back(e.address + "|" + e.title + "|" + e.fileName + "|" + StateName(history.State(e.address)));
  return out;
}

size_t CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

}  // namespace

TEST(CollectionUploads, FourInFlightGiveWhatOneGives) {
  struct Case {
    const char* name;
    std::function<bool(int, int)> fails;
  };
  const Case cases[] = {
      {"every post answered", [](int, int) { return false; }},
      // Retried while the posts after it are in flight: its "异常3" lines come
      // in its place.
      {"a post fails twice, another once", [](int n, int attempt) { return (n == 3 && attempt < 2) || (n == 6 && attempt < 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostsOutput one, four;
    Sites s(12);
    s.Plan(c.fails);
    for (auto [out, n] : {std::pair{&one, "1"}, std::pair{&four, "4"}}) {
      s.Forget();
      *out = RunIn(s, s.Doc(n, 12));
      std::lock_guard lock(s.m);
      if (*n == '1') EXPECT_EQ(s.mostInFlight, 1);
      else EXPECT_GT(s.mostInFlight, 1) << "posts went out together";
    }
    EXPECT_EQ(one, four);
    EXPECT_EQ(one.files.size(), 12u);
    EXPECT_NE(GbkToUtf8(one.summary).find("上传12篇"), std::string::npos) << GbkToUtf8(one.summary);
  }
}

TEST(CollectionUploads, APostThatNeverGoesThroughEndsTheRunAndOnlyAnsweredPostsCount) {
  // Article 5's post always fails: eleven attempts, the box, the end. Posts
  // after it may have gone out meanwhile; those answered count, and the
  // articles collected behind it are listed.
  Sites s(12);
  s.Plan([](int n, int) { return n == 5; });
  auto doc = s.Doc("4", 12);
  const PostsOutput out = RunIn(s, doc);
  const std::vector<std::string>& ev = out.events;
  EXPECT_EQ(CountOf(ev, "L 异常3"), 11u);
  const auto box = std::find(ev.begin(), ev.end(), "M 提示|请查询网络是否畅通");
  ASSERT_NE(box, ev.end());
  EXPECT_EQ(ev.back(), "S 结束");
  // Up to the box, what one post at a time shows.
  const std::set<int> confirmed = s.Confirmed();
  s.Forget();
  const PostsOutput one = RunIn(s, s.Doc("1", 12));
  const auto oneBox = std::find(one.events.begin(), one.events.end(), "M 提示|请查询网络是否畅通");
  ASSERT_NE(oneBox, one.events.end());
  EXPECT_TRUE(std::equal(one.events.begin(), oneBox + 1, ev.begin(), box + 1));

  EXPECT_EQ(confirmed.count(5), 0u);
  EXPECT_NE(GbkToUtf8(out.summary).find("上传" + std::to_string(confirmed.size()) + "篇"), std::string::npos)
      << GbkToUtf8(out.summary) << " / " << confirmed.size() << " confirmed";
  // Every article listed has its file and its history row; uploaded exactly
  // when the receiver answered it.
  std::vector<std::string> lines;
  for (const auto& e : ev)
    if (e.rfind("L t", 0) == 0) lines.push_back(e.substr(2));
  EXPECT_EQ(lines.size(), out.files.size());
  EXPECT_EQ(lines.size(), out.history.size());
  for (const std::string& h : out.history) {
    const int n = std::atoi(h.c_str() + h.find("/a") + 2);
    EXPECT_EQ(h.substr(h.rfind('|') + 1), confirmed.count(n) ? "uploaded" : "collected") << h;
  }
}

TEST(CollectionUploads, StopDuringABurstCutsEveryPostInFlightAndCountsOnlyTheAnswered) {
  // Posts 0 and 1 are answered; 2 and later wait until the test lets them.
  Sites s(10);
  s.Plan([](int, int) { return false; }, [](int n) { return n >= 2; });
  auto doc = s.Doc("4", 10);
  auto progress = std::make_shared<RunProgress>();
  auto done = std::async(std::launch::async, [&] { return RunIn(s, doc, progress); });
  {
    // Four posts wait at the receiver, and the run has settled the two before them.
    std::unique_lock lock(s.m);
    ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(30), [&] { return s.held == 4; }));
  }
  for (int i = 0; i < 3000 && progress->uploaded < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  progress->RequestStop();
  const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  s.Release();
  ASSERT_TRUE(ended);
  const PostsOutput out = done.get();
  EXPECT_EQ(out.events.back(), "S 已停止");
  EXPECT_EQ(progress->uploaded, 2);
  EXPECT_NE(GbkToUtf8(out.summary).find("上传2篇"), std::string::npos) << GbkToUtf8(out.summary);
  // Every article listed was collected; the two answered are uploaded, the
  // four cut short stay unconfirmed (they may have arrived), none is
  // counted twice or lost.
  std::map<std::string, int> states;
  for (const std::string& h : out.history) ++states[h.substr(h.rfind('|') + 1)];
  EXPECT_EQ(states["uploaded"], 2);
  EXPECT_EQ(states["posting"], 4);
  long lines = 0;
  for (const auto& e : out.events) lines += e.rfind("L t", 0) == 0;
  EXPECT_EQ(lines, progress->collected.load());
  EXPECT_EQ(static_cast<size_t>(lines), out.history.size());
}

TEST(CollectionUploads, UploadConnectionsRuleAndItsBounds) {
  struct Case {
    const char* uploads;
    const char* interval;
    long want;
  };
  const Case cases[] = {{"1", "0", 1}, {"4", "0", 4}, {"16", "0", 16}, {"17", "0", 16}, {"0", "0", 1},
                        {"", "0", 1},  {"x", "0", 1}, {"4", "1", 1},   {"4", "x", 4}};
  for (const Case& c : cases) {
    CollectionRules r;
    r.set(R::UploadConnections, c.uploads);
    r.set(R::ArticleInterval, c.interval);
    EXPECT_EQ(UploadConnectionsOf(r), c.want) << c.uploads << " " << c.interval;
  }
  EXPECT_EQ(UploadConnectionsOf(CollectionRules()), 1);
}
