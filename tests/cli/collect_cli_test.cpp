// moling-cli collect over several rule sets, with --skip-seen and the lock on
// the working folder, run as processes against a local site.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CliProcess.h"
#include "DroppingSite.h"
#include "LocalServer.h"
#include "TestSupport.h"
#include "database/History.h"
#include "text/Gbk.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using clitest::Result;
using clitest::Wait;

pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir, const std::string& tag) {
  return clitest::Spawn(args, dir, std::nullopt, tag);
}
Result Cli(const std::vector<std::string>& args, const fs::path& dir) { return clitest::Run(args, dir); }

// Two sites in one server: /a/ and /b/, each a list of article links; the
// articles can be made slow, uploads are kept.
struct Sites {
  LocalServer server;
  std::atomic<int> articles{0};
  std::atomic<int> slowMs{0};
  // The receiver kills this process once it has the post, before answering:
  // the post is on the site, the program never learns it.
  std::atomic<pid_t> killAtPost{0};
  std::mutex m;
  std::vector<std::string> lists[2];
  std::vector<std::string> posts;

  Sites() {
    server.svr().Get(R"(/(a|b)/list\.html)", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard l(m);
      std::string page = "<ul>";
      for (const auto& n : lists[q.matches[1] == "a" ? 0 : 1])
        page += "<li><a href=\"" + n + ".html\">" + n + "</a></li>";
      r.set_content(page + "</ul>", "text/html; charset=utf-8");
    });
    server.svr().Get(R"(/(a|b)/(\w+)\.html)", [this](const httplib::Request& q, httplib::Response& r) {
      ++articles;
      if (slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
      r.set_content("<div>" + q.matches[2].str() + " body</div>", "text/html");
    });
    server.svr().Post("/up", [this](const httplib::Request& q, httplib::Response& r) {
      {
        std::lock_guard l(m);
        posts.push_back(q.body.substr(0, q.body.find('&')));
      }
      if (const pid_t pid = killAtPost.exchange(0)) {
        kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      r.set_content("ok", "text/plain");
    });
    server.Start();
  }
  // The handlers use the members: stop serving before they go.
  ~Sites() { server.Stop(); }
  void List(int site, std::vector<std::string> names) {
    std::lock_guard l(m);
    lists[site] = std::move(names);
  }
  std::vector<std::string> Posts() {
    std::lock_guard l(m);
    return posts;
  }
  std::string Ini(const char* site) {
    return std::string("SourceUrl = ") + server.Url(std::string("/") + site + "/list.html") +
           "\nTitleStart = <ul>\nTitleEnd = </ul>\nBodyStart = <div>\nBodyEnd = </div>\nCollectCount = 5\n"
           "UploadAfterCollect = 1\nInterfaceAddress = " + server.Url("/up") + "\nCategoryItem = x--1\n";
  }
};

}  // namespace

TEST(CollectCli, SeveralRuleSetsWithSkipSeenPostOnlyWhatIsNew) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  Sites sites;
  sites.List(0, {"a1", "a2"});
  sites.List(1, {"b1"});
  fs::create_directory(d.path() / "rules");
  WriteFile(d.file("rules/1-a.ini"), sites.Ini("a"));
  WriteFile(d.file("rules/2-b.ini"), sites.Ini("b"));
  WriteFile(d.file("rules/last-used.txt"), "1-a\n");

  const Result first = Cli({"collect", "--skip-seen", "--no-status", "rules"}, d.path());
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "a1\na2\nb1\n");
  EXPECT_EQ(sites.Posts(), (std::vector<std::string>{"bt=a1", "bt=a2", "bt=b1"}));
  // Each rule set named, each with its summary.
  const size_t a = first.err.find("[规则] rules/1-a.ini\n");
  const size_t b = first.err.find("[规则] rules/2-b.ini\n");
  ASSERT_NE(a, std::string::npos) << first.err;
  ASSERT_NE(b, std::string::npos) << first.err;
  EXPECT_NE(first.err.find("[结果] 共1页 采集2篇 上传2篇 失败0次", a), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("[结果] 共1页 采集1篇 上传1篇 失败0次", b), std::string::npos) << first.err;

  sites.List(0, {"a3", "a1", "a2"});
  const Result second = Cli({"collect", "--skip-seen", "--no-status", "rules/1-a.ini", "rules/2-b.ini"}, d.path());
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "a3\n");
  EXPECT_EQ(sites.articles, 4);
  EXPECT_EQ(sites.Posts().size(), 4u);
  EXPECT_NE(second.err.find("[结果] 共1页 采集1篇 上传1篇 失败0次 跳过2篇"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("[结果] 共1页 采集0篇 上传0篇 失败0次 跳过1篇"), std::string::npos) << second.err;

  // Without --skip-seen (and no SkipSeen in the files) everything again.
  const Result plain = Cli({"collect", "--no-status", "rules/2-b.ini"}, d.path());
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, "b1\n");
  EXPECT_EQ(moling::History(d.file("db1.mdb")).Count(), 4);
}

