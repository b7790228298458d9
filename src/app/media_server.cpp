/*
 * Serves one published movie by a random token, either over a loopback HTTP server or as in-memory
 * answers for the web view. The token-to-path map lives in `Server::Shared`, which both the Server
 * and the HTTP handler hold by shared_ptr, guarded by its mutex. publish replaces the map's
 * contents, and lookups copy the path out under the lock. Both ways in follow the same steps:
 * token from the target, lookup, open, length, the Range header through `byte_range`, then a 200,
 * 206 or 416. `server()` starts the process-wide server on first use, and the free functions at
 * the end route through it.
 */
#include "app/media_server.h"

#include <glib.h>

#include <cctype>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "base/text.h"

namespace tarnwick::media {

namespace fs = std::filesystem;

namespace {

// Caps each in-app answer, so a request for a whole large movie returns only its first 4 MiB and
// the page has to ask again for the rest.
constexpr std::uint64_t kInAppMaxBytes = 4 * 1024 * 1024;

using text::equals_ignoring_case;
using text::parse_unsigned;
using text::trim;
using text::visible_ascii;

// The file's extension as it goes into an address: any valid UTF-8 extension, its bytes other
// than letters, digits and "-._~" percent-encoded; "mp4" for none or for one that is not UTF-8.
std::string extension_text(const fs::path& path) {
  std::string extension = path.extension().string();
  // path::extension keeps the leading dot, which is dropped before the check. Example: "clip.mov"
  // gives "mov", and an extension "m 4" gives "m%204".
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr))
    return "mp4";
  std::string encoded;
  for (char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    // Each byte is tested as an unsigned char, which isalnum requires for values above 127.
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
  // O_CLOEXEC keeps the descriptor from being inherited by any program this process runs.
  explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The size comes from fstat on the open descriptor, so it describes the file actually opened,
  // even if its path has since been replaced.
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
  // An empty file has no satisfiable range, so every request for it is answered 416.
  if (length == 0) return std::nullopt;
  // No header means the whole file: a length of 1000 gives 0-999.
  if (!header) return ByteRange{0, length - 1};
  std::string_view value = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  // Only the first range of a comma-separated list is used: "bytes=0-9,20-29" is read as 0-9.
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
      // An end past the file is clamped: "bytes=500-5000" on a file of 1000 bytes gives 500-999.
      range.last = std::min(*end, length - 1);
    }
  } else {
    if (end_text.empty()) return std::nullopt;
    auto suffix = parse_unsigned(end_text);
    if (!suffix || *suffix == 0) return std::nullopt;
    // A suffix range counts from the end: "bytes=-200" on 1000 bytes gives 800-999. A suffix
    // longer than the file gives the whole file, and "-0" is refused.
    range = *suffix > length ? ByteRange{0, length - 1} : ByteRange{length - *suffix, length - 1};
  }
  // A start at or past the end of the file, or an end before the start such as "bytes=9-3", cannot
  // be satisfied.
  if (range.first >= length || range.last < range.first) return std::nullopt;
  return range;
}

std::string_view token_of(std::string_view text) {
  if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  // Example: "/abc123.mp4?x" gives "abc123", since the cut falls at the first "?" or ".".
  return text.substr(0, text.find_first_of("?."));
}

std::string content_type(const fs::path& path) {
  return equals_ignoring_case(path.extension().string(), ".mov") ? "video/quicktime" : "video/mp4";
}

std::optional<std::uint64_t> random_token() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so it is called until all eight bytes are
  // filled. An interrupted call is retried, and any other error gives nothing.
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

// ---- the registry, shared by the server and every connection

struct Server::Shared {
  mutable std::mutex mutex;
  // std::less<> lets find take a string_view token without building a std::string.
  std::map<std::string, fs::path, std::less<>> files;  // token → file

  // The path is returned by value, so the caller can use it after the lock is released.
  std::optional<fs::path> lookup(std::string_view token) const {
    std::lock_guard lock(mutex);
    auto found = files.find(token);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
};

namespace {

std::string unsatisfiable_head(std::uint64_t length) {
  return http::response_head(416, {{"Content-Range", fmt::format("bytes */{}", length)}}, 0);
}

std::string content_head(const fs::path& path, ByteRange range, std::uint64_t length, bool partial) {
  http::Headers headers;
  // Content-Range is sent only when the request carried a Range header; without one, the whole
  // file goes out as a 200.
  if (partial) headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, length));
  headers.emplace_back("Content-Type", content_type(path));
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Cache-Control", "no-store");
  // The Content-Length is the size of the range: 800-999 gives 200.
  return http::response_head(partial ? 206 : 200, headers, range.last - range.first + 1);
}

