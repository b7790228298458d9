#include "app/media_server.h"

#include <glib.h>

#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <map>

#include "base/text.h"

namespace tarnwick::media {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kInAppMaxBytes = 4 * 1024 * 1024;

using text::equals_ignoring_case;
using text::parse_unsigned;
using text::trim;
using text::visible_ascii;

// The file's extension as it goes into an address: any valid UTF-8 extension, its bytes other
// than letters, digits and "-._~" percent-encoded; "mp4" for none or for one that is not UTF-8.
std::string extension_text(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr))
    return "mp4";
  std::string encoded;
  for (char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~')
      encoded += c;
    else
      encoded += fmt::format("%{:02X}", byte);
  }
  return encoded;
}

// A file opened for reading, closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::optional<std::uint64_t> length() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }

 private:
  int fd_;
};


// "tarnwick://app/media/abc.mov?x" → "/media/abc.mov?x"; a bare path stays as it is.
std::string_view uri_path(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    auto path = uri.find('/', scheme + 3);
    uri = path == std::string_view::npos ? std::string_view() : uri.substr(path);
  }
  return uri.empty() ? std::string_view("/") : uri;
}

}  // namespace

std::optional<ByteRange> byte_range(std::optional<std::string_view> header, std::uint64_t length) {
  if (length == 0) return std::nullopt;
  if (!header) return ByteRange{0, length - 1};
  std::string_view value = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  value = trim(value.substr(0, value.find(',')));
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = trim(value.substr(0, dash));
  const std::string_view end_text = trim(value.substr(dash + 1));

  ByteRange range;
  if (!start_text.empty()) {
    auto start = parse_unsigned(start_text);
    if (!start) return std::nullopt;
    range.first = *start;
    if (end_text.empty()) {
      range.last = length - 1;
    } else {
      auto end = parse_unsigned(end_text);
      if (!end) return std::nullopt;
      range.last = std::min(*end, length - 1);
    }
  } else {
    if (end_text.empty()) return std::nullopt;
    auto suffix = parse_unsigned(end_text);
    if (!suffix || *suffix == 0) return std::nullopt;
    range = *suffix > length ? ByteRange{0, length - 1} : ByteRange{length - *suffix, length - 1};
  }
  if (range.first >= length || range.last < range.first) return std::nullopt;
  return range;
}

std::string_view token_of(std::string_view text) {
  if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return text.substr(0, text.find_first_of("?."));
}

std::string content_type(const fs::path& path) {
  return equals_ignoring_case(path.extension().string(), ".mov") ? "video/quicktime" : "video/mp4";
}

std::optional<std::uint64_t> random_token() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

// ---- the registry and the limits, shared by the listener and every connection

struct Server::Shared {
  Limits limits;
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, fs::path, std::less<>> files;  // token → file
  // Connections not trusted yet, oldest first: their sockets, shut down to make room. A handler
  // leaves this list before it closes its socket, so that no socket number here is reused.
  std::mutex untrusted_mutex;
  std::map<std::uint64_t, int> untrusted;
  std::uint64_t next_connection = 0;

  void trust(std::uint64_t id) {
    std::lock_guard lock(untrusted_mutex);
    untrusted.erase(id);
  }
  // Ends the oldest untrusted connection; false when every connection is trusted.
  bool evict_oldest() {
    std::lock_guard lock(untrusted_mutex);
    if (untrusted.empty()) return false;
    ::shutdown(untrusted.begin()->second, SHUT_RDWR);
    untrusted.erase(untrusted.begin());
    return true;
  }

  std::optional<fs::path> lookup(std::string_view token) const {
    std::lock_guard lock(mutex);
    auto found = files.find(token);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
};

namespace {

// Reads a connection a line at a time through an 8 KiB buffer.
class LineReader {
 public:
  enum class Status { Line, Closed, TooLong, Failed };

  LineReader(int fd, std::size_t max_line, std::chrono::milliseconds idle)
      : fd_(fd), max_line_(max_line), idle_(idle) {}

  // Reads after `deadline` fail, whatever trickles in; none from then on without one.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_ = deadline;
    if (!deadline) set_timeout(idle_);
  }

  // One line without its "\n" (and without a "\r" before it).
  Status read_line(std::string& line) {
    line.clear();
    while (true) {
      const char* newline = static_cast<const char*>(std::memchr(buffer_ + start_, '\n', end_ - start_));
      const std::size_t available = newline ? static_cast<std::size_t>(newline - (buffer_ + start_)) : end_ - start_;
      if (line.size() + available > max_line_) return Status::TooLong;
      line.append(buffer_ + start_, available);
      if (newline) {
        start_ += available + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Status::Line;
      }
      start_ = end_ = 0;
      if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Status::Failed;
        set_timeout(std::min(left, idle_));
      }
      const ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (got == 0) return line.empty() ? Status::Closed : Status::Failed;
      if (got < 0) {
        if (errno == EINTR) continue;
        return Status::Failed;  // including the idle timeout
      }
      end_ = static_cast<std::size_t>(got);
    }
  }

