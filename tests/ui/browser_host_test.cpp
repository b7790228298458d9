/*
 * Tests BrowserHost over real loopback HTTP: each request opens its own Connection, sends one
 * request with Connection: close and reads the answer. The host reads its token from the t= query
 * parameter or from the cookie that the page response sets. It refuses a wrong token, a foreign
 * Host header or a foreign Origin with 403. A registered route receives the request's Range
 * header. Idle connections must not delay other requests, an announced oversized body is refused,
 * and a taken port makes start fail.
 */
#include "ui/browser_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/http.h"
#include "ui/component.h"

namespace tarnwick::ui {
namespace {

class Hello final : public Component {
 public:
  Element render() override { return el("p").text("hello"); }
};

TEST(BrowserHost, ServesThePageTheRuntimeAndRoutesOnlyWithItsToken) {
  EventLoop loop;
  auto host = BrowserHost::start(loop, 0);
  ASSERT_TRUE(host) << host.error().text();
  (*host)->mount([] { return std::make_unique<Hello>(); });
  (*host)->register_route("media", [](const RouteRequest& request) {
    return RouteResponse{206, {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-4/5"}},
                         request.range.value_or("none")};
  });
  const std::string address = (*host)->address();
  // Takes everything after the first t= in the address; an address ending in ?t=abc gives abc.
  const std::string token = address.substr(address.find("t=") + 2);
  // Requests must name the host's own loopback address and port, or they are refused.
  const std::string here = "Host: 127.0.0.1:" + std::to_string((*host)->port()) + "\r\n";

  auto get = [&](const std::string& target, const std::string& headers) {
    testing::Connection connection((*host)->port());
    connection.send("GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
    return connection.receive();
  };
  auto page = get("/?t=" + token, here);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, ::testing::HasSubstr("/runtime.js?t=" + token));
  EXPECT_THAT(get("/runtime.js?t=" + token, here)->body, ::testing::HasSubstr("twRuntime"));

  // The route handler echoes the request's Range header as the body, so the body shows the header
  // reached it as bytes=0-.
  auto media = get("/media/abc.mov?t=" + token, here + "Range: bytes=0-\r\n");
  EXPECT_EQ(media->status, 206);
  EXPECT_EQ(media->headers["Content-Range"], "bytes 0-4/5");
  EXPECT_EQ(media->body, "bytes=0-");

  EXPECT_EQ(get("/?t=wrong", here)->status, 403);
  EXPECT_EQ(get("/media/abc.mov", here)->status, 403);
  // The page's video element carries the token as the cookie that the page set, and only that.
  const std::string cookie = page->headers["Set-Cookie"];
  EXPECT_THAT(cookie, ::testing::HasSubstr("SameSite=Strict"));
  // Keeps only the name=value part of Set-Cookie, dropping attributes such as SameSite.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  // The cookie alone, among other cookies and with no t= in the query, is enough for the route.
  EXPECT_EQ(get("/media/abc.mov", here + "Cookie: other=1; " + pair + "\r\n")->status, 206);
  // Appending 0 makes the value longer than the token, so only an exact value is accepted.
  EXPECT_EQ(get("/media/abc.mov", here + "Cookie: " + pair + "0\r\n")->status, 403);
  EXPECT_EQ(get("/?t=" + token, "Host: attacker.example\r\n")->status, 403);
  EXPECT_EQ(get("/?t=" + token, here + "Origin: http://attacker.example\r\n")->status, 403);
}

TEST(BrowserHost, IdleConnectionsAndLargeBodiesDoNotHoldThePageUp) {
  EventLoop loop;
  auto host = BrowserHost::start(loop, 0);
  ASSERT_TRUE(host) << host.error().text();
  (*host)->mount([] { return std::make_unique<Hello>(); });
  const std::string address = (*host)->address();
  const std::string token = address.substr(address.find("t=") + 2);
  const std::string here = "Host: 127.0.0.1:" + std::to_string((*host)->port()) + "\r\n";

  // Forty connections that never send a byte.
  std::vector<std::unique_ptr<testing::Connection>> idle;
  // Each connection is a unique_ptr so the forty stay open until the test ends.
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<testing::Connection>((*host)->port()));
  // Gives the host time to accept the idle connections before the page's request is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testing::Connection page((*host)->port());
  page.set_timeout(std::chrono::seconds(3));  // the page's request, answered while they wait
  page.send("GET /?t=" + token + " HTTP/1.1\r\n" + here + "Connection: close\r\n\r\n");
  auto answered = page.receive();
  ASSERT_TRUE(answered) << "the page waited behind idle connections";
  EXPECT_EQ(answered->status, 200);

  // A body announced far beyond what the page ever posts is refused before it is read.
  testing::Connection large((*host)->port());
  large.set_timeout(std::chrono::seconds(3));
  // Announces 300000000 bytes but sends none, so the 413 must come from the header alone, within
  // the 3-second timeout.
  large.send("POST /send?t=" + token + " HTTP/1.1\r\n" + here + "Content-Length: 300000000\r\n\r\n");
  auto refused = large.receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
}

TEST(BrowserHost, ABusyPortIsAnError) {
  EventLoop loop;
  auto first = BrowserHost::start(loop, 0);
  ASSERT_TRUE(first);
  // A second host on the port that the first one holds must fail to start.
  auto second = BrowserHost::start(loop, (*first)->port());
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace tarnwick::ui
