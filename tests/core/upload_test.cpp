#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "LocalServer.h"
#include "TestSupport.h"
#include "net/HttpClient.h"
#include "net/Upload.h"
#include "net/WordPress.h"

using namespace moling;
using testsupport::G;

TEST(UploadBody, Cases) {
  struct Case {
    std::string title, text, category, want;
  };
  const Case cases[] = {
      {"ab c", "x", "12", "bt=ab%20c&lr=x&fl=12"},
      {"t", "a\r\nb", "", "bt=t&lr=a%0D%0Ab&fl="},
      // "&", "=" and "+" inside a field are escaped: a form parser would cut
      // the field at "&" and read "+" as a blank. The separators stay.
      {"", "1+1=2 & more", "3", "bt=&lr=1%2B1%3D2%20%26%20more&fl=3"},
      {"a&lr=b", "", "x=y", "bt=a%26lr%3Db&lr=&fl=x%3Dy"},
      {"", "[x]", "", "bt=&lr=%5Bx%5D&fl="},
      {G("中"), "", "", "bt=%D6%D0&lr=&fl="},
      {"#%*<>", "/?", "", "bt=%23%25%2A%3C%3E&lr=/?&fl="},
      // Each byte on its own: a second byte below 0x81 passes unless it is a mark.
      {"\xB0\x40\xB0\x5B\xB0\x7F", "\x7F\x80\x81", "", "bt=%B0@%B0%5B%B0\x7F&lr=\x7F\x80%81&fl="},
      {"", "", "", "bt=&lr=&fl="},
  };
  for (const auto& c : cases) EXPECT_EQ(UploadBody(c.title, c.text, c.category), c.want) << c.want;
}

TEST(UploadBody, EveryByteOnce) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string want = "bt=&lr=";
  for (int c = 0; c < 0x21; ++c) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    want += hex;
  }
  want += "!\"%23$%25%26'()%2A%2B,-./0123456789:;%3C%3D%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B\\%5D^_`"
          "abcdefghijklmnopqrstuvwxyz{|}~\x7F\x80";
  for (int c = 0x81; c < 256; ++c) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    want += hex;
  }
  want += "&fl=";
  EXPECT_EQ(UploadBody("", all, ""), want);
}

TEST(CategoryValue, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {G("要闻--12"), "12"},
      {G("要闻-- 12 "), "12"},
      {G("要闻--\t12\r\n"), "12"},
      {G("要闻--1--2"), "1--2"},
      {"abc", "bc"},  // no "--": from the second byte on
      {" a b ", "a b"},
      {"a", ""},
      {"", ""},
      {G("要闻--"), ""},
      {"--x\x7F", "x\x7F"},
  };
  for (const auto& [item, want] : cases) EXPECT_EQ(CategoryValue(item), want) << item;
}

TEST(SendUpload, PostsTheBodyToTheAddress) {
  testsupport::LocalServer server;
  server.svr().Post("/api/add.php", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.set_content("whatever the site says", "text/html");
  });
  server.Start();

  HttpClient client;
  const std::string body = UploadBody(G("标题 1"), G("第一行\r\n第二行 & 1+1"), CategoryValue(G("要闻--12")));
  ASSERT_TRUE(SendUpload(client, server.Url("/api/add.php"), body)) << client.error();
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "bt=%B1%EA%CC%E2%201&lr=%B5%DA%D2%BB%D0%D0%0D%0A%B5%DA%B6%FE%D0%D0%20%26%201%2B1&fl=12");

  EXPECT_FALSE(SendUpload(client, server.Url("/missing"), body));
  EXPECT_FALSE(SendUpload(client, "", body));
}

// A text body for WordPress: one paragraph a line, marks escaped, blank lines
// dropped; the line ends of either kind.
TEST(TextToParagraphs, Cases) {
  const struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"", ""},
      {"a", "<p>a</p>\n"},
      {"a\r\nb\n", "<p>a</p>\n<p>b</p>\n"},
      {"x & y <b> \"q\" 'r'", "<p>x &amp; y &lt;b&gt; &quot;q&quot; 'r'</p>\n"},
      {"one\n \t \n\ntwo", "<p>one</p>\n<p>two</p>\n"},
      {"中文😀", "<p>中文😀</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(moling::TextToParagraphs(c.text), c.html) << c.text;
}