TEST(CollectCli, ABadRuleSetFailsTheExitCodeButTheOthersStillRun) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  Sites sites;
  sites.List(1, {"b1"});
  WriteFile(d.file("bad.ini"), "SourceUrl = http://\n");
  WriteFile(d.file("b.ini"), sites.Ini("b"));
  const Result r = Cli({"collect", "--no-status", "bad.ini", "missing.ini", "b.ini"}, d.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "b1\n");
  EXPECT_NE(r.err.find("请先设置采集规则"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.ini"), std::string::npos) << r.err;

  const Result usage = Cli({"collect", "--test", "b.ini", "bad.ini"}, d.path());
  EXPECT_EQ(usage.code, 2);
  for (const std::string option : {"--connections", "--upload-connections"}) {
    for (const char* n : {"0", "17", "x"}) {
      const Result connections = Cli({"collect", option, n, "b.ini"}, d.path());
      EXPECT_EQ(connections.code, 2) << option << " " << n;
      EXPECT_NE(connections.err.find(option + " takes a whole number from 1 to 16"), std::string::npos)
          << connections.err;
    }
  }
  const Result wide = Cli({"collect", "--no-status", "--connections", "8", "--upload-connections", "4", "b.ini"}, d.path());
  EXPECT_EQ(wide.code, 0) << wide.err;
  EXPECT_EQ(wide.out, "b1\n");
  EXPECT_NE(wide.err.find("[结果] 共1页 采集1篇 上传1篇 失败0次"), std::string::npos) << wide.err;
  // An amount that is no number stops the run where it is, without 结束:
  // said on standard error, and the code says it failed.
  std::string noNumber = sites.Ini("b");
  noNumber.replace(noNumber.find("CollectCount = 5"), 16, "CollectCount = abc");
  WriteFile(d.file("abc.ini"), noNumber);
  const Result stopped = Cli({"collect", "abc.ini"}, d.path());
  EXPECT_EQ(stopped.code, 1);
  EXPECT_NE(stopped.err.find("the run stopped at \"正在工作中,请等待....4\" without 结束"), std::string::npos)
      << stopped.err;
  fs::create_directory(d.path() / "empty");
  const Result empty = Cli({"collect", "empty"}, d.path());
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("empty: no .ini files"), std::string::npos) << empty.err;
}

// Two scheduled runs on one folder: the second waits for the first, or with
// --no-wait leaves at once with its own status.
TEST(CollectCli, TwoCollectionsInOneFolderNeverOverlap) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  Sites sites;
  sites.List(0, {"a1", "a2"});
  sites.slowMs = 1500;  // the first run outlasts a slow start of the others
  WriteFile(d.file("a.ini"), sites.Ini("a"));

  const pid_t first = Spawn({"collect", "--no-status", "a.ini"}, d.path(), "first");
  for (int i = 0; i < 500 && sites.articles == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(sites.articles, 1);  // under way (both pages may be asked for at once)

  const Result busy = Cli({"collect", "--no-wait", "a.ini"}, d.path());
  EXPECT_EQ(busy.code, 75);
  EXPECT_NE(busy.err.find("another collection runs in this folder (process " + std::to_string(first) + ")"),
            std::string::npos)
      << busy.err;
  EXPECT_TRUE(busy.out.empty());

  const pid_t second = Spawn({"collect", "--no-status", "a.ini"}, d.path(), "second");
  const Result one = Wait(first, d.path(), "first");
  const Result two = Wait(second, d.path(), "second");
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_NE(two.err.find("waiting for it to end"), std::string::npos) << two.err;
  // Strictly one after the other: the first's two posts before the second's.
  EXPECT_EQ(sites.Posts(), (std::vector<std::string>{"bt=a1", "bt=a2", "bt=a1", "bt=a2"}));
  EXPECT_EQ(sites.articles, 4);
}

