#include "ui/browser_host.h"

#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <optional>

#include "base/http.h"
#include "base/text.h"
#include "ui/assets.h"

namespace tarnwick::ui {

namespace {

// One page's stream of messages.
struct Connection {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> queue;
  bool closed = false;

  void push(std::string message) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(message));
    }
    arrived.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    arrived.notify_all();
  }
};

// 128 random bits as hex; nothing when the system gives no randomness (an error, not a loop).
std::optional<std::string> random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

// Compares in a time that does not depend on where the texts first differ.
bool same_secret(std::string_view given, std::string_view secret) {
  unsigned char differ = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i)
    differ |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  return differ == 0;
}

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tarnwick</title><link rel=\"icon\" href=\"data:,\">"
    "<style>html,body{{background:#18181b;margin:0}}</style></head>"
    "<body><script src=\"/runtime.js?t={}\"></script></body></html>";

}  // namespace

struct BrowserHost::Server {
  std::unique_ptr<http::Server> http;
  std::mutex mutex;
  std::shared_ptr<Connection> current;  // the page that is served now
  bool closing = false;                 // no page is served any more
};

BrowserHost::BrowserHost(Loop& loop) : Host(loop), server_(std::make_shared<Server>()) {}

BrowserHost::~BrowserHost() {
  {
    std::lock_guard lock(server_->mutex);
    server_->closing = true;
    if (server_->current) server_->current->close();
  }
  if (server_->http) server_->http->stop();
  server_.reset();  // tasks this host posted and that have not run yet find it gone
}

std::string BrowserHost::address() const { return fmt::format("http://127.0.0.1:{}/?t={}", port_, token_); }

// Per port: cookies are shared by every port of a host.
std::string BrowserHost::cookie_name() const { return fmt::format("tw-{}", port_); }

