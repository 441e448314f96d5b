// Publishing to a real WordPress: the site that tests/wordpress/wp-local.sh
// starts (its settings file is named by MOLING_TEST_WORDPRESS). Every post
// is read back through the REST API and compared with what was sent.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "AnswerDroppingProxy.h"
#include "CliProcess.h"
#include "LocalServer.h"
#include "TestSupport.h"
#include "database/History.h"
#include "net/HttpClient.h"
#include "net/WordPress.h"
#include "text/Gbk.h"

namespace {

using moling::WordPressClient;
using moling::WordPressFailure;
using moling::WordPressSite;
using testsupport::G;
namespace fs = std::filesystem;

// KEY='value' lines of the site's settings file.
std::map<std::string, std::string> SiteSettings() {
  // Parses lines of the form KEY='value' and skips all other lines. For example, A='bc' gives key
  // A and value bc (eq is 1, so substr(3, 2)), and A='' gives an empty value. With no file named
  // in the environment, the map is empty and every test is skipped.
  std::map<std::string, std::string> out;
  const char* file = std::getenv("MOLING_TEST_WORDPRESS");
  if (!file) return out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find("='");
    if (eq != std::string::npos && line.size() > eq + 2 && line.back() == '\'')
      out[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
  }
  return out;
}

class WordPressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = SiteSettings();
    // After the skip check, the password variable is cleared so that a value set by an earlier
    // test does not carry into this one.
    if (settings_["WP_URL"].empty()) GTEST_SKIP() << "no local WordPress (run through ctest -L wordpress)";
    ::unsetenv("MOLING_WP_PASSWORD");
  }

  std::string Url() { return settings_["WP_URL"]; }
  // Logs in as editor1; the post status defaults to publish.
  WordPressSite Admin(moling::PostStatus status = moling::PostStatus::kPublish) {
    return {Url(), "editor1", settings_["EDITOR1_PASSWORD"], status, {}};
  }
  // Logs in as reader1, the account the tests use as a contributor.
  WordPressSite Reader(moling::PostStatus status) {
    return {Url(), "reader1", settings_["READER1_PASSWORD"], status, {}};
  }

  // A REST route read as the administrator (the site has plain permalinks).
  QJsonDocument Read(const std::string& routeAndQuery) {
    // Authenticates with HTTP Basic using base64 of "editor1:password" and goes through
    // index.php?rest_route. A failed request records EXPECT failures but still returns whatever
    // the answer parses to.
    moling::HttpClient http;
    const std::string login =
        QByteArray::fromStdString("editor1:" + settings_["EDITOR1_PASSWORD"]).toBase64().toStdString();
    std::string answer;
    EXPECT_TRUE(http.Exchange("GET", Url() + "/index.php?rest_route=/wp/v2/" + routeAndQuery,
                              {"Authorization: Basic " + login}, nullptr, answer))
        << http.error();
    EXPECT_EQ(http.status(), 200) << answer;
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer));
  }
  // context=edit makes WordPress return the raw title and content, which Raw reads.
  QJsonObject Post(long id) { return Read("posts/" + std::to_string(id) + "&context=edit").object(); }
  // The posts whose title holds token, whatever their status.
  QJsonArray PostsWith(const std::string& token) {
    // Draft and pending posts are asked for explicitly because WordPress lists only published
    // posts by default.
    return Read("posts&context=edit&per_page=100&status=publish,draft,pending&search=" + token).array();
  }
  // Returns -1 when no category has that name, and -1 matches no post's category list.
  long CategoryId(const char* name) {
    for (const QJsonValue c : Read("categories&per_page=100").array())
      if (c.toObject().value("name").toString() == QString::fromUtf8(name)) return c.toObject().value("id").toInteger();
    return -1;
  }
  // Returns an empty string when the field or its raw member is missing.
  static std::string Raw(const QJsonObject& post, const char* field) {
    return post.value(field).toObject().value("raw").toString().toStdString();
  }
  // A word no other test's posts hold.
  static std::string Token() {
    // Combines the steady clock count with the test name, so each call within a run gives a
    // different word.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "t" + std::to_string(now) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  std::map<std::string, std::string> settings_;
};

