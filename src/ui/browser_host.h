#pragma once

// Browser mode: the app served to one browser tab on 127.0.0.1.
//
// Patches and evaluations stream to the page as server-sent events; events and channel messages
// come back as posts, in order. A new tab (or a reload) gets the whole current page and takes
// over; the tab it replaced is told that the app moved. Every request must carry the random token
// of the address, and requests whose Host or Origin is not this server's are refused, so that
// other web pages in the user's browser can't drive the app through the loopback port. The server
// is `http::Server`: a connection that has not shown the token has a few seconds for its request
// and makes room for newer ones, so those pages can't hold up the app or its page either.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "ui/host.h"

namespace tarnwick::ui {

class BrowserHost final : public Host {
 public:
  // Serves on 127.0.0.1 at `port`, or at a free port when it is 0.
  static Result<std::unique_ptr<BrowserHost>> start(Loop& loop, std::uint16_t port);
  ~BrowserHost() override;

  // "http://127.0.0.1:{port}/?t={token}"
  std::string address() const;
  std::uint16_t port() const { return port_; }

 protected:
  void deliver(std::string message) override;

 private:
  struct Server;
  explicit BrowserHost(Loop& loop);
  std::string cookie_name() const;
  bool has_cookie(const http::Request& request) const;
  bool from_the_page(const http::Request& request) const;
  http::Verdict answer(http::Exchange& exchange);
  http::Verdict stream_events(http::Exchange& exchange);

  std::shared_ptr<Server> server_;
  std::string token_;
  std::uint16_t port_ = 0;
};

}  // namespace tarnwick::ui
