#pragma once
// The HTTP client of the upload and of the collection run: one libcurl easy
// handle, cookies kept for the client's life, redirects never followed, no
// proxy. Blanks and control bytes in an address are sent as %XX; other bytes
// are left to libcurl.
#include <atomic>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLM;
typedef void CURLSH;
struct curl_slist;
struct z_stream_s;

namespace moling {

class HttpClient;

// Many transfers at once on one thread: one libcurl multi handle with its
// pool of kept-alive connections, at most perHost connections to one host,
// and cookies shared by every client that goes through it. Every call is
// made on the one thread that owns it.
class HttpDriver {
 public:
  // extraConnections: kept-alive connections to other hosts beyond the
  // per-host ones (a run's upload receiver).
  explicit HttpDriver(long perHost, long extraConnections = 0);
  ~HttpDriver();
  HttpDriver(const HttpDriver&) = delete;
  HttpDriver& operator=(const HttpDriver&) = delete;

  // Moves every transfer on; waits at most timeoutMs for something to do.
  void Step(int timeoutMs);
  // Whether any transfer was under way at the last step.
  bool Busy() const { return running_ > 0; }

 private:
  friend class HttpClient;
  void Add(HttpClient& client);
  void Remove(HttpClient& client);
  // Runs the transfers until the client's own is done.
  void RunUntilDone(HttpClient& client);

  CURLM* m_;
  CURLSH* share_;
  int running_ = 0;
};

inline constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 2.0.50727)";
inline constexpr const char* kAccept = "text/html, */*";