TEST_F(WordPressTest, PostsTitleBodyCategoryAndStatusFoundThroughTheLinkHeader) {
  const std::string token = Token();
  // One post for each status, all carrying the same token.
  for (const auto status : {moling::PostStatus::kPublish, moling::PostStatus::kDraft, moling::PostStatus::kPending}) {
    SCOPED_TRACE(moling::PostStatusName(status));
    moling::HttpClient http;
    WordPressClient site(http, Admin(status));
    ASSERT_TRUE(site.Connect()) << site.message();
    // Plain permalinks: only the root the front page names answers.
    EXPECT_EQ(site.restRoot(), Url() + "/index.php?rest_route=/");
    ASSERT_TRUE(site.FindCategory("要闻")) << site.message();
    const std::string title = "新闻 " + token + " " + moling::PostStatusName(status);
    // Each blank-line-separated part becomes one <p> ending in "\n"; <, >, & and " are escaped.
    const std::string html = moling::TextToParagraphs("第一行 <b>粗</b> & \"引\"\r\n\r\n第二行");
    EXPECT_EQ(html, "<p>第一行 &lt;b&gt;粗&lt;/b&gt; &amp; &quot;引&quot;</p>\n<p>第二行</p>\n");
    moling::WordPressPost made;
    ASSERT_TRUE(site.Post(title, html, made)) << site.message();
    const QJsonObject back = Post(made.id);
    EXPECT_EQ(Raw(back, "title"), title);
    EXPECT_EQ(Raw(back, "content"), html);
    EXPECT_EQ(back.value("status").toString().toStdString(), moling::PostStatusName(status));
    // The post must carry exactly one category, the id of 要闻.
    EXPECT_EQ(back.value("categories").toArray(), QJsonArray{static_cast<qint64>(CategoryId("要闻"))});
    EXPECT_EQ(back.value("link").toString().toStdString(), made.link);
  }
}

// Each failure is named in words, and none of them is tried again.
TEST_F(WordPressTest, FailuresSayWhyAndAreNotRetried) {
  // A server that answers 404 to every GET, used for the not-WordPress case.
  testsupport::LocalServer notWordPress;
  notWordPress.svr().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/html");
  });
  notWordPress.Start();
  WordPressSite wrongPassword = Admin();
  // The password is well formed but wrong.
  wrongPassword.password = "abcd efgh ijkl mnop qrst uvwx";
  WordPressSite plainSite = Admin();
  plainSite.url = notWordPress.Url("");

  struct Case {
    const char* what;
    WordPressSite site;
    const char* category;
    WordPressFailure failure;
    const char* says;
  } cases[] = {
      {"wrong password", wrongPassword, "", WordPressFailure::kBadLogin, "登录失败"},
      {"not WordPress", plainSite, "", WordPressFailure::kNotWordPress, "不是 WordPress 站点"},
      {"missing category", Admin(), "不存在的分类", WordPressFailure::kCategoryMissing,
       "分类“不存在的分类”不存在"},
      {"contributor publishing", Reader(moling::PostStatus::kPublish), "", WordPressFailure::kForbidden,
       "没有发布文章的权限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    moling::HttpClient http;
    WordPressClient site(http, c.site);
    // The && stops early: the login failures end at Connect, while the missing category passes
    // Connect and fails in FindCategory. The cases with an empty category never reach
    // FindCategory.
    EXPECT_FALSE(site.Connect() && site.FindCategory(c.category));
    EXPECT_EQ(site.failure(), c.failure);
    EXPECT_NE(site.message().find(c.says), std::string::npos) << site.message();
    // None of the four failures counts as retryable.
    EXPECT_FALSE(site.Retryable());
  }

  // A contributor may still hand in a post for review.
  moling::HttpClient http;
  // The same contributor that is forbidden to publish may post as pending.
  WordPressClient reader(http, Reader(moling::PostStatus::kPending));
  ASSERT_TRUE(reader.Connect()) << reader.message();
  moling::WordPressPost made;
  ASSERT_TRUE(reader.Post("待审 " + Token(), "<p>x</p>", made)) << reader.message();
  EXPECT_EQ(Post(made.id).value("status").toString(), "pending");
}