// The application passwords beside the database: readable by the owner
// only, one per site and user, replaced and removed; the environment wins.
TEST(WordPressPasswords, KeptBesideTheDatabaseForItsOwnerOnly) {
  testsupport::TempDir d;
  ::unsetenv("MOLING_WP_PASSWORD");
  const std::string db = d.file("db1.mdb");
  EXPECT_EQ(moling::WordPressPassword(db, "http://a.test", "ed"), "");
  ASSERT_TRUE(moling::SaveWordPressPassword(db, "http://a.test/", "ed", "pw one"));
  ASSERT_TRUE(moling::SaveWordPressPassword(db, "http://b.test", "ed", "pw two"));
  struct stat st {};
  ASSERT_EQ(::stat(moling::CredentialsPath(db).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(moling::CredentialsPath(db), d.file("wordpress-passwords"));
  EXPECT_EQ(moling::WordPressPassword(db, "HTTP://A.test", "ed"), "pw one");
  EXPECT_EQ(moling::WordPressPassword(db, "http://a.test", "other"), "");
  ASSERT_TRUE(moling::SaveWordPressPassword(db, "http://a.test", "ed", "pw three"));
  EXPECT_EQ(moling::WordPressPassword(db, "http://a.test", "ed"), "pw three");
  ASSERT_TRUE(moling::SaveWordPressPassword(db, "http://a.test", "ed", ""));
  EXPECT_EQ(moling::WordPressPassword(db, "http://a.test", "ed"), "");
  EXPECT_EQ(moling::WordPressPassword(db, "http://b.test", "ed"), "pw two");
  EXPECT_FALSE(moling::SaveWordPressPassword(db, "http://a.test", "ed", "line\nbreak"));
  ::setenv("MOLING_WP_PASSWORD", "from env", 1);
  EXPECT_EQ(moling::WordPressPassword(db, "http://b.test", "ed"), "from env");
  ::unsetenv("MOLING_WP_PASSWORD");
}

// The password file is used as ssh uses a key: only a regular file of the
// user that no one else may read or write; otherwise refused with the fix,
// and a login fails with that reason before any request.
TEST(WordPressPasswords, AFileOthersCouldReadOrSwapIsRefused) {
  ::unsetenv("MOLING_WP_PASSWORD");
  const std::string line = "http://a.test\ted\tpw\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& file, const std::string& elsewhere)> make;
    const char* said;  // empty: used
  } cases[] = {
      {"private", [&](const std::string& f, const std::string&) { testsupport::WriteFile(f, line); ::chmod(f.c_str(), 0600); }, ""},
      {"others read", [&](const std::string& f, const std::string&) { testsupport::WriteFile(f, line); ::chmod(f.c_str(), 0644); },
       "的权限 0644 让别人也能读写, 不予使用: 请执行 chmod 600 "},
      {"group reads", [&](const std::string& f, const std::string&) { testsupport::WriteFile(f, line); ::chmod(f.c_str(), 0640); },
       "的权限 0640 让别人也能读写, 不予使用: 请执行 chmod 600 "},
      {"symlink", [&](const std::string& f, const std::string& e) {
         testsupport::WriteFile(e, line);
         ::chmod(e.c_str(), 0600);
         ASSERT_EQ(::symlink(e.c_str(), f.c_str()), 0);
       }, "是符号链接, 不予使用: 请删除它"},
      {"fifo", [&](const std::string& f, const std::string&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "不是普通文件, 不予使用: 请删除它"},
      {"folder", [&](const std::string& f, const std::string&) { ASSERT_EQ(::mkdir(f.c_str(), 0700), 0); },
       "不是普通文件, 不予使用: 请删除它"},

      // Another user's file (made so only where the tests run as root).
      {"not owned", [&](const std::string& f, const std::string&) {
         testsupport::WriteFile(f, line);
         ::chmod(f.c_str(), 0600);
         ASSERT_EQ(::chown(f.c_str(), 4321, 4321), 0);
       }, "不属于当前用户, 不予使用: 请删除它"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "not owned" && ::geteuid() != 0) continue;
    testsupport::TempDir d;
    const std::string db = d.file("db1.mdb"), file = moling::CredentialsPath(db);
    c.make(file, d.file("elsewhere"));
    std::string refused;
    const std::string password = moling::WordPressPassword(db, "http://a.test", "ed", &refused);
    if (!*c.said) {
      EXPECT_EQ(password, "pw");
      EXPECT_EQ(refused, "");
      continue;
    }
    EXPECT_EQ(password, "");
    EXPECT_NE(refused.find(file), std::string::npos) << refused;
    EXPECT_NE(refused.find(c.said), std::string::npos) << refused;
    if (std::string(c.said).find("chmod") != std::string::npos)
      EXPECT_EQ(refused.substr(refused.size() - file.size()), file);
    HttpClient http;
    WordPressSite given;
    given.url = "http://a.test";
    given.user = "ed";
    given.passwordRefused = refused;
    WordPressClient site(http, given);
    EXPECT_FALSE(site.Connect());
    EXPECT_EQ(site.failure(), WordPressFailure::kBadLogin);
    EXPECT_EQ(site.message(), refused);
  }
  // Saving a password mends a mode too open and keeps the other lines.
  testsupport::TempDir d;
  const std::string db = d.file("db1.mdb"), file = moling::CredentialsPath(db);
  testsupport::WriteFile(file, line);
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(moling::SaveWordPressPassword(db, "http://b.test", "ed", "pw b"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(moling::WordPressPassword(db, "http://a.test", "ed"), "pw");
  EXPECT_EQ(moling::WordPressPassword(db, "http://b.test", "ed"), "pw b");
}

// A post whose creation got a server error may exist all the same: the next
// attempt finds it instead of making it twice. (A stand-in site: the real
// WordPress never loses an answer on purpose.)
TEST(WordPressClient, AnAttemptWithoutAnAnswerIsNotPostedTwice) {
  testsupport::LocalServer site;
  int posts = 0;
  std::string made;
  site.svr().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Link", "<" + site.Url("/wp-json/") + ">; rel=\"https://api.w.org/\"");
    res.set_content("<html></html>", "text/html");
  });
  site.svr().Get("/wp-json/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"namespaces":["oembed/1.0","wp/v2"]})", "application/json");
  });
  site.svr().Get("/wp-json/wp/v2/users/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":7,"name":"Ed","capabilities":{"publish_posts":true}})", "application/json");
  });
  site.svr().Post("/wp-json/wp/v2/posts", [&](const httplib::Request& req, httplib::Response& res) {
    ++posts;
    made = req.body;
    res.status = 502;  // made, but the answer is lost on the way
  });
  site.svr().Get("/wp-json/wp/v2/posts", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("author"), "7");
    res.set_content(made.empty() ? "[]" : R"([{"id":41,"link":"http://x/?p=41","title":{"raw":"T&1"}}])",
                    "application/json");
  });
  site.Start();
  moling::HttpClient http;
  moling::WordPressClient wordpress(http, {site.Url(""), "ed", "pw", moling::PostStatus::kPublish});
  ASSERT_TRUE(wordpress.Connect()) << wordpress.message();
  EXPECT_EQ(wordpress.restRoot(), site.Url("/wp-json/"));
  moling::WordPressPost post;
  EXPECT_FALSE(wordpress.Post("T&1", "<p>x</p>", post));
  EXPECT_TRUE(wordpress.Retryable());
  EXPECT_TRUE(wordpress.PostInDoubt());
  ASSERT_TRUE(wordpress.Post("T&1", "<p>x</p>", post)) << wordpress.message();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(post.id, 41);
  EXPECT_EQ(post.link, "http://x/?p=41");
  EXPECT_NE(made.find("\"title\":\"T&1\""), std::string::npos) << made;
}

