#pragma once
// A small HTTP/1.1 site on 127.0.0.1 (ephemeral port) whose connections stay
// open between requests, and which resets the connection of the first
// requests of chosen targets without any answer, as a flaky or hostile site
// does. cpp-httplib always answers, so this one is made by hand. GETs only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"

namespace testsupport {

class DroppingSite {
 public:
  DroppingSite() {
    fd_ = ListenOnLoopback(port_);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~DroppingSite() {
    done_ = true;
    accepter_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_);
      for (const int c : open_) shutdown(c, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    close(fd_);
  }
  DroppingSite(const DroppingSite&) = delete;
  DroppingSite& operator=(const DroppingSite&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void Page(const std::string& target, std::string body) {
    std::lock_guard lock(m_);
    pages_[target] = std::move(body);
  }
  // The first `times` requests of target lose their connection (a reset)
  // before any byte of an answer.
  void DropFirst(const std::string& target, int times) {
    std::lock_guard lock(m_);
    drops_[target] = times;
  }
  // Requests that were dropped, in all.
  int Dropped() {
    std::lock_guard lock(m_);
    return dropped_;
  }
  std::vector<std::string> Gets() {
    std::lock_guard lock(m_);
    return gets_;
  }

 private:
  void Accept() {
    pollfd p{fd_, POLLIN, 0};
    while (!done_) {
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lock(m_);
      open_.push_back(c);
      threads_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    std::string in;
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) return Close(c, false);
        in.append(buf, static_cast<size_t>(n));
      }
      const std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      const size_t sp = head.find(' ');
      const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      std::string answer;
      bool drop = false;
      {
        std::lock_guard lock(m_);
        gets_.push_back(target);
        if (auto d = drops_.find(target); d != drops_.end() && d->second > 0) {
          --d->second;
          ++dropped_;
          drop = true;
        }
        const auto p = pages_.find(target);
        const std::string body = p == pages_.end() ? "not here" : p->second;
        answer = std::string("HTTP/1.1 ") + (p == pages_.end() ? "404 Not Found" : "200 OK") +
                 "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      if (drop) return Close(c, true);
      if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
        return Close(c, false);
    }
  }

  void Close(int c, bool reset) {
    if (reset) {
      const linger l{1, 0};  // closing sends a reset, not a polite end
      setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    std::lock_guard lock(m_);
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == c) {
        open_.erase(it);
        break;
      }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread accepter_;
  std::mutex m_;
  std::vector<std::thread> threads_;
  std::vector<int> open_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, int> drops_;
  std::vector<std::string> gets_;
  int dropped_ = 0;
};

}  // namespace testsupport
