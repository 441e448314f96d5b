#pragma once
// A cpp-httplib server on 127.0.0.1 (ephemeral port) for the tests, run on a
// thread of its own and stopped at the end of the scope, and a helper that
// records the requests it receives.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ReceivedRequest {
  std::string method, version, path, target, body;  // target: as sent, not decoded
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  size_t HeaderCount(const std::string& name) const { return headers.count(name); }
};

class LocalServer {
 public:
  // A plain server, or pass an httplib::SSLServer for https.
  explicit LocalServer(std::unique_ptr<httplib::Server> svr = std::make_unique<httplib::Server>(),
                       bool https = false)
      : svr_(std::move(svr)), scheme_(https ? "https" : "http") {}
  ~LocalServer() { Stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& svr() { return *svr_; }

  // Call after the handlers are set.
  void Start() {
    port_ = svr_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    // stop() only ends a server that already runs.
    for (int i = 0; i < 500 && !svr_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void Stop() {
    if (!thread_.joinable()) return;
    svr_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Handlers call this to keep what they received.
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({req.method, req.version, req.path, req.target, req.body, req.headers});
  }
  std::vector<ReceivedRequest> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  std::unique_ptr<httplib::Server> svr_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace testsupport
