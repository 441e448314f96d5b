#pragma once
// The local test site of the tests, benchmarks and fuzz targets: a
// cpp-httplib server on 127.0.0.1 (ephemeral port), serving from the moment
// it is made. It answers pages by request target, failures and statuses on
// demand, a cookie check and an upload receiver; routes of a test's own go
// before all that. Everything it received is kept in order.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"

namespace testsupport {

class TestSite {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // A plain site, or pass an httplib::SSLServer for https (or a server with
  // its own thread pool).
  explicit TestSite(std::unique_ptr<httplib::Server> svr = std::make_unique<httplib::Server>(),
                    bool https = false)
      : server_(std::move(svr), https) {
    server_.svr().Get(".*", [this](const httplib::Request& q, httplib::Response& r) { OnGet(q, r); });
    // Read through a content reader: the form parser refuses bodies above 8 KB.
    server_.svr().Post(".*", [this](const httplib::Request& q, httplib::Response& r,
                                     const httplib::ContentReader& read) {
      std::string body;
      read([&body](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
      OnPost(q, std::move(body), r);
    });
    // Headers and body go out in two writes; without this every answer
    // waits for a delayed acknowledgement.
    server_.svr().set_tcp_nodelay(true);
    server_.Start();
  }
  // The handlers use the members below: stop serving before they go.
  ~TestSite() { server_.Stop(); }
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  std::string Url(const std::string& path) const { return server_.Url(path); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  int Port() const { return server_.port(); }

  // A route of the test's own: GETs (or POSTs) whose path matches pattern
  // whole go to handle, with the groups in the request's matches. They are
  // still recorded; the first route added that matches wins.
  void Get(const std::string& pattern, Handler handle) { AddRoute("GET", pattern, std::move(handle)); }
  void Post(const std::string& pattern, Handler handle) { AddRoute("POST", pattern, std::move(handle)); }

  void Page(const std::string& target, std::string body) {
    std::lock_guard lock(m_);
    pages_[target] = std::move(body);
  }
  // The Content-Type the target is served with (else "text/html").
  void PageType(const std::string& target, std::string type) {
    std::lock_guard lock(m_);
    types_[target] = std::move(type);
  }
  // Any other target answers with this page.
  void Fallback(std::string body) {
    std::lock_guard lock(m_);
    fallback_ = std::move(body);
    hasFallback_ = true;
  }
  void FailFirst(const std::string& target, int times) {
    std::lock_guard lock(m_);
    failures_[target] = times;
  }
  // The target always answers with this status (a 3xx with a Location).
  void Status(const std::string& target, int status) {
    std::lock_guard lock(m_);
    statuses_[target] = status;
  }
  void FailUploads(int times) {
    std::lock_guard lock(m_);
    uploadFailures_ = times;
  }
  // The first request sets a cookie; later ones without it get 403.
  void RequireCookie() {
    std::lock_guard lock(m_);
    requireCookie_ = true;
  }
  // Runs in the server thread at every GET, before it is answered.
  void OnRequest(std::function<void(const std::string&)> f) {
    std::lock_guard lock(m_);
    hook_ = std::move(f);
  }
  // Posts are counted but their bodies not kept (a long benchmark).
  void KeepPostBodies(bool keep) {
    std::lock_guard lock(m_);
    keepBodies_ = keep;
  }
  // Every answer (GET and POST) held back this long: a distant site.
  void Delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_);
    delay_ = delay;
  }

  std::vector<std::string> Gets() {
    std::lock_guard lock(m_);
    return gets_;
  }
  // The bodies posted, in order.
  std::vector<std::string> Posts() {
    std::lock_guard lock(m_);
    return posts_;
  }
  size_t PostCount() {
    std::lock_guard lock(m_);
    return posts_.size();
  }
  std::vector<std::string> PostTargets() {
    std::lock_guard lock(m_);
    return postTargets_;
  }
  int Refused() {
    std::lock_guard lock(m_);
    return refused_;
  }
  // Forgets what was received (not the pages).
  void Forget() {
    std::lock_guard lock(m_);
    gets_.clear();
    posts_.clear();
    postTargets_.clear();
    refused_ = 0;
  }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handle;
  };

  void AddRoute(const char* method, const std::string& pattern, Handler handle) {
    std::lock_guard lock(m_);
    routes_.push_back({method, std::regex(pattern), std::move(handle)});
  }
  // Answers from the test's own route that matches, if any.
  bool Routed(const char* method, const httplib::Request& q, const std::string* body, httplib::Response& r) {
    Handler handle;
    std::regex pattern;
    {
      std::lock_guard lock(m_);
      for (const Route& route : routes_)
        if (route.method == method && std::regex_match(q.path, route.pattern)) {
          handle = route.handle;
          pattern = route.pattern;
          break;
        }
    }
    if (!handle) return false;
    httplib::Request routed = q;
    if (body) routed.body = *body;
    std::regex_match(routed.path, routed.matches, pattern);
    handle(routed, r);
    return true;
  }
  void Wait() {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(m_);
      delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }

  void OnGet(const httplib::Request& q, httplib::Response& r) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(m_);
      gets_.push_back(q.target);
      hook = hook_;
    }
    if (hook) hook(q.target);
    Wait();
    if (Routed("GET", q, nullptr, r)) return;
    std::lock_guard lock(m_);
    if (requireCookie_) {
      if (gets_.size() + posts_.size() == 1) {
        r.set_header("Set-Cookie", "sid=42; Path=/");
      } else if (q.get_header_value("Cookie").find("sid=42") == std::string::npos) {
        ++refused_;
        r.status = 403;
        return;
      }
    }
    if (auto st = statuses_.find(q.target); st != statuses_.end()) {
      r.status = st->second;
      if (st->second >= 300 && st->second < 400) r.set_header("Location", "/elsewhere.html");
      return;
    }
    if (auto f = failures_.find(q.target); f != failures_.end() && f->second > 0) {
      --f->second;
      r.status = 500;
      return;
    }
    const auto t = types_.find(q.target);
    const std::string type = t == types_.end() ? "text/html" : t->second;
    if (auto p = pages_.find(q.target); p != pages_.end()) r.set_content(p->second, type);
    else if (hasFallback_) r.set_content(fallback_, "text/html");
    else r.status = 404;
  }

  void OnPost(const httplib::Request& q, std::string body, httplib::Response& r) {
    Wait();
    {
      std::lock_guard lock(m_);
      posts_.push_back(keepBodies_ ? body : std::string());
      postTargets_.push_back(q.target);
    }
    if (Routed("POST", q, &body, r)) return;
    std::lock_guard lock(m_);
    if (requireCookie_ && q.get_header_value("Cookie").find("sid=42") == std::string::npos) {
      ++refused_;
      r.status = 403;
      return;
    }
    if (uploadFailures_ > 0) {
      --uploadFailures_;
      r.status = 503;
      return;
    }
    r.set_content("ok", "text/plain");
  }

  LocalServer server_;
  std::mutex m_;
  std::vector<Route> routes_;
  std::map<std::string, std::string> pages_, types_;
  std::map<std::string, int> failures_, statuses_;
  std::string fallback_;
  bool hasFallback_ = false;
  int uploadFailures_ = 0;
  bool requireCookie_ = false;
  bool keepBodies_ = true;
  int refused_ = 0;
  std::chrono::milliseconds delay_{0};
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> gets_, posts_, postTargets_;
};

}  // namespace testsupport
