#include "net/HttpClient.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

namespace moling {

namespace {


void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// Called about once a second even while nothing arrives.
int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const HttpClient*>(self)->CancelRequested() ? 1 : 0;
}

// libcurl refuses an address holding blanks or control bytes; pages link to
// such addresses all the same, so they go out percent-encoded.
std::string EscapeBlanks(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

bool HasSchemeAndHost(const std::string& url) {
  size_t rest;
  if (StartsWithNoCase(url, "http://")) rest = 7;
  else if (StartsWithNoCase(url, "https://")) rest = 8;
  else return false;
  return rest < url.size() && url.find_first_of("/?#", rest) != rest;
}

HttpClient::HttpClient() {
  GlobalInit();
  h_ = curl_easy_init();
  if (!h_) return;
  // Options of the client's whole life. The handle is never reset: a reset
  // leaks the cookie engine's file list in this libcurl.
  CURL* h = h_;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookies kept in memory only
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, not even from the environment
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpClient::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpClient::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  // Bodies are decoded here, not by libcurl: it takes a compressed body that
  // stops before its end for a whole one.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &HttpClient::OnPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_PRIVATE, this);
  char* defaultCa = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &defaultCa) == CURLE_OK && defaultCa)
    defaultCaFile_ = defaultCa;
}

HttpClient::~HttpClient() {
  Detach();
  EndDecoder();
  curl_easy_cleanup(h_);
}

namespace {

// Body bytes arrive in blocks of at most this size (CURL_MAX_WRITE_SIZE), and
// are decoded in blocks of it.
constexpr size_t kBlock = 16 * 1024;

// The first capacity of a body: the mark halved (rounding up) until it is
// small, so that doubling from it meets the mark and never goes far past it.
size_t FirstCapacity(size_t mark) {
  size_t c = std::max<size_t>(mark, 1);
  while (c > 8 * kBlock) c = c / 2 + c % 2;
  return c;
}

}  // namespace

bool HttpClient::Keep(const char* data, size_t len) {
  std::string& sink = *sink_;
  // Counted after decoding: a small compressed page that unpacks to
  // gigabytes stops here, a block at a time, and lets its memory go.
  if (len > maxBody_ || sink.size() > maxBody_ - len) {
    tooBig_ = true;
    std::string().swap(sink);
    return false;
  }
  if (sink.size() + len > sink.capacity())
    sink.reserve(sink.capacity() < FirstCapacity(maxBody_) ? FirstCapacity(maxBody_)
                                                            : std::max(2 * sink.capacity(), sink.size() + len));
  sink.append(data, len);
  return true;
}

void HttpClient::EndDecoder() {
  if (!zs_) return;
  inflateEnd(zs_);
  delete zs_;
  zs_ = nullptr;
}

