#include "ui/browser_host.h"

#include <httplib.h>
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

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
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwick</title><link rel=\"icon\" href=\"data:,\">"
    "<style>html,body{{background:#18181b;margin:0}}</style></head>"
    "<body><script src=\"/runtime.js?t={}\"></script></body></html>";

}  // namespace

struct BrowserHost::Server {
  httplib::Server http;
  std::thread thread;
  std::mutex mutex;
  std::shared_ptr<Connection> current;  // the page that is served now
};

BrowserHost::BrowserHost(Loop& loop) : Host(loop), server_(std::make_unique<Server>()) {}

BrowserHost::~BrowserHost() {
  server_->http.stop();
  {
    std::lock_guard lock(server_->mutex);
    if (server_->current) server_->current->close();
  }
  if (server_->thread.joinable()) server_->thread.join();
}

std::string BrowserHost::address() const { return fmt::format("http://127.0.0.1:{}/?t={}", port_, token_); }

// Per port: cookies are shared by every port of a host.
std::string BrowserHost::cookie_name() const { return fmt::format("tw-{}", port_); }

bool BrowserHost::has_cookie(const httplib::Request& request) const {
  const std::string name = cookie_name() + "=";
  const std::string header = request.get_header_value("Cookie");
  std::string_view cookies = header;
  while (!cookies.empty()) {
    const auto end = cookies.find(';');
    const std::string_view cookie = text::trim(cookies.substr(0, end));
    if (cookie.starts_with(name) && same_secret(cookie.substr(name.size()), token_)) return true;
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return false;
}

void BrowserHost::deliver(std::string message) {
  std::lock_guard lock(server_->mutex);
  if (server_->current) server_->current->push(std::move(message));
}

Result<std::unique_ptr<BrowserHost>> BrowserHost::start(Loop& loop, std::uint16_t port) {
  auto token = random_token();
  if (!token) return fail("No randomness for the page's token");
  std::unique_ptr<BrowserHost> host(new BrowserHost(loop));
  host->token_ = std::move(*token);
  BrowserHost* self = host.get();
  auto& http = host->server_->http;
  // Only address reuse; port sharing would let a second server take part of this one's traffic.
  // Messages go out as soon as they are written, not held back for the page's acknowledgement.
  http.set_tcp_nodelay(true);
  // Connections that send nothing, or nothing more, give their worker back soon, and there are
  // workers enough that a handful of them can't hold up the page; the page's posts are small.
  http.set_read_timeout(std::chrono::seconds(2));
  http.set_keep_alive_timeout(2);
  http.set_payload_max_length(1 << 20);
  http.new_task_queue = [] { return new httplib::ThreadPool(64); };
  http.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  http.set_pre_routing_handler([self](const httplib::Request& request, httplib::Response& response) {
    const std::string here = fmt::format("127.0.0.1:{}", self->port_);
    const std::string named = fmt::format("localhost:{}", self->port_);
    const std::string host_header = request.get_header_value("Host");
    const bool from_here = host_header == here || host_header == named;
    const bool origin_ok = !request.has_header("Origin") || request.get_header_value("Origin") == "http://" + here ||
                           request.get_header_value("Origin") == "http://" + named;
    if (!from_here || !origin_ok || !(same_secret(request.get_param_value("t"), self->token_) || self->has_cookie(request))) {
      response.status = 403;
      response.set_content("Forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Get("/", [self](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // The page's own requests that can't carry the token in their address (a video element's
    // source on the media route) carry it as a cookie that other sites never send.
    response.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", self->cookie_name(), self->token_));
    response.set_content(fmt::format(kPage, self->token_), "text/html; charset=utf-8");
  });
  http.Get("/runtime.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(assets::kRuntimeJs), "text/javascript; charset=utf-8");
  });

  http.Get("/events", [self](const httplib::Request&, httplib::Response& response) {
    auto connection = std::make_shared<Connection>();
    // The page takes over on the interface thread, so that nothing delivered meanwhile is lost
    // or doubled: first the whole current page, then whatever comes next.
    auto taken = std::make_shared<std::promise<void>>();
    auto done = taken->get_future();
    self->loop().post([self, connection, taken] {
      {
        std::lock_guard lock(self->server_->mutex);
        if (auto previous = self->server_->current) {
          previous->push(R"({"type":"moved"})");
          previous->close();
        }
        self->server_->current = connection;
      }
      for (auto& message : self->replay()) connection->push(std::move(message));
      taken->set_value();
    });
    done.wait_for(std::chrono::seconds(10));
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider("text/event-stream", [connection](std::size_t, httplib::DataSink& sink) {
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
      if (chunk.empty()) chunk = ": still here\n\n";
      if (!sink.write(chunk.data(), chunk.size())) return false;
      if (closed) {
        sink.done();
        return false;
      }
      return true;
    });
  });

  http.Post("/send", [self](const httplib::Request& request, httplib::Response& response) {
    self->loop().post([self, body = request.body] { self->receive(body); });
    response.status = 204;
  });

  http.Get(R"(/media/.*)", [self](const httplib::Request& request, httplib::Response& response) {
    RouteRequest route{request.path, std::nullopt};
    if (request.has_header("Range")) route.range = request.get_header_value("Range");
    // The route answers ranges itself; the server must not cut its answer a second time.
    const_cast<httplib::Request&>(request).ranges.clear();
    RouteResponse answer = self->answer_route(route);
    response.status = answer.status;
    std::string type = "application/octet-stream";
    for (const auto& [name, value] : answer.headers) {
      if (name == "Content-Type")
        type = value;
      else if (name != "Content-Length")
        response.set_header(name, value);
    }
    response.set_content(std::move(answer.body), type);
  });

  const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return fail(fmt::format("Can't serve on 127.0.0.1:{}", port));
  host->port_ = static_cast<std::uint16_t>(bound);
  host->server_->thread = std::thread([self] { self->server_->http.listen_after_bind(); });
  // Until the server runs, a stop would be missed and its thread never end: wait for it.
  for (int i = 0; i < 5000 && !host->server_->http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return host;
}

}  // namespace tarnwick::ui