// The command line's upload keeps every character of a UTF-8 title and text,
// those GBK lacks included, and the marks a form would split at.
TEST_F(WordPressTest, UploadKeepsMarksAndCharactersOutsideGbk) {
  testsupport::TempDir d;
  const std::string token = Token();
  // The title holds the marks &, +, = and both kinds of quotes, plus characters that GBK lacks.
  const std::string title = "要闻 " + token + " A&B+C=1 \"引号\" 'x' 😀 𠀀 ḿ";
  testsupport::WriteFile(d.file("a.txt"), "第一段 😀 & <i>\n第二段 ḿ\n");
  ::setenv("MOLING_WP_PASSWORD", settings_["EDITOR1_PASSWORD"].c_str(), 1);
  // The password comes from MOLING_WP_PASSWORD, set just above, not from the command line.
  const clitest::Result r = clitest::Run({"upload", "--wordpress-url", Url(), "--wordpress-user", "editor1",
                                          "--title", title, "--category", "国内", "a.txt"},
                                         d.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const QJsonArray found = PostsWith(token);
  ASSERT_EQ(found.size(), 1);
  const QJsonObject back = found[0].toObject();
  EXPECT_EQ(Raw(back, "title"), title);
  // Each line of the file becomes its own paragraph, and & and < are escaped.
  EXPECT_EQ(Raw(back, "content"), "<p>第一段 😀 &amp; &lt;i&gt;</p>\n<p>第二段 ḿ</p>\n");
  EXPECT_EQ(back.value("categories").toArray(), QJsonArray{static_cast<qint64>(CategoryId("国内"))});
  // Standard output must name the new post's id after 上传成功.
  EXPECT_NE(r.out.find("上传成功 " + std::to_string(back.value("id").toInteger())), std::string::npos) << r.out;
}

// A local site of five GBK articles for the collection runs.
class ArticleSite {
 public:
  // Serves a list of five links and the five articles, recording each request so the tests can
  // count how often the source site was asked.
  explicit ArticleSite(std::string token) : token_(std::move(token)) {
    server_.svr().Get("/list.html", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      std::string list = "<html><body><ul>";
      for (int i = 1; i <= 5; ++i)
        list += "<li><a href=\"/a" + std::to_string(i) + ".html\">" + Title(i) + "</a></li>";
      res.set_content(list + "</ul></body></html>", "text/html");
    });
    // The pattern takes a single digit, which is enough for articles 1 to 5.
    server_.svr().Get(R"(/a(\d)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      const int i = std::stoi(req.matches[1]);
      res.set_content("<html><body><div id=\"body\">" + Body(i) + "</div></body></html>", "text/html");
    });
    server_.Start();
  }
  // GBK, as the pages hold them.
  std::string Title(int i) const { return G("第") + std::to_string(i) + G("篇 ") + token_; }
  std::string Body(int i) const { return G("<p>正文") + std::to_string(i) + G(" 甲&amp;乙</p>"); }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  size_t Requests() { return server_.Requests().size(); }

  // Builds the rules text for a collection run. The value of BodyStart is quoted and its inner
  // quotes escaped because it contains quotes itself. CollectCount is 5, one for each article.
  std::string Rules(const std::string& wordpressUrl, const std::string& category) const {
    return "SourceUrl = " + Url("/list.html") +
           "\nTitleStart = <ul>\nTitleEnd = </ul>\nBodyStart = \"<div id=\\\"body\\\">\"\nBodyEnd = </div>\n"
           "CollectCount = 5\nUploadAfterCollect = 1\nSkipSeen = 1\nPublishTo = wordpress\n"
           "WordPressUrl = " + wordpressUrl + "\nWordPressUser = editor1\nPostStatus = publish\n"
           "Category = " + category + "\n";
  }

 private:
  std::string token_;
  testsupport::LocalServer server_;
};

// The same rules are run twice. The first run posts all five articles; the second posts none,
// because SkipSeen is on and the history already holds them.
TEST_F(WordPressTest, RunPublishesEveryArticleOnceAndKeepsThePostsInTheHistory) {
  testsupport::TempDir d;
  testsupport::MakeDb(d.file("db1.mdb"), {});
  const std::string token = Token();
  ArticleSite articles(token);
  testsupport::WriteFile(d.file("rules.ini"), articles.Rules(Url(), "要闻"));
  ::setenv("MOLING_WP_PASSWORD", settings_["EDITOR1_PASSWORD"].c_str(), 1);

  const clitest::Result first = clitest::Run({"collect", "--no-status", "rules.ini"}, d.path());
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.err.find("上传5篇"), std::string::npos) << first.err;
  // Skipping what it did: no second post.
  const clitest::Result second = clitest::Run({"collect", "--no-status", "rules.ini"}, d.path());
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.err.find("上传0篇"), std::string::npos) << second.err;

  const QJsonArray posts = PostsWith(token);
  ASSERT_EQ(posts.size(), 5);
  moling::History history(d.file("db1.mdb"));
  for (const QJsonValue v : posts) {
    const QJsonObject back = v.toObject();
    const std::string title = Raw(back, "title");
    // The title starts with the UTF-8 bytes of 第, so the next byte is the article's digit. For
    // example, "第2篇 …" gives '2' - '0' = 2.
    const int i = title.at(moling::GbkToUtf8(G("第")).size()) - '0';
    SCOPED_TRACE(title);
    EXPECT_EQ(title, moling::GbkToUtf8(articles.Title(i)));
    EXPECT_EQ(Raw(back, "content"), moling::GbkToUtf8(articles.Body(i)));
    EXPECT_EQ(back.value("status").toString(), "publish");
    EXPECT_EQ(back.value("categories").toArray(), QJsonArray{static_cast<qint64>(CategoryId("要闻"))});
    long id = 0;
    std::string link;
    // The history is looked up by article URL and must hold the same post id and link that
    // WordPress reports.
    ASSERT_TRUE(history.PostOf(articles.Url("/a" + std::to_string(i) + ".html"), id, link));
    EXPECT_EQ(id, back.value("id").toInteger());
    EXPECT_EQ(link, back.value("link").toString().toStdString());
  }
}