  void set_timeout(std::chrono::milliseconds wait) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

 private:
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

// Streams `count` bytes of the file from `offset`; false when the connection fails or the file
// ends early (the promised length can't be kept, so the connection must end).
bool send_file_span(int socket, int file, std::uint64_t offset, std::uint64_t count) {
  auto position = static_cast<off_t>(offset);
  while (count > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
    const ssize_t sent = ::sendfile(socket, file, &position, chunk);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (sent == 0) return false;
    count -= static_cast<std::uint64_t>(sent);
  }
  return true;
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

std::string unsatisfiable_head(std::uint64_t length) {
  return fmt::format("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: 0\r\n\r\n",
                     length);
}

std::string content_head(const fs::path& path, ByteRange range, std::uint64_t length, bool partial) {
  const std::uint64_t count = range.last - range.first + 1;
  std::string head = partial ? fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n",
                                           range.first, range.last, length)
                             : std::string("HTTP/1.1 200 OK\r\n");
  head += fmt::format("Content-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\nCache-Control: no-store\r\n\r\n",
                      content_type(path), count);
  return head;
}

enum class Served { Next, End, File };  // File: a published file was asked for by its token, and served

// Answers one request whose line and headers have been read.
Served answer(int socket, const Server::Shared& shared, std::string_view request_line,
              const std::optional<std::string>& range_header) {
  std::string_view words = trim(request_line);
  const auto method_end = words.find_first_of(" \t");
  const std::string_view method = words.substr(0, method_end);
  std::string_view target;
  if (method_end != std::string_view::npos) {
    target = trim(words.substr(method_end));
    target = target.substr(0, target.find_first_of(" \t"));
  }

  const auto path = shared.lookup(token_of(target));
  if (!path || (method != "GET" && method != "HEAD")) return send_all(socket, kNotFound) ? Served::Next : Served::End;
  OpenFile file(*path);
  if (!file.is_open()) return send_all(socket, kNotFound) ? Served::Next : Served::End;
  const auto length = file.length();
  if (!length) return Served::End;

  const auto range = byte_range(range_header ? std::optional<std::string_view>(*range_header) : std::nullopt, *length);
  if (!range) return send_all(socket, unsatisfiable_head(*length)) ? Served::File : Served::End;
  if (!send_all(socket, content_head(*path, *range, *length, range_header.has_value()))) return Served::End;
  if (method == "GET" && !send_file_span(socket, file.fd(), range->first, range->last - range->first + 1))
    return Served::End;
  return Served::File;
}

// Serves one connection, request after request, until the peer closes it, it stays silent too
// long, it breaks a limit, or an error occurs.
void handle(int socket, std::uint64_t id, Server::Shared& shared) {
  const auto idle = shared.limits.idle;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(idle.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((idle.count() % 1000) * 1000);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // A small answer (the head, a short range) goes out at once instead of waiting for the client's
  // acknowledgement of the previous one: the video seeks with small ranges.
  int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  LineReader reader(socket, shared.limits.max_line, idle);
  reader.set_deadline(std::chrono::steady_clock::now() + shared.limits.head);
  bool trusted = false;
  std::string request_line, header;
  while (true) {
    LineReader::Status status;
    // Empty lines before a request line are allowed (and ignored) by HTTP/1.1.
    while ((status = reader.read_line(request_line)) == LineReader::Status::Line && trim(request_line).empty()) {
    }
    if (status != LineReader::Status::Line) return;
    std::optional<std::string> range;
    // HTTP/1.0 closes after each answer unless asked to keep the connection; HTTP/1.1 keeps it
    // unless asked to close.
    bool keep = !trim(request_line).ends_with("HTTP/1.0");
    std::size_t header_lines = 0;
    while (true) {
      if (reader.read_line(header) != LineReader::Status::Line) return;
      if (trim(header).empty()) break;
      if (++header_lines > shared.limits.max_header_lines) return;
      const auto colon = header.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view name = trim(std::string_view(header).substr(0, colon));
      const std::string_view value = trim(std::string_view(header).substr(colon + 1));
      if (equals_ignoring_case(name, "range")) range = std::string(value);
      if (equals_ignoring_case(name, "connection")) {
        if (equals_ignoring_case(value, "close")) keep = false;
        if (equals_ignoring_case(value, "keep-alive")) keep = true;
      }
    }
    const Served served = answer(socket, shared, request_line, range);
    if (served == Served::File && !trusted) {
      trusted = true;
      shared.trust(id);
      reader.set_deadline(std::nullopt);
    }
    if (served == Served::End || !keep) return;
  }
}

void accept_connections(int listener, std::shared_ptr<Server::Shared> shared) {
  pthread_setname_np(pthread_self(), "tarnwick-media");
  while (!shared->stopping) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {  // a failed accept is skipped; out of descriptors, wait for some to free up
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // At the cap, the oldest connection that has not asked for a file makes room; the one it
    // replaces counts until its handler has ended.
    if (shared->connections.fetch_add(1) >= shared->limits.max_connections && !shared->evict_oldest()) {
      shared->connections.fetch_sub(1);
      ::close(socket);
      continue;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(shared->untrusted_mutex);
      id = shared->next_connection++;
      shared->untrusted.emplace(id, socket);
    }
    auto finish = [socket, id, shared] {
      shared->trust(id);  // out of the list before the socket number can be reused
      ::close(socket);
      shared->connections.fetch_sub(1);
    };
    try {
      std::thread([socket, id, shared, finish] {
        handle(socket, id, *shared);
        finish();
      }).detach();
    } catch (const std::system_error&) {  // no thread for it: turn the connection away
      finish();
    }
  }
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(Limits limits) {
  // A peer that goes away mid-transfer must end its connection, not the program.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(fmt::format("Can't open a socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    ::close(listener);
    return fail(fmt::format("Can't listen on 127.0.0.1: {}", std::strerror(error)));
  }

  std::unique_ptr<Server> server(new Server());
  server->shared_ = std::make_shared<Shared>();
  server->shared_->limits = limits;
  server->listener_ = listener;
  server->port_ = ntohs(address.sin_port);
  try {
    server->accepting_ = std::thread(accept_connections, listener, server->shared_);
  } catch (const std::system_error& error) {
    ::close(listener);
    server->listener_ = -1;
    return fail(fmt::format("Can't start the media server's thread: {}", error.what()));
  }
  return server;
}

Server::~Server() {
  if (shared_) shared_->stopping = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  if (accepting_.joinable()) accepting_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::optional<std::string> Server::publish(const fs::path& path) {
  const auto high = random_token();
  const auto low = random_token();
  if (!high || !low) return std::nullopt;
  std::string token = fmt::format("{:016x}{:016x}", *high, *low);
  std::string address = fmt::format("http://127.0.0.1:{}/{}.{}", port_, token, extension_text(path));
  std::lock_guard lock(shared_->mutex);
  shared_->files.clear();
  shared_->files.emplace(std::move(token), path);
  return address;
}

void Server::unpublish(std::string_view address) {
  std::lock_guard lock(shared_->mutex);
  if (auto found = shared_->files.find(token_of(address)); found != shared_->files.end()) shared_->files.erase(found);
}

Response Server::in_app_response(const InAppRequest& request) const {
  Response response;  // 404, no headers, no body
  const auto path = shared_->lookup(token_of(uri_path(request.uri)));
  if (!path) return response;
  OpenFile file(*path);
  if (!file.is_open()) return response;
  const auto length = file.length();
  if (!length) return Response{500, {}, {}};

  std::optional<std::string_view> header;
  if (request.range && visible_ascii(*request.range)) header = *request.range;
  const auto range = byte_range(header, *length);
  if (!range) return Response{416, {{"Content-Range", fmt::format("bytes */{}", *length)}}, {}};

  const std::uint64_t last = std::min(range->last, range->first + kInAppMaxBytes - 1);
  const std::uint64_t count = last - range->first + 1;
  std::string body(static_cast<std::size_t>(count), '\0');
  std::size_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::pread(file.fd(), body.data() + got, body.size() - got, static_cast<off_t>(range->first + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Response{500, {}, {}};
    got += static_cast<std::size_t>(n);
  }
  return Response{206,
                  {{"Content-Type", content_type(*path)},
                   {"Accept-Ranges", "bytes"},
                   {"Content-Range", fmt::format("bytes {}-{}/{}", range->first, last, *length)},
                   {"Content-Length", fmt::format("{}", count)}},
                  std::move(body)};
}

Server* server() {
  static const std::unique_ptr<Server> instance = [] {
    auto started = Server::start();
    return started ? std::move(*started) : std::unique_ptr<Server>();
  }();
  return instance.get();
}

std::optional<std::string> publish(const fs::path& path) {
  Server* running = server();
  return running ? running->publish(path) : std::nullopt;
}

void unpublish(std::string_view address) {
  if (Server* running = server()) running->unpublish(address);
}

Response in_app_response(const InAppRequest& request) {
  Server* running = server();
  return running ? running->in_app_response(request) : Response{};
}

}  // namespace tarnwick::media
