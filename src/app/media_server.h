#pragma once

// The media server: makes the take's movie reachable from the editor's page, which plays it with
// seeking. Two ways in:
//  - HTTP/1.1 on 127.0.0.1 at a port the system picks, serving the published file by an
//    unguessable token, with byte ranges and persistent connections;
//  - `in_app_response`, which answers the web view's own "media" asset route the same way
//    without a socket, at most 4 MiB per answer.
// Only one file is published at a time; publishing another withdraws the first.
//
// The HTTP side runs on `http::Server`, whose limits keep a local client without the token from
// exhausting the program; a connection is trusted once it has asked for a published file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"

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

using Limits = http::Limits;  // no request to this server has a body

class Server {
 public:
  // Serves on 127.0.0.1 at a free port, accepting on the thread "tarnwick-media".
  static Result<std::unique_ptr<Server>> start(Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return http_->port(); }

  // Registers `path` under a fresh token, replacing any earlier file, and returns its address
  // "http://127.0.0.1:{port}/{token}.{extension}"; nothing without randomness for the token.
  std::optional<std::string> publish(const std::filesystem::path& path);
  void unpublish(std::string_view address);

  Response in_app_response(const InAppRequest& request) const;

  struct Shared;

 private:
  Server() = default;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<http::Server> http_;
};

// The process's server, started on first use; nullptr when it could not start.
Server* server();

// The process's server's operations; without a server nothing is published and every in-app
// request is answered 404.
std::optional<std::string> publish(const std::filesystem::path& path);
void unpublish(std::string_view address);
Response in_app_response(const InAppRequest& request);

}  // namespace tarnwick::media