// Ctrl-C while waiting for the folder: no run, status 130.
TEST(CollectCli, CtrlCWhileWaitingForTheFolder) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  Sites sites;
  sites.List(0, {"a1"});
  sites.slowMs = 1500;
  WriteFile(d.file("a.ini"), sites.Ini("a"));
  const pid_t first = Spawn({"collect", "a.ini"}, d.path(), "first");
  for (int i = 0; i < 500 && sites.articles == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const pid_t second = Spawn({"collect", "a.ini"}, d.path(), "second");
  for (int i = 0; i < 500 && ReadFile(d.file(".second.err")).find("waiting") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(second, SIGINT);
  const Result two = Wait(second, d.path(), "second");
  EXPECT_EQ(two.code, 130) << two.err;
  EXPECT_TRUE(two.out.empty()) << two.out;
  EXPECT_EQ(Wait(first, d.path(), "first").code, 0);
  EXPECT_EQ(sites.articles, 1);
}

// kill -9 between the receiver getting the post and the program recording
// the answer: the next run does not post it again but counts it unconfirmed;
// on request it is posted again.
TEST(CollectCli, AKillBetweenPostAndRecordLeavesItUnconfirmedNeverPostedTwice) {
  TempDir d;
  MakeDb(d.file("db1.mdb"), {});
  Sites sites;
  sites.List(0, {"a1", "a2"});
  WriteFile(d.file("a.ini"), sites.Ini("a"));

  const pid_t first = Spawn({"collect", "--skip-seen", "--no-status", "a.ini"}, d.path(), "first");
  sites.killAtPost = first;
  const Result killed = Wait(first, d.path(), "first");
  EXPECT_EQ(killed.code, 128 + SIGKILL);
  EXPECT_EQ(sites.Posts(), std::vector<std::string>{"bt=a1"});

  const Result second = Cli({"collect", "--skip-seen", "--no-status", "a.ini"}, d.path());
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "a2\n");
  EXPECT_EQ(sites.Posts(), (std::vector<std::string>{"bt=a1", "bt=a2"}));
  EXPECT_NE(second.err.find("[结果] 共1页 采集1篇 上传1篇 失败0次 未确认1篇"), std::string::npos) << second.err;

  const Result list = Cli({"history", "list"}, d.path());
  EXPECT_NE(list.out.find("\t未确认\t" + sites.server.Url("/a/a1.html")), std::string::npos) << list.out;

  const Result retry = Cli({"history", "retry-unconfirmed", "--site", sites.server.Url("/")}, d.path());
  EXPECT_EQ(retry.code, 0) << retry.err;
  EXPECT_EQ(retry.out.rfind("1 unconfirmed article will be posted again", 0), 0u) << retry.out;
  const Result third = Cli({"collect", "--skip-seen", "--no-status", "a.ini"}, d.path());
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(sites.Posts(), (std::vector<std::string>{"bt=a1", "bt=a2", "bt=a1"}));
  EXPECT_NE(third.err.find("[结果] 共1页 采集1篇 上传1篇 失败0次 跳过1篇"), std::string::npos) << third.err;
}

// A stand-in WordPress site at /wp/ (REST root found at /wp/wp-json/) that
// answers a new post as told.
struct WordPressSite {
  enum class Post { kMade, kRefused, kLostThenLookupRefused, kKill };
  LocalServer server;
  std::atomic<Post> post{Post::kMade};
  std::atomic<pid_t> pid{0};
  std::mutex m;
  std::vector<std::string> titles;  // of every post that arrived

