/*
 * Tests the HTTP layer. Request parses the path, query values and headers. Server starts on a free
 * port with Limits and one handler, which gets an Exchange for each request, reads the body on
 * demand, sends a raw response and returns a Verdict. Using raw Connection sockets, the tests
 * check pipelining, requests rejected before any handler runs, cut-off of endless heads, and that
 * stop closes every connection and waits for running handlers.
 */
#include "base/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"

namespace tarnwick::http {
namespace {

using testing::Connection;

TEST(HttpRequest, QueryValuesAndHeadersByName) {
  Request request;
  // The target covers a normal value, an empty value and a key with no '='; these and the missing
  // key below read as empty.
  request.target = "/send?x=1&t=abc&empty=&bare";
  request.headers = {{"Content-Type", "text/plain"}, {"content-type", "second"}};
  EXPECT_EQ(request.path(), "/send");
  EXPECT_EQ(request.query("t"), "abc");
  EXPECT_EQ(request.query("x"), "1");
  EXPECT_EQ(request.query("empty"), "");
  EXPECT_EQ(request.query("bare"), "");
  EXPECT_EQ(request.query("missing"), "");
  EXPECT_EQ(request.header("CONTENT-TYPE"), "text/plain");  // the first of that name
  EXPECT_FALSE(request.header("Range"));
}

// A server that echoes each request's body, or answers without reading it under "/skip", and
// trusts nobody.
class EchoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Limits limits;
    limits.max_body = 1000;
    limits.head = std::chrono::milliseconds(2000);
    // Port 0 lets the system choose a free port, which the tests read back through port().
    auto started = Server::start(
        0, limits,
        [this](Exchange& exchange) {
          ++handled_;
          std::string body;
          // Under /skip the body is left unread, so the server itself must keep that body from
          // being read as the next request.
          if (exchange.request().path() != "/skip") body = exchange.body().value_or("<failed>");
          exchange.send(response_head(200, {}, body.size()) + body);
          // Next keeps the connection serving further requests, which the pipelining test relies
          // on.
          return Verdict::Next;
        },
        "test-http");
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  static std::string post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::atomic<int> handled_{0};
  std::unique_ptr<Server> server_;
};

TEST_F(EchoServer, PipelinedBodiesAreReadInOrderOnOneConnection) {
  Connection connection(server_->port());
  connection.send(post("/a", "first") + post("/b", "") + post("/c", "third"));
  for (const char* expected : {"first", "", "third"}) {
    auto response = connection.receive();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, expected);
  }
}

TEST_F(EchoServer, RequestsTheServerTurnsAwayBeforeAnyHandler) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // The expected codes are 413 for a declared length far over max_body of 1000, 411 because a
  // chunked body is refused and a length is required, and 400 for a malformed length or request
  // line.
  const std::vector<Case> cases = {
      {"a body beyond the limit", "POST /a HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n", 413},
      {"a body in chunks", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411},
      {"a length that is not a number", "POST /a HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400},
      {"no target", "GET\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection(server_->port());
    connection.send(c.request);
    auto response = connection.receive();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(connection.closed_within(2000));
  }
  // None of these requests reached the handler.
  EXPECT_EQ(handled_, 0);
}

TEST_F(EchoServer, ABodyTheHandlerLeftUnreadEndsTheConnection) {
  Connection connection(server_->port());
  // Were the body taken for the next request, "GET /x" would be answered as well.
  connection.send(post("/skip", "GET /x HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(connection.receive());
  EXPECT_TRUE(connection.closed_within(2000));
  EXPECT_EQ(handled_, 1);
}

// Sends `head`, then `filler` again and again up to `total` bytes; false once the server has
// closed the connection.
bool send_endlessly(Connection& connection, const std::string& head, const std::string& filler, std::size_t total) {
  if (!connection.send(head)) return false;
  for (std::size_t sent = 0; sent < total; sent += filler.size())
    if (!connection.send(filler)) return false;
  return true;
}

TEST_F(EchoServer, EndlessRequestLinesAndHeadsAreCutOff) {
  std::string lines;
  // Each line is 19 bytes, so one filler holds 19000 bytes of headers.
  for (int i = 0; i < 1000; ++i) lines += "X-Header: a value\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string filler;
  };
  const std::vector<Case> cases = {
      {"a request line of 64 MiB", "GET /", std::string(65536, 'a')},
      {"a head of 64 MiB in short lines", "GET / HTTP/1.1\r\n", lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection(server_->port());
    // The timeout keeps a send from blocking forever if the server stops reading without closing.
    connection.set_timeout(std::chrono::seconds(5));
    // 64u << 20 is 64 MiB, which the server must refuse to read in full.
    EXPECT_FALSE(send_endlessly(connection, c.head, c.filler, 64u << 20)) << "the server read it all";
  }
  EXPECT_EQ(handled_, 0);
}

TEST(HttpServer, StopEndsEveryConnectionAtOnceAndWaitsForItsHandler) {
  std::atomic<bool> handler_running{false};
  auto started = Server::start(
      0, Limits{.max_body = 100},
      [&](Exchange& exchange) {
        handler_running = true;
        exchange.body();  // waits for a body that never comes
        handler_running = false;
        return Verdict::Close;
      },
      "test-http");
  ASSERT_TRUE(started);
  auto server = std::move(*started);
  Connection waiting(server->port());
  waiting.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
  Connection trickling(server->port());
  trickling.send("GET / HTTP/1.1\r\nX-Slow: ");
  // Polls for up to 200 × 10 ms, that is 2 s, for the handler to block in body().
  for (int i = 0; i < 200 && !handler_running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(handler_running);

  // stop runs on its own thread, so a stop that hangs fails the check below instead of hanging the
  // test.
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "stop waited on its clients";
  // handler_running turns false only after body() has returned, which shows that stop waited for
  // the handler to finish.
  EXPECT_FALSE(handler_running);
  EXPECT_TRUE(waiting.closed_within(1000));
  EXPECT_TRUE(trickling.closed_within(1000));
}

}  // namespace
}  // namespace tarnwick::http
