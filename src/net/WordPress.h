#pragma once
// Publishing to a WordPress site through its REST API: the REST root found
// from the front page's Link header, Basic authentication with an
// application password, JSON in UTF-8. Every text here is UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace moling {

class HttpClient;

enum class PostStatus { kPublish, kDraft, kPending };
// "publish", "draft" or "pending" (any case, blanks around it dropped).
std::optional<PostStatus> ParsePostStatus(std::string_view text);
const char* PostStatusName(PostStatus status);

struct WordPressSite {
  std::string url;       // the site's address
  std::string user;      // the login name
  std::string password;  // an application password, never the login one
  PostStatus status = PostStatus::kPublish;
  std::string passwordRefused;  // why the kept password was not used, with the fix
};

struct WordPressPost {
  long id = 0;
  std::string link;
};

enum class WordPressFailure {
  kNone,
  kNetwork,          // no answer, or the server failed (5xx): worth trying again
  kNotWordPress,     // no REST API at the address
  kBadLogin,         // 401
  kForbidden,        // 403, or the user may not post with the status asked
  kTooManyRequests,  // 429
  kCategoryMissing,
  kRejected,         // any other answer the site gave
};

// A text body as HTML: one <p> per line that holds more than blanks, with
// & < > " escaped.
std::string TextToParagraphs(std::string_view text);

// One site as a run or an upload uses it: Connect first, then FindCategory,
// then Post for every article.
class WordPressClient {
 public:
  WordPressClient(HttpClient& http, WordPressSite site);

  // Finds the REST root and logs in; checks that the user may create posts
  // with the status asked. False with failure() and message() set.
  bool Connect();
  // The category of that name among the site's categories; an empty name
  // means none (the site's default). False when there is no such category.
  bool FindCategory(const std::string& name);
  // Creates the post; html is the body as it goes into the post.
  bool Post(const std::string& title, const std::string& html, WordPressPost& out);

  WordPressFailure failure() const { return failure_; }
  // Why the last step failed, in words for the user.
  const std::string& message() const { return message_; }
  // Only a failure without an answer from WordPress may be tried again: a
  // refused login or right stays refused.
  bool Retryable() const { return failure_ == WordPressFailure::kNetwork; }
  // Whether a post that failed may have been made all the same (sent, then
  // no answer or a server error): false when it surely was not.
  bool PostInDoubt() const { return !unanswered_.empty(); }
  const std::string& restRoot() const { return root_; }
  // The user's display name, known after Connect.
  const std::string& displayName() const { return displayName_; }
  long categoryId() const { return categoryId_; }

 private:
  // The address of a route ("wp/v2/posts") with a query ("a=1&b=2").
  std::string Route(const std::string& route, const std::string& query = {}) const;
  // One REST request; false without an answer (failure_ set then).
  bool Call(const std::string& method, const std::string& url, const std::string* json, std::string& answer);
  bool Fail(WordPressFailure failure, std::string message);
  bool FailNoAnswer(const std::string& url);
  // Looks for the user's own recent post of that title, made by an attempt
  // whose answer was lost; false when the lookup itself failed.
  bool FindUnanswered(const std::string& title, WordPressPost& out, bool& found);
  // failure_ and message_ for an answer that is not 2xx.
  bool FailFromAnswer(const std::string& answer, const char* what);

  HttpClient& http_;
  WordPressSite site_;
  std::string root_;
  std::string displayName_;
  long categoryId_ = 0;
  long userId_ = 0;
  std::string unanswered_;  // title of a post that may have been made without an answer
  WordPressFailure failure_ = WordPressFailure::kNone;
  std::string message_;
};

// The file beside the database (db1.mdb) that keeps application passwords,
// one "address<TAB>user<TAB>password" line each, readable by its owner only.
std::string CredentialsPath(const std::string& dbPath);
// The password for that site and user: MOLING_WP_PASSWORD when set, else the
// one the credentials file keeps; empty when neither has one. The file is
// used only when it is a regular file of this user that no one else may read
// or write (as ssh uses a key); otherwise refused says why and how to mend it.
std::string WordPressPassword(const std::string& dbPath, const std::string& url, const std::string& user,
                              std::string* refused = nullptr);
// Keeps the password in the credentials file (mode 0600); an empty password
// removes the line. False when the file could not be written.
bool SaveWordPressPassword(const std::string& dbPath, const std::string& url, const std::string& user,
                           const std::string& password);

}  // namespace moling