  WordPressSite() {
    server.svr().Get("/wp/wp-json/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"namespaces":["wp/v2"]})", "application/json");
    });
    server.svr().Get("/wp/wp-json/wp/v2/users/me", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"id":7,"name":"Ed","capabilities":{"publish_posts":true}})", "application/json");
    });
    server.svr().Post("/wp/wp-json/wp/v2/posts", [this](const httplib::Request& q, httplib::Response& r) {
      const size_t at = q.body.find("\"title\":\"") + 9;
      {
        std::lock_guard l(m);
        titles.push_back(q.body.substr(at, q.body.find('"', at) - at));
      }
      switch (post.load()) {
        case Post::kMade:
          r.status = 201;
          r.set_content(R"({"id":41,"link":"http://wp.test/?p=41"})", "application/json");
          break;
        case Post::kRefused:
          r.status = 400;
          r.set_content(R"({"code":"rest_invalid_param","message":"bad"})", "application/json");
          break;
        case Post::kLostThenLookupRefused:
          r.status = 502;
          break;
        case Post::kKill:
          if (const pid_t p = pid.exchange(0)) kill(p, SIGKILL);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          break;
      }
    });
    server.svr().Get("/wp/wp-json/wp/v2/categories", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"([{"id":3,"name":"x"}])", "application/json");
    });
    // The look-up after a lost answer.
    server.svr().Get("/wp/wp-json/wp/v2/posts", [](const httplib::Request&, httplib::Response& r) {
      r.status = 403;
      r.set_content(R"({"code":"rest_forbidden","message":"no"})", "application/json");
    });
    server.Start();
  }
  ~WordPressSite() { server.Stop(); }
  std::vector<std::string> Titles() {
    std::lock_guard l(m);
    return titles;
  }
};

// A WordPress post goes through the same states as the form post: "posting"
// before it goes out; a refusal puts it back (posted again by the next run);
// a post that may have been made stays unconfirmed and is not posted again.
TEST(CollectCli, WordPressPostsInDoubtStayUnconfirmedRefusedOnesArePostedAgain) {
  using Post = WordPressSite::Post;
  const struct Case {
    const char* what;
    Post first;
    moling::HistoryState after;
    std::vector<std::string> postsAfterSecondRun;
    const char* secondSummary;
  } cases[] = {
      {"refused", Post::kRefused, moling::HistoryState::kCollected, {"a1", "a1"},
       "[结果] 共1页 采集1篇 上传1篇 失败0次"},
      {"answer lost", Post::kLostThenLookupRefused, moling::HistoryState::kPosting, {"a1"},
       "[结果] 共1页 采集0篇 上传0篇 失败0次 未确认1篇"},
      {"killed", Post::kKill, moling::HistoryState::kPosting, {"a1"},
       "[结果] 共1页 采集0篇 上传0篇 失败0次 未确认1篇"},
  };
  ::setenv("MOLING_WP_PASSWORD", "pw", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    MakeDb(d.file("db1.mdb"), {});
    Sites sites;
    sites.List(0, {"a1"});
    WordPressSite wordpress;
    WriteFile(d.file("a.ini"), sites.Ini("a") + "PublishTo = wordpress\nWordPressUrl = " + wordpress.server.Url("/wp") +
                                   "\nWordPressUser = ed\n");
    wordpress.post = c.first;
    const pid_t first = Spawn({"collect", "--skip-seen", "--no-status", "a.ini"}, d.path(), "first");
    wordpress.pid = first;
    const Result one = Wait(first, d.path(), "first");
    EXPECT_NE(one.code, 0) << one.err;
    EXPECT_EQ(wordpress.Titles(), std::vector<std::string>{"a1"});
    EXPECT_EQ(moling::History(d.file("db1.mdb")).State(sites.server.Url("/a/a1.html")), c.after);

    wordpress.post = Post::kMade;
    const Result two = Cli({"collect", "--skip-seen", "--no-status", "a.ini"}, d.path());
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(wordpress.Titles(), c.postsAfterSecondRun);
    EXPECT_NE(two.err.find(c.secondSummary), std::string::npos) << two.err;
    EXPECT_TRUE(sites.Posts().empty());  // nothing went to the form's address
  }
  ::unsetenv("MOLING_WP_PASSWORD");
}

