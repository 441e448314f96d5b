#pragma once
// A TCP relay on 127.0.0.1 in front of an HTTP server that can lose answers:
// for a request the plan picks, the request goes through whole, the server
// answers (so it has done what was asked), and the client's connection is
// reset before any byte of that answer reaches it. Connections are relayed
// as they come, kept-alive ones included, so a client may send several
// requests on one connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "Loopback.h"

namespace testsupport {

class AnswerDroppingProxy {
 public:
  // drop(request) says whether to lose the answer to a request (its whole
  // text: start line, headers, body).
  AnswerDroppingProxy(int backendPort, std::function<bool(const std::string&)> drop)
      : backendPort_(backendPort), drop_(std::move(drop)) {
    listener_ = ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~AnswerDroppingProxy() {
    stop_ = true;
    acceptor_.join();
    close(listener_);
    std::lock_guard lock(m_);
    for (std::thread& t : relays_) t.join();
  }
  AnswerDroppingProxy(const AnswerDroppingProxy&) = delete;
  AnswerDroppingProxy& operator=(const AnswerDroppingProxy&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Renames the answers' Link headers (same length, so framing holds): a
  // client that follows them would go round the proxy.
  void HideLinkHeaders() { hideLinks_ = true; }
  // Answers lost so far, and client connections accepted.
  int Dropped() const { return dropped_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  // Waits until fd can be read; false on stop or after 20 s.
  bool Readable(int fd) {
    for (int waited = 0; waited < 20000 && !stop_; waited += 50) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Accept() {
    while (!stop_) {
      if (!Readable(listener_)) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      std::lock_guard lock(m_);
      relays_.emplace_back([this, client] { Relay(client); });
    }
  }

  static bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // Reads one whole request (headers, then a body of Content-Length bytes)
  // from the front of buf, reading more from fd as needed.
  bool NextRequest(int fd, std::string& buf, std::string& request) {
    char chunk[8192];
    for (;;) {
      const size_t headEnd = buf.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        size_t length = 0;
        std::string head = buf.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
        const size_t whole = headEnd + 4 + length;
        if (buf.size() >= whole) {
          request = buf.substr(0, whole);
          buf.erase(0, whole);
          return true;
        }
      }
      if (!Readable(fd)) return false;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  void Relay(int client) {
    const int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(backendPort_));
    if (connect(backend, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(backend);
      close(client);
      return;
    }
    std::string buf, request;
    char chunk[8192];
    bool reset = false;
    while (!reset && NextRequest(client, buf, request)) {
      if (!SendAll(backend, request.data(), request.size())) break;
      const bool drop = drop_(request);
      // The answer, relayed until the client sends its next request; one to
      // be lost resets the client at its first byte.
      for (;;) {
        pollfd p[2] = {{backend, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) {
          if (stop_) break;
          continue;
        }
        if (p[0].revents) {
          const ssize_t n = recv(backend, chunk, sizeof chunk, 0);
          if (n > 0 && drop) {
            ++dropped_;
            const linger rst{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &rst, sizeof rst);
            reset = true;
            break;
          }
          if (n > 0 && hideLinks_) {
            std::string_view seen(chunk, static_cast<size_t>(n));
            for (size_t at = 0; (at = seen.find("\r\nLink:", at)) != std::string_view::npos; at += 7)
              std::memcpy(chunk + at, "\r\nX-No:", 7);
          }
          if (n <= 0 || !SendAll(client, chunk, static_cast<size_t>(n))) {
            reset = true;  // the server closed: so does the client's side
            break;
          }
        } else if (p[1].revents) {
          break;  // the client's next request (or its close)
        }
      }
    }
    close(client);
    close(backend);
  }

  int backendPort_;
  std::function<bool(const std::string&)> drop_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, hideLinks_{false};
  std::atomic<int> dropped_{0}, connections_{0};
  std::mutex m_;
  std::list<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace testsupport
