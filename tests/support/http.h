#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::testing {

struct HttpResponse {
  std::string head;  // the status line and the headers, up to and including the empty line
  std::string body;
  int status = 0;
  std::map<std::string, std::string> headers;
};

// A plain TCP connection to 127.0.0.1 for speaking HTTP/1.1 by hand.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect failed");
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  // How long a receive waits for the peer before it gives up.
  void set_timeout(std::chrono::milliseconds wait) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads one response; its body by Content-Length, none when `head_only`. Nothing when the
  // server closed the connection first.
  std::optional<HttpResponse> receive(bool head_only = false) {
    HttpResponse response;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    response.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    response.status = std::stoi(response.head.substr(9, 3));
    std::size_t line = response.head.find("\r\n") + 2;
    while (line < end) {
      const std::size_t next = response.head.find("\r\n", line);
      const std::string field = response.head.substr(line, next - line);
      const std::size_t colon = field.find(": ");
      response.headers[field.substr(0, colon)] = field.substr(colon + 2);
      line = next + 2;
    }
    std::size_t length = head_only ? 0 : std::stoull(response.headers.count("Content-Length") ? response.headers["Content-Length"] : "0");
    while (buffer_.size() < length)
      if (!fill()) return std::nullopt;
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
  }

  // Whether the server closes the connection within `milliseconds`, with nothing more to read.
  bool closed_within(int milliseconds) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, milliseconds) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::string buffer_;
};

}  // namespace tarnwick::testing