// The lock lives beside the database: two runs on one working folder,
// started from two different folders, still take turns.
TEST(CollectCli, TwoFoldersOneWorkingFolderStillTakeTurns) {
  TempDir d;
  fs::create_directory(d.path() / "work");
  fs::create_directory(d.path() / "x");
  fs::create_directory(d.path() / "y");
  MakeDb(d.file("work/db1.mdb"), {});
  Sites sites;
  sites.List(0, {"a1"});
  sites.slowMs = 1500;
  const std::string ini = d.file("a.ini");
  WriteFile(ini, sites.Ini("a"));
  const std::string work = d.file("work");

  const pid_t first = Spawn({"--workdir", work, "collect", "--no-status", ini}, d.path() / "x", "first");
  for (int i = 0; i < 500 && sites.articles == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sites.articles, 1);
  const Result busy = Cli({"--workdir", work, "collect", "--no-wait", ini}, d.path() / "y");
  EXPECT_EQ(busy.code, 75) << busy.err;
  EXPECT_TRUE(fs::exists(d.path() / "work" / "moling.lock"));
  EXPECT_EQ(Wait(first, d.path() / "x", "first").code, 0);
  EXPECT_EQ(sites.Posts().size(), 1u);
}

// Articles are saved in the folder the command is started in, as ever, even
// when --workdir puts its database (and the history keeping their names)
// elsewhere; the rule file is named from there too.
TEST(CollectCli, ArticlesGoToTheFolderItIsStartedIn) {
  TempDir d;
  fs::create_directory(d.path() / "work");
  fs::create_directory(d.path() / "here");
  MakeDb(d.file("work/db1.mdb"), {});
  Sites sites;
  sites.List(0, {"a1"});
  WriteFile(d.file("here/a.ini"), sites.Ini("a") + "SaveAfterCollect = 1\nSkipSeen = 1\n");
  const Result r = Cli({"--workdir", d.file("work"), "collect", "--no-status", "a.ini"}, d.path() / "here");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(d.file("here/a1.txt")), "a1 body");
  EXPECT_FALSE(fs::exists(d.path() / "work" / "a1.txt"));
  std::vector<std::string> files;
  moling::History(d.file("work/db1.mdb")).ForEach("", [&](const moling::HistoryEntry& e) { files.push_back(e.fileName); });
  EXPECT_EQ(files, std::vector<std::string>{"a1.txt"});
}

// The command line shows what the window's run shows: a list page without
// article links is said with its address (exit 1); a link that cannot work
// fails its article alone; resets count the same at every connection count.
TEST(CollectCli, NoListBadLinksAndResetsShowTheSameAtEveryWidth) {
  TempDir d;
  DroppingSite site;
  site.Page("/empty.html", "<html><ul><li>soon</li></ul></html>");
  site.Page("/list.html", "<ul><li><a href=\"/a1.html\">a1</a></li><li><a href=\"javascript:void(0)\">js</a></li>"
                          "<li><a href=\"/gone.html\">gone</a></li><li><a href=\"/a2.html\">a2</a></li></ul>");
  site.Page("/a1.html", "<div>a1 body</div>");
  site.Page("/a2.html", "<div>a2 body</div>");
  const std::string rules = "TitleStart = <ul>\nTitleEnd = </ul>\nBodyStart = <div>\nBodyEnd = </div>\n";
  WriteFile(d.file("empty.ini"), "SourceUrl = " + site.Url("/empty.html") + "\n" + rules);
  WriteFile(d.file("list.ini"), "SourceUrl = " + site.Url("/list.html") + "\n" + rules + "CollectCount = 4\n");

  const Result none = Cli({"collect", "--no-status", "empty.ini"}, d.path());
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("提示: 列表页上没有找到文章链接\n地址: " + site.Url("/empty.html")), std::string::npos)
      << none.err;

  setenv("MOLING_RETRY_WAIT_MS", "0", 1);  // the retry rule's waits, not waited here
  std::string firstErr;
  for (const char* connections : {"1", "8"}) {
    SCOPED_TRACE(connections);
    site.DropFirst("/a1.html", 1);
    site.DropFirst("/a2.html", 2);
    const Result r = Cli({"collect", "--no-status", "--connections", connections, "list.ini"}, d.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "异常2\na1\n异常2\n异常2\n异常2\n异常2\na2\n");
    EXPECT_NE(r.err.find("[结果] 共1页 采集2篇 上传0篇 失败5次"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("请查询网络是否畅通"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(原因: 服务器回答 HTTP 404 (找不到页面) 地址: " + site.Url("/gone.html") + ")"),
              std::string::npos) << r.err;
    // Every progress and summary line the same at both widths.
    if (firstErr.empty()) firstErr = r.err;
    else EXPECT_EQ(r.err, firstErr);
  }
  unsetenv("MOLING_RETRY_WAIT_MS");
}