// A receiver that decodes the form the standard way ("+" as a blank, %XX as
// a byte, fields split at "&") gets every field back byte for byte.
TEST(SendUpload, StandardFormDecodingGivesTheFieldsBack) {
  testsupport::LocalServer server;
  std::mutex mu;
  std::vector<std::map<std::string, std::string>> posts;
  server.svr().Post("/add", [&](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> fields;
    for (const auto& [k, v] : req.params) fields[k] += v;
    fields["#count"] = std::to_string(req.params.size());
    std::lock_guard l(mu);
    posts.push_back(fields);
    res.set_content("ok", "text/plain");
  });
  server.Start();

  struct Case {
    std::string title, text, category;
  };
  const Case cases[] = {
      {G("网站优化心得&经验+技巧"), G("正文"), "12"},
      {"1+1=2 & more", "a=b&c=d", "1&2"},
      {"%", "%26 typed literally", "%2B"},
      {"a&lr=b&fl=c", "x&bt=y", "=&+"},
      {"+ +", " leading and trailing ", "\t"},
      // GBK characters whose second byte is a mark: "[", "\\", "]", "@", "`".
      {"\x81\x5B\x81\x5C\x81\x5D", "\x81\x40\x81\x60", "\x81\x7E"},
      {G("中文标题"), G("第一行\r\n第二行 & 1+1=2\r\n"), G("要闻")},
  };
  HttpClient client;
  for (const auto& c : cases) {
    ASSERT_TRUE(SendUpload(client, server.Url("/add"), UploadBody(c.title, c.text, c.category))) << client.error();
  }
  ASSERT_EQ(posts.size(), std::size(cases));
  for (size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(posts[i]["#count"], "3") << i;
    EXPECT_EQ(posts[i]["bt"], cases[i].title) << i;
    EXPECT_EQ(posts[i]["lr"], cases[i].text) << i;
    EXPECT_EQ(posts[i]["fl"], cases[i].category) << i;
  }
}
