/*
 * The constructor binds a listener on loopback, reads back its port and starts one thread running
 * serve, which takes connections one at a time. serve reads up to the end of the headers, takes
 * the path between the first two spaces and records it. It then runs the path's handler, or sends
 * a 404, and closes the connection. handlers_ and requested_ are shared between the test thread
 * and that thread, so both are touched only under mutex_. Handlers run outside the lock, but a
 * slow one holds up every later connection.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

// A loopback HTTP server whose answers are written byte for byte by the test, so that odd
// headers, missing lengths and stalled bodies can be served. One request per connection.
class RawHttpServer {
 public:
  // Writes the whole answer to the connection; returning closes it.
  using Handler = std::function<void(int socket)>;

  RawHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;
  ~RawHttpServer() {
    // stopping_ is set before shutdown so that, once shutdown makes accept fail, serve's loop test
    // sees it and ends. The listener is closed only after join, once nothing can still be using
    // it.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A later call for the same path replaces the earlier handler.
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }

  // Answers `path` with a complete response: status line, header lines, body.
  void answer(const std::string& path, const std::string& response) {
    on(path, [response](int socket) { send_all(socket, response); });
  }

  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a peer that has gone
  // into a false return rather than SIGPIPE.
  static bool send_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) continue;
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<std::size_t>(got));
      }
      const auto first_space = request.find(' ');
      const auto second_space = request.find(' ', first_space + 1);
      // From GET /a?b=1 HTTP/1.1 this gives /a?b=1. The query stays in, so handler keys must match
      // it.
      const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
        if (auto found = handlers_.find(path); found != handlers_.end()) handler = found->second;
      }
      if (handler)
        handler(socket);
      else
        send_all(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(socket);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requested_;
};

}  // namespace tarnwick::testing