bool HttpClient::Inflate(const char* data, size_t len) {
  if (!zs_) {
    zs_ = new z_stream{};
    // 15 + 32: a zlib or a gzip header, whichever the data has.
    if (inflateInit2(zs_, 15 + 32) != Z_OK) {
      delete zs_;
      zs_ = nullptr;
      return false;
    }
    zsEnded_ = zsRaw_ = false;
  }
  char out[kBlock];
  zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs_->avail_in = static_cast<uInt>(len);
  while (zs_->avail_in > 0) {
    if (zsEnded_) {
      // Another gzip member may follow; anything else after the end is
      // padding some servers add, and is dropped.
      if (zs_->avail_in >= 2 && zs_->next_in[0] == 0x1F && zs_->next_in[1] == 0x8B && inflateReset(zs_) == Z_OK) {
        zsEnded_ = false;
        continue;
      }
      return true;
    }
    zs_->next_out = reinterpret_cast<Bytef*>(out);
    zs_->avail_out = sizeof out;
    const int rc = inflate(zs_, Z_NO_FLUSH);
    if (rc == Z_DATA_ERROR && !zsRaw_ && zs_->total_out == 0 && coding_ == "deflate") {
      // "deflate" sent as bare deflate data, without the zlib header.
      const Bytef* again = reinterpret_cast<const Bytef*>(data);
      if (inflateReset2(zs_, -15) != Z_OK) return false;
      zsRaw_ = true;
      zs_->next_in = const_cast<Bytef*>(again);
      zs_->avail_in = static_cast<uInt>(len);
      continue;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    const size_t made = sizeof out - zs_->avail_out;
    if (made > 0 && !Keep(out, made)) return false;
    if (rc == Z_STREAM_END) zsEnded_ = true;
    else if (made == 0 && rc == Z_BUF_ERROR) break;
  }
  return true;
}

bool HttpClient::TakeBody(const char* data, size_t len) {
  if (coding_.empty() || coding_ == "identity" || !decode_) return Keep(data, len);
  if (coding_ != "gzip" && coding_ != "x-gzip" && coding_ != "deflate") {
    badCoding_ = true;  // a coding that was not asked for
    return false;
  }
  if (Inflate(data, len)) return true;
  if (!tooBig_) badCoding_ = true;
  return false;
}

size_t HttpClient::OnBody(char* data, size_t size, size_t n, void* self) {
  auto* c = static_cast<HttpClient*>(self);
  const size_t len = size * n;
  if (c->sink_ && !c->TakeBody(data, len)) return 0;
  return len;
}

int HttpClient::OnPrereq(void* self, char*, char*, int, int) {
  auto* c = static_cast<HttpClient*>(self);
  // libcurl sends a request again by itself when the kept-alive connection
  // it went on dies before any answer. Such an attempt is a failure like
  // any other, counted and shown by whoever made the request.
  if (++c->sends_ > 1 && c->oneSend_) {
    c->resendRefused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t HttpClient::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* c = static_cast<HttpClient*>(self);
  const size_t len = size * n;
  if (len >= 5 && strncasecmp(data, "HTTP/", 5) == 0) {  // new response
    c->location_ = false;
    c->contentType_.clear();
    c->coding_.clear();
    c->links_.clear();
  } else if (len >= 17 && strncasecmp(data, "Content-Encoding:", 17) == 0) {
    std::string_view v(data + 17, len - 17);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    c->coding_.clear();
    for (const char ch : v) c->coding_ += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  } else if (len >= 5 && strncasecmp(data, "Link:", 5) == 0) {
    std::string_view v(data + 5, len - 5);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    c->links_.emplace_back(v);
  } else if (len >= 9 && strncasecmp(data, "Location:", 9) == 0) {
    c->location_ = true;
  } else if (len >= 13 && strncasecmp(data, "Content-Type:", 13) == 0) {
    std::string_view v(data + 13, len - 13);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    c->contentType_.assign(v);
  }
  return len;
}

bool HttpClient::Get(const std::string& url, std::string& body) {
  body.clear();
  if (Perform(url, &body, nullptr)) return true;
  body.clear();
  return false;
}

bool HttpClient::PostForm(const std::string& url, const std::string& body) {
  // The answer is read and dropped as it comes: a long one must not fail a
  // post the receiver has made.
  return Perform(url, nullptr, &body);
}

bool HttpClient::Exchange(const std::string& method, const std::string& url,
                          const std::vector<std::string>& headers, const std::string* body, std::string& answer) {
  answer.clear();
  method_ = &method;
  extraHeaders_ = &headers;
  anyStatus_ = true;
  const bool ok = Perform(url, &answer, body);
  method_ = nullptr;
  extraHeaders_ = nullptr;
  anyStatus_ = false;
  return ok;
}

bool HttpClient::Perform(const std::string& url, std::string* body, const std::string* form) {
  if (!Begin(url, body, form)) return false;
  if (driver_) {
    driver_->RunUntilDone(*this);
    return End(doneCode_);
  }
  return End(curl_easy_perform(h_));
}

bool HttpClient::Begin(const std::string& url, std::string* body, const std::string* form) {
  Detach();
  status_ = 0;
  contentType_.clear();
  links_.clear();
  transferCode_ = 0;
  cancelled_ = false;
  error_.clear();
  if (!h_) {
    error_ = "HTTP client unavailable";
    return false;
  }
  if (CancelRequested()) {
    cancelled_ = true;
    transferCode_ = CURLE_ABORTED_BY_CALLBACK;
    error_ = "cancelled";
    return false;
  }
  // Never complete a partial address from an earlier request: it would send
  // the request to some other host.
  if (!HasSchemeAndHost(url)) {
    error_ = "address without scheme and host: " + url;
    return false;
  }
  CURL* h = h_;
  curl_easy_setopt(h, CURLOPT_URL, EscapeBlanks(url).c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleTimeout_);
  if (caFile_ != appliedCaFile_) {
    const std::string& ca = caFile_.empty() ? defaultCaFile_ : caFile_;
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.empty() ? nullptr : ca.c_str());
    appliedCaFile_ = caFile_;
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalLimitMs_);

  curl_slist* headers = nullptr;
  bool ownAccept = false;
  if (extraHeaders_) {
    for (const std::string& line : *extraHeaders_) {
      headers = curl_slist_append(headers, line.c_str());
      ownAccept = ownAccept || StartsWithNoCase(line, "Accept:");
    }
  }
  if (!ownAccept) headers = curl_slist_append(headers, "Accept: text/html, */*");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_ && *method_ != "GET" && *method_ != "POST" ? method_->c_str() : nullptr);
  if (form) {
    // A request with a body goes out on a connection of its own: libcurl
    // sends a request again by itself when a reused connection dies before
    // any answer, and a post the receiver already made would be made twice.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (form && extraHeaders_) {
    // A request body of Exchange, as the caller's headers describe it; the
    // connection may carry later requests.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_NONE);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form->data());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    decode_ = true;
    oneSend_ = false;
  } else if (form) {
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
    // HTTP/1.0, or HTTP/1.1 for a run; closed after the answer either way,
    // as no later post may use it.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, http11Posts_ ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form->data());
    // The answer is dropped: nothing to decode.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    decode_ = false;
    oneSend_ = false;
  } else {
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_NONE);
    // A connection that carried a failure or a 204 may hold bytes of a
    // broken answer: never send the next request on it.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, freshNext_ ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Servers and CDNs send gzip even unasked: ask for gzip and deflate, and
    // decode them here (OnBody). A body that cannot be decoded, or stops
    // before its end, fails the request.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    decode_ = true;
    oneSend_ = true;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  headers_ = headers;

  // The caller's string starts empty, without memory of an earlier body.
  if (body) std::string().swap(*body);
  sink_ = body;
  tooBig_ = false;
  location_ = false;
  EndDecoder();
  coding_.clear();
  badCoding_ = false;
  redirectUrl_.clear();
  sends_ = 0;
  resendRefused_ = false;
  return true;
}