// WordPress makes the post and its answer is lost (the connection reset
// before its first byte): the run looks the post up before sending again and
// finds it, so every article is on the site once.
TEST_F(WordPressTest, APostWhoseAnswerIsLostIsLookedUpAndNeverMadeTwice) {
  testsupport::TempDir d;
  testsupport::MakeDb(d.file("db1.mdb"), {});
  const std::string token = Token();
  ArticleSite articles(token);
  const std::string site = Url();
  std::atomic<bool> once{false};
  const std::string title = moling::GbkToUtf8(G("第2篇"));
  // The proxy forwards to the site's port, taken from after the last ':' of its URL. It drops the
  // answer to a POST to the posts route whose request matches either of the two given forms of
  // article 2's title. once.exchange makes this happen for the first such request only.
  testsupport::AnswerDroppingProxy proxy(std::stoi(site.substr(site.rfind(':') + 1)), [&](const std::string& q) {
    const bool post = q.rfind("POST ", 0) == 0 && q.find("wp/v2/posts") != std::string::npos &&
                      (q.find(title) != std::string::npos || q.find("\\u7b2c2\\u7bc7") != std::string::npos);
    return post && !once.exchange(true);
  });
  proxy.HideLinkHeaders();
  testsupport::WriteFile(d.file("rules.ini"), articles.Rules(proxy.Url(""), "要闻"));
  ::setenv("MOLING_WP_PASSWORD", settings_["EDITOR1_PASSWORD"].c_str(), 1);

  const clitest::Result r = clitest::Run({"collect", "--no-status", "rules.ini"}, d.path());
  EXPECT_EQ(r.code, 0) << r.err;
  // Exactly one answer was dropped, yet the run still reports five uploads, and the site holds
  // five posts with five different titles.
  EXPECT_EQ(proxy.Dropped(), 1);
  EXPECT_NE(r.err.find("上传5篇"), std::string::npos) << r.err;
  const QJsonArray posts = PostsWith(token);
  EXPECT_EQ(posts.size(), 5);
  std::set<std::string> titles;
  for (const QJsonValue v : posts) titles.insert(Raw(v.toObject(), "title"));
  EXPECT_EQ(titles.size(), 5u);
}

// A wrong password or a missing category ends the run before its first
// request to the source site: nothing is collected, nothing posted.
TEST_F(WordPressTest, RunThatCannotPublishEndsAtItsStart) {
  // Each case makes a fresh directory, database and article site, so the request count starts at
  // zero.
  struct Case {
    const char* what;
    std::string password;
    const char* category;
    const char* says;
  } cases[] = {
      {"wrong password", "abcd efgh ijkl mnop qrst uvwx", "要闻", "登录失败"},
      {"missing category", settings_["EDITOR1_PASSWORD"], "没有这个分类", "分类“没有这个分类”不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    testsupport::MakeDb(d.file("db1.mdb"), {});
    const std::string token = Token();
    ArticleSite articles(token);
    testsupport::WriteFile(d.file("rules.ini"), articles.Rules(Url(), c.category));
    ::setenv("MOLING_WP_PASSWORD", c.password.c_str(), 1);
    const clitest::Result r = clitest::Run({"collect", "--no-status", "rules.ini"}, d.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Not one request reached the source site, and no post with the token exists.
    EXPECT_EQ(articles.Requests(), 0u);
    EXPECT_EQ(PostsWith(token).size(), 0);
  }
}

}  // namespace

namespace {

// The rule test logs in and finds the category, and posts nothing.
TEST_F(WordPressTest, RuleTestChecksTheTargetWithoutPosting) {
  // The --test run logs in and checks the category. The exit code is 0 when the category is found
  // and 1 when it is missing; in both cases the login message is printed and nothing is posted.
  struct Case {
    const char* category;
    int code;
    const char* says;
  } cases[] = {
      {"要闻", 0, "分类“要闻”: 找到"},
      {"没有这个分类", 1, "分类“没有这个分类”不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    testsupport::TempDir d;
    const std::string token = Token();
    ArticleSite articles(token);
    testsupport::WriteFile(d.file("rules.ini"), articles.Rules(Url(), c.category));
    ::setenv("MOLING_WP_PASSWORD", settings_["EDITOR1_PASSWORD"].c_str(), 1);
    const clitest::Result r = clitest::Run({"collect", "--test", "rules.ini"}, d.path());
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find("登录成功"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(PostsWith(token).size(), 0);
  }
}

}  // namespace
