/*
 * Talks to a WordPress site over its REST API through HttpClient, and keeps the site passwords on
 * disk. WordPressClient::Connect finds and checks the REST root, then the login and the user's
 * capabilities. It stores root_ and userId_, which Route, FindCategory and Post rely on, so
 * Connect comes first; FindCategory then sets categoryId_ for Post. Every failure goes through
 * Fail, which records failure_ and message_ and returns false. Post keeps the title of an attempt
 * with an unknown outcome in unanswered_ and looks for that post before sending the title again.
 * Passwords come from an environment variable or a tab-separated file beside the database, which
 * is rewritten through a temporary file and a rename.
 */
#include "net/WordPress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/FailureCause.h"
#include "net/HttpClient.h"

namespace moling {

namespace {

// The rel parameter that marks the REST root link; it is matched as a substring of the parameters
// that follow a link's target.
constexpr const char* kApiRel = "rel=\"https://api.w.org/\"";

// Trims bytes at or below 0x20 at both ends and lowers ASCII letters only; other bytes pass
// unchanged, e.g. " Draft\r" gives "draft".
std::string TrimmedLower(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keeps only letters, digits and "-_.~"; every other byte, each byte of a UTF-8 sequence included,
// becomes %XX. For example "a b&c" gives "a%20b%26c", so a name cannot split the query at "&" or
// "=".
std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The REST root a Link header value names, or empty.
std::string ApiRootFromLinks(const std::vector<std::string>& links) {
  for (const std::string& header : links) {
    // One header may carry several links, separated by commas outside <>.
    size_t at = 0;
    while ((at = header.find('<', at)) != std::string::npos) {
      const size_t close = header.find('>', at);
      if (close == std::string::npos) break;
      const size_t next = header.find('<', close);
      const std::string params = header.substr(close + 1, (next == std::string::npos ? header.size() : next) - close - 1);
      if (params.find(kApiRel) != std::string::npos) return header.substr(at + 1, close - at - 1);
      at = close + 1;
    }
  }
  return {};
}

// Term names come back with & < > " ' as HTML entities.
std::string DecodeEntities(std::string s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#039;", "'"}, {"&#39;", "'"}};
  std::string out;
  // Entities are tried in table order at each "&"; an "&" that starts none of them is copied as it
  // is. One pass only, so "&amp;lt;" gives "&lt;".
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& [from, to] : kEntities) {
        if (s.compare(i, std::strlen(from), from) == 0) {
          out += to;
          i += std::strlen(from);
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

QJsonDocument ParseJson(const std::string& text) {
  // The bytes of text are read in place, not copied, and are needed only while fromJson runs. A
  // parse failure gives a null document whose object() and array() are empty, so every field then
  // reads as empty or zero.
  return QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
}

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

std::optional<PostStatus> ParsePostStatus(std::string_view text) {
  // Case and surrounding blanks are ignored; any other word, or an empty one, gives nullopt.
  const std::string l = TrimmedLower(text);
  if (l == "publish") return PostStatus::kPublish;
  if (l == "draft") return PostStatus::kDraft;
  if (l == "pending") return PostStatus::kPending;
  return std::nullopt;
}

const char* PostStatusName(PostStatus status) {
  switch (status) {
    case PostStatus::kDraft: return "draft";
    case PostStatus::kPending: return "pending";
    // Every status other than draft and pending, kPublish included, is sent as "publish".
    default: return "publish";
  }
}

// One <p> for each line that holds more than blanks, tabs and CRs, with & < > " escaped and
// leading blanks kept. For example "a<b\r\n\n c" gives "<p>a&lt;b</p>\n<p> c</p>\n", and empty
// text gives "".
std::string TextToParagraphs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t from = 0;
  // The "<=" also handles a last line without "\n"; after a final "\n" it sees one empty line,
  // which is skipped.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      out += "<p>";
      for (const char c : line) {
        switch (c) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '"': out += "&quot;"; break;
          default: out += c;
        }
      }
      out += "</p>\n";
    }
    from = end + 1;
  }
  return out;
}

WordPressClient::WordPressClient(HttpClient& http, WordPressSite site) : http_(http), site_(std::move(site)) {}

bool WordPressClient::Fail(WordPressFailure failure, std::string message) {
  failure_ = failure;
  message_ = std::move(message);
  return false;
}

std::string WordPressClient::Route(const std::string& route, const std::string& query) const {
  // A site without pretty permalinks names its root "…/index.php?rest_route=/".
  const bool queryRoot = root_.find('?') != std::string::npos;
  std::string url = root_ + route;
  if (!query.empty()) url += (queryRoot ? "&" : "?") + query;
  return url;
}

bool WordPressClient::Call(const std::string& method, const std::string& url, const std::string* json,
                           std::string& answer) {
  // Basic authentication: base64 of "user:password", with the application password.
  const QByteArray login = QByteArray::fromStdString(site_.user + ":" + site_.password).toBase64();
  std::vector<std::string> headers = {"Accept: application/json", "Authorization: Basic " + login.toStdString()};
  if (json) headers.push_back("Content-Type: application/json; charset=utf-8");
  // Cleared before the exchange, so a call that gets any answer leaves failure_ at kNone.
  failure_ = WordPressFailure::kNone;
  message_.clear();
  // Any answer counts as success, a 4xx or 5xx included: callers check the status and use
  // FailFromAnswer.
  if (!http_.Exchange(method, url, headers, json, answer)) return FailNoAnswer(url);
  return true;
}

bool WordPressClient::FailNoAnswer(const std::string& url) {
  if (http_.cancelled()) return Fail(WordPressFailure::kNetwork, "已停止");
  return Fail(WordPressFailure::kNetwork, "请查询网络是否畅通: " + http_.error() + " (" + url + ")");
}

bool WordPressClient::FailFromAnswer(const std::string& answer, const char* what) {
  const long status = http_.status();
  const QJsonObject error = ParseJson(answer).object();
  std::string said = Utf8(error.value("message").toString());
  const std::string code = Utf8(error.value("code").toString());
  // The error body's message and code are joined, e.g. " (Sorry [rest_forbidden])". A 5xx is filed
  // as kNetwork, which Post treats as a post that may have been made.
  if (!code.empty()) said += (said.empty() ? "" : " ") + ("[" + code + "]");
  const std::string tail = said.empty() ? "" : " (" + said + ")";
  switch (status) {
    case 401:
      return Fail(WordPressFailure::kBadLogin,
                  "WordPress 登录失败: 用户名“" + site_.user + "”或应用程序密码不对" + tail);
    case 403:
      return Fail(WordPressFailure::kForbidden,
                  std::string("WordPress 拒绝") + what + ": 用户“" + site_.user + "”没有这个权限" + tail);
    case 404:
      return Fail(WordPressFailure::kNotWordPress,
                  std::string("WordPress 找不到") + what + ": REST API 已关闭, 或该地址不是 WordPress 站点" + tail);
    case 429:
      return Fail(WordPressFailure::kTooManyRequests, "WordPress 站点请求过多 (429), 请稍后再试" + tail);
    default:
      if (status >= 500)
        return Fail(WordPressFailure::kNetwork, "WordPress 站点出错 (HTTP " + std::to_string(status) + ")" + tail);
      return Fail(WordPressFailure::kRejected,
                  std::string("WordPress 拒绝") + what + " (HTTP " + std::to_string(status) + ")" + tail);
  }
}

bool WordPressClient::Connect() {
  // Cleared first, so a failed Connect leaves no root behind. The checks below need no request.
  root_.clear();
  if (!HasSchemeAndHost(site_.url))
    return Fail(WordPressFailure::kNotWordPress, "WordPress 地址须以 http:// 或 https:// 开头: " + site_.url);
  if (site_.user.empty()) return Fail(WordPressFailure::kBadLogin, "未填写 WordPress 用户名");
  // A non-empty passwordRefused is itself the message, reported as a login failure.
  if (!site_.passwordRefused.empty()) return Fail(WordPressFailure::kBadLogin, site_.passwordRefused);
  if (site_.password.empty())
    return Fail(WordPressFailure::kBadLogin, "未设置用户“" + site_.user + "”的 WordPress 应用程序密码");
  std::string site = site_.url;
  while (site.size() > 1 && site.back() == '/') site.pop_back();

  // The front page names the REST root in its Link header.
  std::string answer;
  // Only the Link headers of the front page are used; its status and body are not checked.
  if (!http_.Exchange("GET", site + "/", {}, nullptr, answer)) return FailNoAnswer(site + "/");
  root_ = ApiRootFromLinks(http_.links());
  // Without the header (a cache or a proxy may drop it) the usual roots.
  const std::vector<std::string> candidates =
      root_.empty() ? std::vector<std::string>{site + "/wp-json/", site + "/index.php?rest_route=/"}
                    : std::vector<std::string>{root_};
  bool found = false;
  // Without the header this tries /wp-json/ first, then the index.php route. A candidate counts
  // only with a 2xx status and an index that lists the wp/v2 namespace. If a candidate gets no
  // answer at all, Connect stops before trying the next.
  for (const std::string& candidate : candidates) {
    root_ = candidate;
    // Without a login: a wrong password must not pass for a missing API.
    if (!http_.Exchange("GET", Route(""), {"Accept: application/json"}, nullptr, answer)) return FailNoAnswer(root_);
    const QJsonObject index = ParseJson(answer).object();
    if (http_.status() / 100 == 2 && index.value("namespaces").toArray().contains(QJsonValue("wp/v2"))) {
      found = true;
      break;
    }
  }
  if (!found) {
    root_.clear();
    return Fail(WordPressFailure::kNotWordPress,
                "找不到 WordPress 的 REST API: REST API 已关闭, 或 " + site_.url + " 不是 WordPress 站点");
  }

  // The login, and whether the user may post with the status asked.
  if (!Call("GET", Route("wp/v2/users/me", "context=edit"), nullptr, answer)) return false;
  // users/me needs the login, so a 401 here means a wrong user name or password.
  if (http_.status() / 100 != 2) return FailFromAnswer(answer, "登录");
  const QJsonObject me = ParseJson(answer).object();
  displayName_ = Utf8(me.value("name").toString());
  // Used by FindUnanswered to look only at this author's posts.
  userId_ = me.value("id").toInteger();
  const QJsonObject caps = me.value("capabilities").toObject();
  const char* needed = site_.status == PostStatus::kPublish ? "publish_posts" : "edit_posts";
  // When the answer has no capabilities object, the check is skipped and posting goes ahead.
  // Publishing needs publish_posts; draft and pending need edit_posts.
  if (!caps.isEmpty() && !caps.value(needed).toBool())
    return Fail(WordPressFailure::kForbidden,
                "用户“" + site_.user + "”没有" +
                    (site_.status == PostStatus::kPublish ? "发布文章" : "撰写文章") + "的权限");
  return true;
}

bool WordPressClient::FindCategory(const std::string& name) {
  // Reset first: 0 means no category in Post, which is also the result when the name is empty or
  // the lookup fails.
  categoryId_ = 0;
  if (name.empty()) return true;
  std::string answer;
  if (!Call("GET", Route("wp/v2/categories", "per_page=100&search=" + PercentEncode(name)), nullptr, answer))
    return false;
  if (http_.status() / 100 != 2) return FailFromAnswer(answer, "读取分类");
  // The search matches substrings and returns at most 100 terms. Only a name equal byte for byte,
  // after entities are decoded, is taken.
  for (const QJsonValue v : ParseJson(answer).array()) {
    const QJsonObject c = v.toObject();
    if (DecodeEntities(Utf8(c.value("name").toString())) == name) {
      categoryId_ = c.value("id").toInteger();
      return true;
    }
  }
  return Fail(WordPressFailure::kCategoryMissing, "分类“" + name + "”不存在");
}

// Looks among the 20 newest posts of this author in any of four statuses for one whose raw title
// equals title exactly. It returns true whenever the search got a 2xx answer, found or not; found
// needs a positive id.
bool WordPressClient::FindUnanswered(const std::string& title, WordPressPost& out, bool& found) {
  found = false;
  std::string answer;
  if (!Call("GET",
            Route("wp/v2/posts", "context=edit&per_page=20&orderby=date&order=desc&status=publish,draft,pending,future"
                                 "&author=" + std::to_string(userId_) + "&search=" + PercentEncode(title)),
            nullptr, answer))
    return false;
  if (http_.status() / 100 != 2) return FailFromAnswer(answer, "查找文章");
  for (const QJsonValue v : ParseJson(answer).array()) {
    const QJsonObject p = v.toObject();
    if (Utf8(p.value("title").toObject().value("raw").toString()) == title) {
      out.id = p.value("id").toInteger();
      out.link = Utf8(p.value("link").toString());
      found = out.id > 0;
      break;
    }
  }
  return true;
}

bool WordPressClient::Post(const std::string& title, const std::string& html, WordPressPost& out) {
  // The last attempt got no answer (or a server error): it may have made the
  // post all the same. Found, it is not made twice; while the site cannot
  // say, nothing is posted.
  if (unanswered_ == title) {
    bool found = false;
    // If the search fails, unanswered_ stays and the next Post searches again. Once answered it is
    // cleared, so each doubtful title is searched for only once.
    if (!FindUnanswered(title, out, found)) return false;
    unanswered_.clear();
    if (found) return true;
  }
  QJsonObject post;
  post["title"] = QString::fromStdString(title);
  post["content"] = QString::fromStdString(html);
  post["status"] = PostStatusName(site_.status);
  // Sent only when FindCategory found a category.
  if (categoryId_ > 0) post["categories"] = QJsonArray{static_cast<qint64>(categoryId_)};
  const std::string json = QJsonDocument(post).toJson(QJsonDocument::Compact).toStdString();
  std::string answer;
  // FailFromAnswer always returns false, so a non-2xx status makes created false with failure_
  // set.
  const bool created = Call("POST", Route("wp/v2/posts"), &json, answer) &&
                       (http_.status() / 100 == 2 || FailFromAnswer(answer, "发文"));
  if (!created) {
    // A server error or a request cut short after sending may have made the
    // post; no connection or a refusal surely did not.
    const bool inDoubt = failure_ == WordPressFailure::kNetwork &&
                         (http_.status() >= 500 || (http_.status() == 0 && MayHaveArrived(http_, Route("wp/v2/posts"))));
    unanswered_ = inDoubt ? title : std::string();
    return false;
  }
  unanswered_.clear();
  const QJsonObject made = ParseJson(answer).object();
  out.id = made.value("id").toInteger();
  out.link = Utf8(made.value("link").toString());
  // unanswered_ is already cleared, so a retry after this failure posts again.
  if (out.id <= 0) return Fail(WordPressFailure::kRejected, "WordPress 的回答里没有文章编号");
  return true;
}

// ---- credentials ----

std::string CredentialsPath(const std::string& dbPath) {
  // For a bare file name parent_path is empty, and the result is the relative
  // "wordpress-passwords".
  const std::filesystem::path folder = std::filesystem::path(dbPath).parent_path();
  return (folder / "wordpress-passwords").string();
}

namespace {

struct CredentialLine {
  std::string url, user, password;
};

std::string SiteKey(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return TrimmedLower(url);
}

// The credentials file, read as ssh reads a private key: only a regular
// file of this user that nobody else may read or write. A link could lead to
// anyone's file, and a file others can read has given the passwords away.
struct Credentials {
  std::vector<CredentialLine> lines;  // also of a file refused only for its mode
  std::string refused;                // why it is not used, with the fix (UTF-8)
  bool own = false;                   // a regular file of this user
};

Credentials ReadCredentials(const std::string& path) {
  Credentials out;
  const std::string again = "请删除它, 再在\"发布目标\"里重新保存密码";
  // Neither through a link nor waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A missing file (ENOENT) is no refusal: no lines and an empty reason.
  if (fd < 0) {
    if (errno == ELOOP) out.refused = "密码文件 " + path + " 是符号链接, 不予使用: " + again;
    else if (errno != ENOENT) out.refused = "密码文件 " + path + " 无法读取: " + std::strerror(errno);
    return out;
  }
  struct stat st {};
  // fstat checks the file actually opened, not a name that could be swapped after the check.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.refused = "密码文件 " + path + " 不是普通文件, 不予使用: " + again;
  } else if (st.st_uid != ::geteuid()) {
    out.refused = "密码文件 " + path + " 不属于当前用户, 不予使用: " + again;
  } else {
    out.own = true;
    // Any group or other permission bit refuses the file, but its lines are still read so that a
    // save can keep them.
    if (st.st_mode & 077) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      out.refused = "密码文件 " + path + " 的权限 " + mode + " 让别人也能读写, 不予使用: 请执行 chmod 600 " + path;
    }
    std::string text;
    char buf[4096];
    // Reads to end of file, retrying on EINTR; any other error stops with what was read so far.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines are url TAB user TAB password, split at the first two tabs, so a password may hold
      // further tabs. Lines with fewer than two tabs are skipped.
      const size_t a = line.find('\t');
      const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (b == std::string::npos) continue;
      out.lines.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string WordPressPassword(const std::string& dbPath, const std::string& url, const std::string& user,
                              std::string* refused) {
  // A non-empty variable serves every site and user, and the file is then not read, so refused is
  // left as it was.
  if (const char* env = std::getenv("MOLING_WP_PASSWORD"); env && *env) return env;
  const Credentials kept = ReadCredentials(CredentialsPath(dbPath));
  if (refused) *refused = kept.refused;
  // A refused file gives no password, even when it holds the line.
  if (!kept.refused.empty()) return {};
  for (const CredentialLine& c : kept.lines)
    if (SiteKey(c.url) == SiteKey(url) && c.user == user) return c.password;
  return {};
}

bool SaveWordPressPassword(const std::string& dbPath, const std::string& url, const std::string& user,
                           const std::string& password) {
  // A tab or line break would break the line format of the file.
  if (url.find_first_of("\t\r\n") != std::string::npos || user.find_first_of("\t\r\n") != std::string::npos ||
      password.find_first_of("\t\r\n") != std::string::npos)
    return false;
  const std::string path = CredentialsPath(dbPath);
  std::string text;
  // The lines of the user's own file stay (saving mends a mode too open);
  // a link or someone else's file is replaced, never read.
  const Credentials kept = ReadCredentials(path);
  // Lines from the user's own file are kept, even one refused for its mode; the line for this site
  // and user is dropped and written anew below.
  for (const CredentialLine& c : kept.own ? kept.lines : std::vector<CredentialLine>{})
    if (!(SiteKey(c.url) == SiteKey(url) && c.user == user)) text += c.url + "\t" + c.user + "\t" + c.password + "\n";
  // An empty password leaves the entry out, which removes it.
  if (!password.empty()) text += url + "\t" + user + "\t" + password + "\n";
  // Written under another name with mode 0600 from the start, then renamed:
  // the passwords are never readable by others, not even for a moment.
  const std::string temp = path + ".new-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only when it creates the file and is cut by the umask; fchmod
  // sets 0600 either way.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // fsync runs before the rename, so the file under the real name holds the data.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // rename replaces the old file in one step; on any failure the temporary file is removed and the
  // old file stays.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace moling