bool HttpClient::End(int code) {
  const auto rc = static_cast<CURLcode>(code);
  CURL* h = h_;
  sink_ = nullptr;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers_);
  headers_ = nullptr;

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status_);
  char* redirect = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) redirectUrl_ = redirect;
  freshNext_ = true;
  const bool cutShort = rc == CURLE_OK && zs_ && !zsEnded_;
  EndDecoder();
  if (resendRefused_) {
    // As the same reset reads on a connection of its own.
    transferCode_ = CURLE_RECV_ERROR;
    error_ = "connection lost before any answer";
    return false;
  }
  if (badCoding_) {
    transferCode_ = CURLE_BAD_CONTENT_ENCODING;
    error_ = "content coding cannot be decoded";
    return false;
  }
  if (cutShort) {
    transferCode_ = CURLE_PARTIAL_FILE;
    error_ = "compressed body ends before its end";
    return false;
  }
  transferCode_ = rc;
  if (rc != CURLE_OK) {
    cancelled_ = rc == CURLE_ABORTED_BY_CALLBACK;
    error_ = tooBig_ ? "response too large" : curl_easy_strerror(rc);
    return false;
  }
  if (anyStatus_) {
    // Any status is an answer; only a transfer that carried one may be reused.
    freshNext_ = status_ == 204 || status_ >= 400;
    if (status_ < 200 || status_ > 299) error_ = "HTTP status " + std::to_string(status_);
    return true;
  }
  if (status_ < 200 || status_ > 299) {
    error_ = "HTTP status " + std::to_string(status_);
    return false;
  }
  if (location_) {
    error_ = "redirect not followed";
    return false;
  }
  freshNext_ = status_ == 204;
  return true;
}

