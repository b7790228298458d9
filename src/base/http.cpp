#include "base/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "base/text.h"

namespace tarnwick::http {

using text::equals_ignoring_case;
using text::trim;

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string_view Request::path() const { return std::string_view(target).substr(0, target.find('?')); }

std::string_view Request::query(std::string_view name) const {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return {};
  std::string_view rest = std::string_view(target).substr(mark + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == name) return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

namespace {

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace

std::string response_head(int status, const Headers& headers, std::optional<std::uint64_t> content_length) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  if (content_length) head += fmt::format("Content-Length: {}\r\n", *content_length);
  head += "\r\n";
  return head;
}

// ---- the connections, shared by the listener, every connection's thread and `stop`

struct Server::Shared {
  Limits limits;
  Handler handler;
  std::atomic<bool> stopping{false};

  // Every open connection by age, with whether it is trusted. A connection leaves this list
  // before its socket is closed, so that no socket number here is ever reused.
  struct Open {
    int socket;
    bool trusted = false;
    bool evicted = false;  // shut down to make room; counts no more, ends soon
  };
  std::mutex mutex;
  std::condition_variable ended;
  std::map<std::uint64_t, Open> open;
  std::uint64_t next_id = 0;

  // Registers a new connection; at the cap, the oldest untrusted one is shut down to make room
  // (its thread ends soon). Nothing when every connection is trusted.
  std::optional<std::uint64_t> admit(int socket) {
    std::lock_guard lock(mutex);
    if (stopping) return std::nullopt;
    const auto served = std::count_if(open.begin(), open.end(), [](const auto& entry) { return !entry.second.evicted; });
    if (static_cast<std::size_t>(served) >= limits.max_connections) {
      auto oldest = std::find_if(open.begin(), open.end(),
                                 [](const auto& entry) { return !entry.second.trusted && !entry.second.evicted; });
      if (oldest == open.end()) return std::nullopt;
      ::shutdown(oldest->second.socket, SHUT_RDWR);
      oldest->second.evicted = true;
    }
    const std::uint64_t id = next_id++;
    open.emplace(id, Open{socket});
    return id;
  }
  void trust(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (auto found = open.find(id); found != open.end()) found->second.trusted = true;
  }
  void leave(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      open.erase(id);
    }
    ended.notify_all();
  }
  void end_all_and_wait() {
    std::unique_lock lock(mutex);
    for (const auto& [id, connection] : open) ::shutdown(connection.socket, SHUT_RDWR);
    ended.wait(lock, [&] { return open.empty(); });
  }
};

namespace {

void set_timeout(int socket, int option, std::chrono::milliseconds wait) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(wait.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

// Reads a connection through an 8 KiB buffer: lines for the head, bytes for a body.
class Reader {
 public:
  Reader(int fd, std::size_t max_line, std::chrono::milliseconds idle) : fd_(fd), max_line_(max_line), idle_(idle) {}

  // Reads after `deadline` fail, whatever trickles in; none from then on without one.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_ = deadline;
    if (!deadline) set_timeout(fd_, SO_RCVTIMEO, idle_);
  }

  // One line without its "\n" (and without a "\r" before it); false when the line is too long or
  // the connection ends, fails or stays silent first.
  bool read_line(std::string& line) {
    line.clear();
    while (true) {
      const char* newline = static_cast<const char*>(std::memchr(buffer_ + start_, '\n', end_ - start_));
      const std::size_t available = newline ? static_cast<std::size_t>(newline - (buffer_ + start_)) : end_ - start_;
      if (line.size() + available > max_line_) return false;
      line.append(buffer_ + start_, available);
      if (newline) {
        start_ += available + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      start_ = end_ = 0;
      if (!fill()) return false;
    }
  }

  // Exactly `count` bytes; false when the connection ends or stays silent first.
  bool read_bytes(std::uint64_t count, std::string& bytes) {
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(count));
    while (bytes.size() < count) {
      if (start_ == end_) {
        start_ = end_ = 0;
        if (!fill()) return false;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count - bytes.size(), end_ - start_));
      bytes.append(buffer_ + start_, take);
      start_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    while (true) {
      if (deadline_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        set_timeout(fd_, SO_RCVTIMEO, std::min(left, idle_));
      }
      const ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (got > 0) {
        end_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      return false;  // closed, failed, or silent beyond the timeout
    }
  }

  int fd_;
  std::size_t max_line_;
  std::chrono::milliseconds idle_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  char buffer_[8192];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

class Connection final : public Exchange {
 public:
  // The request's body length is within the limit already: `read_head` refused the rest.
  Connection(int socket, Reader& reader, Request& request, std::function<void()> on_trust)
      : socket_(socket), reader_(reader), request_(request), on_trust_(std::move(on_trust)) {}

  void trust() override {
    if (on_trust_) std::exchange(on_trust_, nullptr)();
  }

  const Request& request() const override { return request_; }

  std::optional<std::string> body() override {
    if (body_read_) return std::nullopt;
    body_read_ = true;
    std::string bytes;
    if (!reader_.read_bytes(request_.body_length, bytes)) {
      body_failed_ = true;
      return std::nullopt;
    }
    return bytes;
  }

  bool send(std::string_view bytes) override { return send_all(socket_, bytes); }

  // Corked, so that the head and the file leave in full segments rather than one small segment
  // per write.
  bool send_file(std::string_view head, int fd, std::uint64_t offset, std::uint64_t count) override {
    int on = 1, off = 0;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    const bool sent = send_all(socket_, head) && send_span(fd, offset, count);
    ::setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    return sent;
  }

  // Whether the next request can be read: the body of this one is behind us.
  bool body_consumed() const { return request_.body_length == 0 || (body_read_ && !body_failed_); }

 private:
  bool send_span(int fd, std::uint64_t offset, std::uint64_t count) {
    auto position = static_cast<off_t>(offset);
    while (count > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
      const ssize_t sent = ::sendfile(socket_, fd, &position, chunk);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (sent == 0) return false;
      count -= static_cast<std::uint64_t>(sent);
    }
    return true;
  }

  int socket_;
  Reader& reader_;
  Request& request_;
  std::function<void()> on_trust_;
  bool body_read_ = false;
  bool body_failed_ = false;
};

// Reads a request line and its headers within the limits. False: the connection must end; a
// request that the server itself turns away has had its answer.
bool read_head(Reader& reader, int socket, const Limits& limits, Request& request) {
  std::string line;
  bool read;
  // Empty lines before a request line are allowed (and ignored) by HTTP/1.1.
  while ((read = reader.read_line(line)) && trim(line).empty()) {
  }
  if (!read) return false;
  std::size_t head_bytes = line.size();

  request = Request{};
  const std::string_view words = trim(line);
  const auto method_end = words.find(' ');
  const auto target_end = words.rfind(' ');
  if (method_end == std::string_view::npos || target_end == method_end) {
    send_all(socket, response_head(400, {}, 0));
    return false;
  }
  request.method = std::string(words.substr(0, method_end));
  request.target = std::string(trim(words.substr(method_end + 1, target_end - method_end - 1)));
  const std::string_view version = words.substr(target_end + 1);
  request.keep_alive = version != "HTTP/1.0";

  bool chunked = false;
  std::size_t header_lines = 0;
  while (true) {
    if (!reader.read_line(line)) return false;
    if (trim(line).empty()) break;
    head_bytes += line.size() + 2;  // with its line end, so that empty-looking lines count too
    if (++header_lines > limits.max_header_lines || head_bytes > limits.max_head) return false;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name(trim(std::string_view(line).substr(0, colon)));
    std::string value(trim(std::string_view(line).substr(colon + 1)));
    if (equals_ignoring_case(name, "connection")) {
      if (equals_ignoring_case(value, "close")) request.keep_alive = false;
      if (equals_ignoring_case(value, "keep-alive")) request.keep_alive = true;
    }
    if (equals_ignoring_case(name, "transfer-encoding")) chunked = true;
    if (equals_ignoring_case(name, "content-length")) {
      const auto length = text::parse_unsigned(value);
      if (!length) {
        send_all(socket, response_head(400, {}, 0));
        return false;
      }
      request.body_length = *length;
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // Bodies come with a length only: nothing here posts in chunks, and a length is what can be
  // checked against the limit before a byte of the body is read.
  if (chunked) {
    send_all(socket, response_head(411, {}, 0));
    return false;
  }
  if (request.body_length > limits.max_body) {
    send_all(socket, response_head(413, {}, 0));
    return false;
  }
  return true;
}

// Serves one connection, request after request, until the peer closes it, it stays silent too
// long, it breaks a limit, or the handler ends it.
void serve(int socket, std::uint64_t id, Server::Shared& shared) {
  const Limits& limits = shared.limits;
  set_timeout(socket, SO_RCVTIMEO, limits.idle);
  set_timeout(socket, SO_SNDTIMEO, limits.idle);
  // A small answer goes out at once instead of waiting for the client's acknowledgement of the
  // previous one: the page's video seeks with small ranges, and its events are small.
  int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  Reader reader(socket, limits.max_line, limits.idle);
  reader.set_deadline(std::chrono::steady_clock::now() + limits.head);
  bool trusted = false;
  Request request;
  while (!shared.stopping) {
    if (!read_head(reader, socket, limits, request)) return;
    Connection exchange(socket, reader, request, [&] {
      if (trusted) return;
      trusted = true;
      shared.trust(id);
      reader.set_deadline(std::nullopt);
    });
    const Verdict verdict = shared.handler(exchange);
    if (verdict == Verdict::Close || !request.keep_alive || !exchange.body_consumed()) return;
  }
}

void accept_connections(int listener, std::shared_ptr<Server::Shared> shared, std::string thread_name) {
  pthread_setname_np(pthread_self(), thread_name.c_str());
  while (!shared->stopping) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {  // a failed accept is skipped; out of descriptors, wait for some to free up
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const auto id = shared->admit(socket);
    if (!id) {
      ::close(socket);
      continue;
    }
    auto finish = [socket, id = *id, shared] {
      shared->leave(id);  // out of the list before the socket number can be reused
      ::close(socket);
    };
    try {
      std::thread([socket, id = *id, shared, finish] {
        serve(socket, id, *shared);
        finish();
      }).detach();
    } catch (const std::system_error&) {  // no thread for it: turn the connection away
      finish();
    }
  }
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(std::uint16_t port, Limits limits, Handler handler,
                                              const char* thread_name) {
  // A peer that goes away mid-answer must end its connection, not the program.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(fmt::format("Can't open a socket: {}", std::strerror(errno)));
  // Only address reuse; port sharing would let a second server take part of this one's traffic.
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // The largest backlog the system allows: a burst of connects waits in it instead of being
  // retried by the clients a second later.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    ::close(listener);
    return fail(fmt::format("Can't serve on 127.0.0.1:{}: {}", port, std::strerror(error)));
  }

  std::unique_ptr<Server> server(new Server());
  server->shared_ = std::make_shared<Shared>();
  server->shared_->limits = limits;
  server->shared_->handler = std::move(handler);
  server->listener_ = listener;
  server->port_ = ntohs(address.sin_port);
  try {
    server->accepting_ = std::thread(accept_connections, listener, server->shared_, std::string(thread_name));
  } catch (const std::system_error& error) {
    ::close(listener);
    server->listener_ = -1;
    return fail(fmt::format("Can't start the server's thread: {}", error.what()));
  }
  return server;
}

void Server::stop() {
  if (!shared_ || shared_->stopping.exchange(true)) return;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  if (accepting_.joinable()) accepting_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  shared_->end_all_and_wait();
}

Server::~Server() { stop(); }

}  // namespace tarnwick::http
