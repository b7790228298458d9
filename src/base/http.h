#pragma once

// The HTTP/1.1 server under the program's two loopback servers (the media server and the browser
// host). Any web page open in the user's browser can connect to a loopback port, without the
// token, so one local client must not be able to exhaust the program:
//  - request and header lines, the number of header lines, the whole head and the body are bounded;
//  - a connection gets a deadline for its first request, however it trickles; it is trusted once
//    its owner says it proved itself (the page's token), and then only an idle limit applies;
//  - the connections served at once are capped, and at the cap the oldest untrusted connection
//    makes room for a new one, so that a flood can't keep the page's own requests out;
//  - stopping the server ends every connection at once and waits for their handlers.
// Each connection has a thread of its own, so that a slow or silent client holds up nobody else.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarnwick::http {

struct Limits {
  std::size_t max_line = 8192;  // bytes in a request or header line
  std::size_t max_header_lines = 100;
  std::size_t max_head = 32 * 1024;        // the request line and the header lines together
  std::uint64_t max_body = 0;              // bytes; a request announcing more gets 413
  std::chrono::milliseconds idle{60'000};  // a trusted connection that stays silent this long is closed
  std::size_t max_connections = 64;        // served at once; beyond it only by replacing an untrusted one
  std::chrono::milliseconds head{5'000};   // for an untrusted connection, from its start to a whole request
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  Headers headers;
  bool keep_alive = true;  // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "keep-alive"
  std::uint64_t body_length = 0;

  // The first header of that name, in any case.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view path() const;
  // The value of `name` in the query; empty when it is absent. Values are taken as sent.
  std::string_view query(std::string_view name) const;
};

// "HTTP/1.1 206 Partial Content\r\n" + the headers + "Content-Length" when given + "\r\n".
std::string response_head(int status, const Headers& headers, std::optional<std::uint64_t> content_length);

// One request on its connection, as a handler sees it.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const Request& request() const = 0;
  // The body, read now; nothing when the connection fails or goes silent first.
  virtual std::optional<std::string> body() = 0;
  virtual bool send(std::string_view bytes) = 0;
  // The connection has proved itself (the page's token): from now on no head deadline, and it
  // never makes room for others. Said before answering, so that a client that has its answer
  // is trusted already.
  virtual void trust() = 0;
  // `head`, then `count` bytes of an open file from `offset`; false when the connection fails or
  // the file ends early (the promised length can't be kept, so the connection must end).
  virtual bool send_file(std::string_view head, int fd, std::uint64_t offset, std::uint64_t count) = 0;
};

// What the connection does after a handler answered.
enum class Verdict {
  Next,   // reads the next request, if the request kept the connection
  Close,  // ends the connection
};

// What follows an answer: the next request when it went out, else the end of a connection that
// failed mid-answer.
inline Verdict after_answer(bool sent) { return sent ? Verdict::Next : Verdict::Close; }

using Handler = std::function<Verdict(Exchange&)>;

class Server {
 public:
  // Binds 127.0.0.1 at `port` (a free one when 0) and accepts on a thread named `thread_name`.
  static Result<std::unique_ptr<Server>> start(std::uint16_t port, Limits limits, Handler handler,
                                               const char* thread_name);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }

  // Stops accepting, ends every connection and waits until no handler runs. A handler that
  // waits on something other than its connection must be woken by its owner first.
  void stop();

  struct Shared;

 private:
  Server() = default;

  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepting_;
};

}  // namespace tarnwick::http