// True when url has an http or https scheme and a host.
bool HasSchemeAndHost(const std::string& url);

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET; true with the body exactly as received on a 2xx answer without a
  // Location header, after gzip or deflate content coding is undone (those
  // two are asked for). A compressed body that does not reach its end fails
  // as a body cut short does. One request is one attempt: a connection that
  // dies before any answer is a failure, never sent again unseen. On false,
  // error() says why.
  bool Get(const std::string& url, std::string& body);

  // POST of a form body (HTTP/1.0, on a fresh connection). Success as for Get;
  // the response body is read and dropped.
  bool PostForm(const std::string& url, const std::string& body);

  // A request of any method with headers of its own ("Name: value"; an
  // Accept among them replaces the client's) and an optional body. True
  // when an answer of any status arrived (status() says which, answer holds
  // its body); false when none did (error() says why). Redirects are not
  // followed.
  bool Exchange(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                const std::string* body, std::string& answer);
  // From now on every request goes through the driver (its connections and
  // cookies), and a blocking request moves the driver's other transfers on
  // while it waits. The driver outlives the client's requests.
  void SetDriver(HttpDriver* driver);
  // Form posts as HTTP/1.1 instead of HTTP/1.0. Every request with a body
  // goes out on a fresh connection all the same: only then is it never sent
  // twice by the library's own retry.
  void SetHttp11Posts(bool on) { http11Posts_ = on; }

  // A GET started without waiting (needs a driver): Pending() until the
  // driver has finished it, then Finish() gives what Get would have.
  // Destroying or restarting the client cuts it short.
  void StartGet(const std::string& url);
  // The same for a form post (as PostForm sends it); form must live until
  // the post is finished or cut short.
  void StartPost(const std::string& url, const std::string& form);
  bool Pending() const { return started_ && !finished_; }
  bool FinishGet(std::string& body);
  // Waits for a started request (the driver moves every transfer on), then
  // FinishGet; a stop cuts it short and gives false.
  bool Await(std::string& body);
  HttpDriver* driver() const { return driver_; }
  // Cuts a started request short.
  void Cancel() { Detach(); }

  // Requests under way or started later fail at once while *flag is true.
  void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
  // A second such flag (a run's own stop, beside the program's closing).
  void SetStopFlag(const std::atomic<bool>* flag) { stop_ = flag; }
  // CA bundle to trust instead of the system's (tests); empty = the system's.
  void SetCaFile(std::string path) { caFile_ = std::move(path); }
  // Time-outs in seconds: connect, and no byte received.
  void SetTimeouts(long connectSeconds, long idleSeconds) {
    connectTimeout_ = connectSeconds;
    idleTimeout_ = idleSeconds;
  }
  // Longest time one request may take in all, in milliseconds: a server that
  // drips a byte now and then must not hold a caller forever.
  void SetTotalTimeLimit(long ms) { totalLimitMs_ = ms; }
  // Largest body taken, in bytes once decoded; a larger one fails the
  // request (CURLE_WRITE_ERROR) as soon as it passes the mark and lets go of
  // what it held. A body never holds much more memory than the mark.
  void SetMaxBody(size_t bytes) { maxBody_ = bytes; }
  size_t maxBody() const { return maxBody_; }
  static constexpr size_t kDefaultMaxBody = 32u << 20;

  const std::string& error() const { return error_; }
  long status() const { return status_; }
  // Value of the Content-Type header of the last answer (blanks around it
  // removed); empty when it had none.
  const std::string& contentType() const { return contentType_; }
  // Values of the Link headers of the last answer, in order.
  const std::vector<std::string>& links() const { return links_; }
  // Where the last answer's Location header pointed, made absolute; empty
  // when it had none.
  const std::string& redirectUrl() const { return redirectUrl_; }
  // The last request failed because its body passed the SetMaxBody mark.
  bool tooLarge() const { return tooBig_; }
  // libcurl's result code of the last request (0 = the transfer itself worked).
  int transferCode() const { return transferCode_; }
  // True while either flag asks requests to stop.
  bool CancelRequested() const {
    return (cancel_ && cancel_->load()) || (stop_ && stop_->load());
  }
  // True when the last request was cut short by one of the flags.
  bool cancelled() const { return cancelled_; }

 private:
  friend class HttpDriver;
  bool Perform(const std::string& url, std::string* body, const std::string* form);
  void Start(const std::string& url, const std::string* form);
  // Set by Exchange for its request only.
  const std::string* method_ = nullptr;
  const std::vector<std::string>* extraHeaders_ = nullptr;
  bool anyStatus_ = false;
  // The two halves of a request around the transfer itself; Begin false
  // means the request failed before it went out.
  bool Begin(const std::string& url, std::string* body, const std::string* form);
  bool End(int rc);
  void Detach();
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static int OnPrereq(void* self, char*, char*, int, int);
  // Body bytes as they arrive: decoded when a coding was asked for.
  bool TakeBody(const char* data, size_t len);
  bool Inflate(const char* data, size_t len);
  // Into the sink, within the mark.
  bool Keep(const char* data, size_t len);
  void EndDecoder();

  CURL* h_;
  const std::atomic<bool>* cancel_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  long totalLimitMs_ = 5 * 60 * 1000;
  int transferCode_ = 0;
  bool cancelled_ = false;
  std::string caFile_;
  std::string appliedCaFile_;
  std::string defaultCaFile_;
  bool freshNext_ = false;
  long connectTimeout_ = 30;
  long idleTimeout_ = 60;
  std::string* sink_ = nullptr;
  bool tooBig_ = false;
  // Content coding: asked for on this request, named by the answer, and the
  // decoder of the body under way.
  bool decode_ = false;
  std::string coding_;
  z_stream_s* zs_ = nullptr;
  bool zsEnded_ = false, zsRaw_ = false, badCoding_ = false;
  // This request: connections it was sent on, and whether libcurl wanted to
  // send it again after its connection died.
  int sends_ = 0;
  bool oneSend_ = false, resendRefused_ = false;
  std::string redirectUrl_;
  size_t maxBody_ = kDefaultMaxBody;
  bool location_ = false;
  long status_ = 0;
  std::string contentType_;
  std::vector<std::string> links_;
  std::string error_;
  struct curl_slist* headers_ = nullptr;
  HttpDriver* driver_ = nullptr;
  bool http11Posts_ = false;
  bool attached_ = false;
  bool started_ = false, finished_ = false, startFailed_ = false;
  int doneCode_ = 0;
  std::string asyncBody_;
};

}  // namespace moling