// Answers one request. A connection that asked for a published file by its token is the page's.
http::Verdict answer(http::Exchange& exchange, const Server::Shared& shared) {
  const http::Request& request = exchange.request();
  // The token is looked up first. An unknown token and a method other than GET or HEAD both get
  // the same bare 404.
  const auto path = shared.lookup(token_of(request.target));
  if (!path || (request.method != "GET" && request.method != "HEAD"))
    return http::after_answer(exchange.send(http::response_head(404, {}, 0)));
  // Trust is granted before the file is opened, so a connection that named a published token keeps
  // it even if the open then fails.
  exchange.trust();
  OpenFile file(*path);
  if (!file.is_open()) return http::after_answer(exchange.send(http::response_head(404, {}, 0)));
  const auto length = file.length();
  // If fstat fails, no answer is sent and the connection is closed.
  if (!length) return http::Verdict::Close;

  const auto range_header = request.header("Range");
  const auto range = byte_range(range_header, *length);
  if (!range) return http::after_answer(exchange.send(unsatisfiable_head(*length)));
  const std::string head = content_head(*path, *range, *length, range_header.has_value());
  // HEAD sends only the head, with the same Content-Length that GET would give. GET sends the
  // range's bytes from the open descriptor, starting at its first byte.
  const bool sent = request.method == "GET" ? exchange.send_file(head, file.fd(), range->first, range->last - range->first + 1)
                                            : exchange.send(head);
  return http::after_answer(sent);
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(Limits limits) {
  auto shared = std::make_shared<Shared>();
  // Port 0 lets the system pick a free port. The handler holds its own reference to Shared,
  // independent of the Server object.
  auto http = http::Server::start(
      0, limits, [shared](http::Exchange& exchange) { return answer(exchange, *shared); }, "tarnwick-media");
  if (!http) return fail(std::move(http.error()).context("Starting the media server"));
  std::unique_ptr<Server> server(new Server());
  server->shared_ = std::move(shared);
  server->http_ = std::move(*http);
  return server;
}

Server::~Server() = default;

std::optional<std::string> Server::publish(const fs::path& path) {
  const auto high = random_token();
  const auto low = random_token();
  if (!high || !low) return std::nullopt;
  // Two 64-bit draws make the token, each zero-padded to 16 hex digits, so every token is 32
  // characters long.
  std::string token = fmt::format("{:016x}{:016x}", *high, *low);
  std::string address = fmt::format("http://127.0.0.1:{}/{}.{}", port(), token, extension_text(path));
  std::lock_guard lock(shared_->mutex);
  // Clearing the map before inserting keeps at most one file published, so any earlier address
  // stops resolving.
  shared_->files.clear();
  shared_->files.emplace(std::move(token), path);
  return address;
}

void Server::unpublish(std::string_view address) {
  std::lock_guard lock(shared_->mutex);
  // An address whose token is no longer registered, such as one already replaced, is ignored.
  if (auto found = shared_->files.find(token_of(address)); found != shared_->files.end()) shared_->files.erase(found);
}

Response Server::in_app_response(const InAppRequest& request) const {
  Response response;  // 404, no headers, no body
  // The URI first goes through uri_path, so the scheme and host are never taken for a path
  // segment.
  const auto path = shared_->lookup(token_of(uri_path(request.uri)));
  if (!path) return response;
  OpenFile file(*path);
  if (!file.is_open()) return response;
  const auto length = file.length();
  if (!length) return Response{500, {}, {}};

  std::optional<std::string_view> header;
  // A Range value that visible_ascii rejects is treated as absent, which gives a range starting at
  // byte 0.
  if (request.range && visible_ascii(*request.range)) header = *request.range;
  const auto range = byte_range(header, *length);
  if (!range) return Response{416, {{"Content-Range", fmt::format("bytes */{}", *length)}}, {}};

  // Example: asking for 0-99999999 of a 100 MB file returns bytes 0-4194303, and the Content-Range
  // says so, so the page can continue from 4194304.
  const std::uint64_t last = std::min(range->last, range->first + kInAppMaxBytes - 1);
  const std::uint64_t count = last - range->first + 1;
  std::string body(static_cast<std::size_t>(count), '\0');
  std::size_t got = 0;
  // pread reads at an absolute offset without moving any file position. Short reads loop and EINTR
  // is retried; reaching the end of the file before the count is filled gives a 500.
  while (got < body.size()) {
    const ssize_t n = ::pread(file.fd(), body.data() + got, body.size() - got, static_cast<off_t>(range->first + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Response{500, {}, {}};
    got += static_cast<std::size_t>(n);
  }
  // Every successful in-app answer is a 206 with a Content-Range, even when no Range was sent.
  return Response{206,
                  {{"Content-Type", content_type(*path)},
                   {"Accept-Ranges", "bytes"},
                   {"Content-Range", fmt::format("bytes {}-{}/{}", range->first, last, *length)},
                   {"Content-Length", fmt::format("{}", count)}},
                  std::move(body)};
}

Server* server() {
  // The function-local static starts the server only once, with initialisation made thread-safe by
  // C++. A failed start is never retried, and every later call gets nullptr.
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