bool BrowserHost::has_cookie(const http::Request& request) const {
  const std::string name = cookie_name() + "=";
  std::string_view cookies = request.header("Cookie").value_or("");
  while (!cookies.empty()) {
    const auto end = cookies.find(';');
    const std::string_view cookie = text::trim(cookies.substr(0, end));
    if (cookie.starts_with(name) && same_secret(cookie.substr(name.size()), token_)) return true;
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return false;
}

// Only this server's own page: its Host, its Origin when it sends one, and the token in the
// address or the cookie.
bool BrowserHost::from_the_page(const http::Request& request) const {
  const std::string here = fmt::format("127.0.0.1:{}", port_);
  const std::string named = fmt::format("localhost:{}", port_);
  const std::string_view host = request.header("Host").value_or("");
  const auto origin = request.header("Origin");
  const bool from_here = host == here || host == named;
  const bool origin_ok = !origin || *origin == "http://" + here || *origin == "http://" + named;
  return from_here && origin_ok && (same_secret(request.query("t"), token_) || has_cookie(request));
}

void BrowserHost::deliver(std::string message) {
  std::lock_guard lock(server_->mutex);
  if (server_->current) server_->current->push(std::move(message));
}

namespace {

bool send_answer(http::Exchange& exchange, int status, std::string_view type, std::string_view body,
                 http::Headers headers = {}) {
  if (!type.empty()) headers.emplace_back("Content-Type", type);
  return exchange.send(http::response_head(status, headers, body.size()) + std::string(body));
}

}  // namespace

http::Verdict BrowserHost::answer(http::Exchange& exchange) {
  const http::Request& request = exchange.request();
  if (!from_the_page(request)) return http::after_answer(send_answer(exchange, 403, "text/plain", "Forbidden"));
  exchange.trust();

  const std::string_view path = request.path();
  const bool get = request.method == "GET";
  if (get && path == "/") {
    // The page's own requests that can't carry the token in their address (a video element's
    // source on the media route) carry it as a cookie that other sites never send.
    return http::after_answer(send_answer(
        exchange, 200, "text/html; charset=utf-8", fmt::format(kPage, token_),
        {{"Cache-Control", "no-store"},
         {"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name(), token_)}}));
  }
  if (get && path == "/runtime.js")
    return http::after_answer(send_answer(exchange, 200, "text/javascript; charset=utf-8", assets::kRuntimeJs,
                                          {{"Cache-Control", "no-store"}}));
  if (get && path == "/events") return stream_events(exchange);
  if (request.method == "POST" && path == "/send") {
    auto body = exchange.body();
    if (!body) return http::Verdict::Close;
    loop().post([server = std::weak_ptr(server_), self = this, body = std::move(*body)] {
      if (server.lock()) self->receive(body);
    });
    return http::after_answer(exchange.send(http::response_head(204, {}, std::nullopt)));
  }
  if (get && path.starts_with("/media/")) {
    RouteRequest route{std::string(path), std::nullopt};
    if (auto range = request.header("Range")) route.range = std::string(*range);
    RouteResponse answered = answer_route(route);
    http::Headers headers;
    for (auto& [name, value] : answered.headers)
      if (name != "Content-Length") headers.emplace_back(std::move(name), std::move(value));
    return http::after_answer(send_answer(exchange, answered.status, "", answered.body, std::move(headers)));
  }
  return http::after_answer(send_answer(exchange, 404, "text/plain", "Not Found"));
}

// The page's stream of messages, as server-sent events until the page goes, another tab takes
// over, or the host closes. The page takes over on the interface thread, so that nothing
// delivered meanwhile is lost or doubled: first the whole current page, then whatever comes next.
http::Verdict BrowserHost::stream_events(http::Exchange& exchange) {
  auto connection = std::make_shared<Connection>();
  auto taken = std::make_shared<std::promise<void>>();
  auto done = taken->get_future();
  loop().post([server = std::weak_ptr(server_), self = this, connection, taken] {
    auto alive = server.lock();
    if (!alive) return;
    {
      std::lock_guard lock(alive->mutex);
      if (alive->closing) return;
      if (auto previous = alive->current) {
        previous->push(R"({"type":"moved"})");
        previous->close();
      }
      alive->current = connection;
    }
    for (auto& message : self->replay()) connection->push(std::move(message));
    taken->set_value();
  });
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    std::lock_guard lock(server_->mutex);
    if (server_->closing) return http::Verdict::Close;
  }

  // The stream ends with the connection, so it needs neither a length nor chunks.
  if (!exchange.send(http::response_head(
          200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}, {"Connection", "close"}},
          std::nullopt)))
    return http::Verdict::Close;
  while (true) {
    std::unique_lock lock(connection->mutex);
    connection->arrived.wait_for(lock, std::chrono::seconds(15),
                                 [&] { return !connection->queue.empty() || connection->closed; });
    std::string chunk;
    while (!connection->queue.empty()) {
      chunk += "data: " + connection->queue.front() + "\n\n";
      connection->queue.pop_front();
    }
    const bool closed = connection->closed;
    lock.unlock();
    if (chunk.empty() && !closed) chunk = ": still here\n\n";
    if (!chunk.empty() && !exchange.send(chunk)) break;
    if (closed) break;
  }
  connection->close();
  return http::Verdict::Close;
}

Result<std::unique_ptr<BrowserHost>> BrowserHost::start(Loop& loop, std::uint16_t port) {
  auto token = random_token();
  if (!token) return fail("No randomness for the page's token");
  std::unique_ptr<BrowserHost> host(new BrowserHost(loop));
  host->token_ = std::move(*token);
  // The page's posts are small; its connections stay open between its requests for a while.
  http::Limits limits;
  limits.max_body = 1 << 20;
  limits.idle = std::chrono::seconds(30);
  auto served = http::Server::start(
      port, limits, [self = host.get()](http::Exchange& exchange) { return self->answer(exchange); }, "tarnwick-page");
  if (!served) return fail(std::move(served.error()).context("Starting browser mode's server"));
  host->server_->http = std::move(*served);
  host->port_ = host->server_->http->port();
  return host;
}

}  // namespace tarnwick::ui
