#pragma once

// The media server: makes the take's movie reachable from the editor's page, which plays it with
// seeking. Two ways in:
//  - HTTP/1.1 on 127.0.0.1 at a port the system picks, serving the published file by an
//    unguessable token, with byte ranges and persistent connections;
//  - `in_app_response`, which answers the web view's own "media" asset route the same way
//    without a socket, at most 4 MiB per answer.
// Only one file is published at a time; publishing another withdraws the first.
//
// One local client must not be able to exhaust the program: request and header lines are
// bounded, a connection idle between requests is closed, a connection without the token gets a
// few seconds for its request, and the connections served at once are capped (see `Limits`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarnwick::media {

// An inclusive span of bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const ByteRange&) const = default;
};

// The bytes that a "Range" header value asks of a file of `length` bytes: the whole file without
// a header, only the first range of a list, nothing when it can't be satisfied.
std::optional<ByteRange> byte_range(std::optional<std::string_view> header, std::uint64_t length);

// The token in an address or request target: the last path segment, cut before "?" or ".".
std::string_view token_of(std::string_view text);

// "video/quicktime" for ".mov" (any case), "video/mp4" for anything else.
std::string content_type(const std::filesystem::path& path);

// 64 bits from the operating system's random source; nothing when it can't give them.
std::optional<std::uint64_t> random_token();

struct InAppRequest {
  std::string uri;                   // its path's last segment carries the token
  std::optional<std::string> range;  // the "Range" header's value
};

struct Response {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A connection is trusted once it has asked for a published file by its token. Until then it
// must send its first request whole within `head`, and when the cap is reached, the oldest
// connection that is not trusted yet makes room for a new one: connections that send nothing
// useful, however slowly, can't keep the page's own requests out.
struct Limits {
  std::size_t max_line = 8192;        // bytes in a request or header line
  std::size_t max_header_lines = 100;
  std::chrono::milliseconds idle{60'000};  // a trusted connection that stays silent this long is closed
  std::size_t max_connections = 64;        // served at once; beyond it only by replacing an untrusted one
  std::chrono::milliseconds head{5'000};   // for an untrusted connection, from its start to a whole request
};

class Server {
 public:
  // Binds 127.0.0.1 on a free port and starts the listener thread "tarnwick-media".
  static Result<std::unique_ptr<Server>> start(Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }

  // Registers `path` under a fresh token, replacing any earlier file, and returns its address
  // "http://127.0.0.1:{port}/{token}.{extension}"; nothing without randomness for the token.
  std::optional<std::string> publish(const std::filesystem::path& path);
  void unpublish(std::string_view address);

  Response in_app_response(const InAppRequest& request) const;

  struct Shared;

 private:
  Server() = default;

  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepting_;
};

// The process's server, started on first use; nullptr when it could not start.
Server* server();

// The process's server's operations; without a server nothing is published and every in-app
// request is answered 404.
std::optional<std::string> publish(const std::filesystem::path& path);
void unpublish(std::string_view address);
Response in_app_response(const InAppRequest& request);

}  // namespace tarnwick::media