void HttpClient::SetDriver(HttpDriver* driver) {
  Detach();
  driver_ = driver;
  if (h_) curl_easy_setopt(h_, CURLOPT_SHARE, driver ? driver->share_ : nullptr);
}

void HttpClient::Detach() {
  if (attached_) driver_->Remove(*this);
  EndDecoder();
  if (headers_) {  // a started request that nobody finished
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    sink_ = nullptr;
  }
  started_ = finished_ = startFailed_ = false;
}

void HttpClient::StartGet(const std::string& url) { Start(url, nullptr); }

void HttpClient::StartPost(const std::string& url, const std::string& form) { Start(url, &form); }

void HttpClient::Start(const std::string& url, const std::string* form) {
  asyncBody_.clear();
  // A post's answer is dropped as it comes, as PostForm drops it.
  if (!Begin(url, form ? nullptr : &asyncBody_, form)) {
    started_ = finished_ = startFailed_ = true;
    return;
  }
  started_ = true;
  if (!driver_) {  // no driver: the request is made here and now
    doneCode_ = curl_easy_perform(h_);
    finished_ = true;
    return;
  }
  driver_->Add(*this);
}

bool HttpClient::FinishGet(std::string& body) {
  body.clear();
  if (!started_ || !finished_) return false;
  const bool failedEarly = startFailed_;
  started_ = finished_ = startFailed_ = false;
  if (failedEarly) return false;
  const bool ok = End(doneCode_);
  if (ok) body = std::move(asyncBody_);
  asyncBody_.clear();
  return ok;
}

bool HttpClient::Await(std::string& body) {
  while (Pending()) {
    if (CancelRequested()) {
      Cancel();
      transferCode_ = CURLE_ABORTED_BY_CALLBACK;
      cancelled_ = true;
      error_ = "cancelled";
      body.clear();
      return false;
    }
    driver_->Step(50);
  }
  return FinishGet(body);
}

HttpDriver::HttpDriver(long perHost, long extraConnections) {
  GlobalInit();
  m_ = curl_multi_init();
  share_ = curl_share_init();
  // The run's cookies and name look-ups hold for every one of its clients.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_multi_setopt(m_, CURLMOPT_MAX_HOST_CONNECTIONS, perHost);
  curl_multi_setopt(m_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  curl_multi_setopt(m_, CURLMOPT_MAXCONNECTS, perHost * 2 + 2 + extraConnections);
}

HttpDriver::~HttpDriver() {
  curl_multi_cleanup(m_);
  curl_share_cleanup(share_);
}

void HttpDriver::Add(HttpClient& client) {
  client.attached_ = true;
  curl_multi_add_handle(m_, client.h_);
}

void HttpDriver::Remove(HttpClient& client) {
  client.attached_ = false;
  curl_multi_remove_handle(m_, client.h_);
}

void HttpDriver::Step(int timeoutMs) {
  if (timeoutMs > 0 && running_ > 0) curl_multi_poll(m_, nullptr, 0, timeoutMs, nullptr);
  curl_multi_perform(m_, &running_);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    HttpClient* c = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &c);
    const CURLcode rc = msg->data.result;
    curl_multi_remove_handle(m_, msg->easy_handle);
    if (!c) continue;
    c->attached_ = false;
    c->doneCode_ = rc;
    c->finished_ = true;
  }
}

void HttpDriver::RunUntilDone(HttpClient& client) {
  client.started_ = true;
  client.finished_ = false;
  Add(client);
  Step(0);
  // A stop cuts the transfer short at the next step, even while no byte moves.
  while (!client.finished_) {
    if (client.CancelRequested()) {
      Remove(client);
      client.doneCode_ = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    Step(50);
  }
  client.started_ = client.finished_ = false;
}

}  // namespace moling
