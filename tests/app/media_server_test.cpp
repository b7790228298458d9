/*
 * Checks the media server's helpers for ranges, tokens and content types, then drives a live
 * Server over loopback sockets and compares raw HTTP answers byte for byte. The MediaServer
 * fixture starts a server with default Limits in SetUp. Tests that need other limits call start
 * again, which replaces server_, before anything is published. Each published file gets an address
 * whose path is a token plus extension, and requests are built from that address, so publish must
 * follow the last start. The last test uses the process-wide free functions instead of the
 * fixture's instance.
 */
#include "app/media_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/files.h"
#include "support/http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnwick::media {
namespace {

namespace fs = std::filesystem;
using testing::Connection;
using testing::TempDir;

// Each case gives a Range header and the range expected for a 1000-byte file. A missing header
// means the whole file, and nullopt means the header cannot be satisfied or used. A suffix of -100
// keeps the last 100 bytes, 900-999. A suffix or an end past the file is clamped to the file. With
// several ranges only the first counts. Spaces and plus signs are accepted, and an overflowing
// start is rejected.
TEST(ByteRange, ServesTheFirstSatisfiableRangeOfAFile) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<ByteRange> range;
  };
  const Case cases[] = {
      {std::nullopt, ByteRange{0, 999}},
      {"bytes=0-", ByteRange{0, 999}},
      {"bytes=-100", ByteRange{900, 999}},
      {"bytes=-5000", ByteRange{0, 999}},
      {"bytes=-0", std::nullopt},
      {"bytes=500-100", std::nullopt},
      {"bytes=1000-", std::nullopt},
      {"items=0-10", std::nullopt},
      {"bytes=abc-", std::nullopt},
      {"bytes=0-99, 200-299", ByteRange{0, 99}},
      {"bytes=0-5000", ByteRange{0, 999}},
      {"  bytes= +10 - +20 ", ByteRange{10, 20}},
      {"bytes=-", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=99999999999999999999-", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(byte_range(c.header, 1000), c.range) << (c.header ? *c.header : "no header");
  // A zero-length file has no satisfiable range, even with no header or with bytes=0-. The server
  // tests below show this as a 416.
  EXPECT_EQ(byte_range(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(byte_range("bytes=0-", 0), std::nullopt);
}

// The token is the text after the last slash, cut at the first dot or question mark. With no slash
// the whole text counts. The c.d.e case shows that the cut falls at the first dot, not the last.
TEST(TokenOf, TakesTheLastSegmentUpToADotOrQuery) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:80/0123abcd.mov?x=1", "0123abcd"},
      {"/0123abcd?x", "0123abcd"},
      {"0123abcd", "0123abcd"},
      {"/a/b/c.d.e", "c"},
      {"", ""},
  };
  for (const auto& [text, token] : cases) EXPECT_EQ(token_of(text), token) << text;
}

// The .mov check ignores case, and any other name, including one with no extension, falls back to
// mp4.
TEST(ContentType, QuickTimeForMovFilesMp4ForTheRest) {
  EXPECT_EQ(content_type("a/screen.mov"), "video/quicktime");
  EXPECT_EQ(content_type("a/SCREEN.MOV"), "video/quicktime");
  EXPECT_EQ(content_type("a/take.mp4"), "video/mp4");
  EXPECT_EQ(content_type("a/noextension"), "video/mp4");
}

// Fills the buffer with a byte pattern, so a body served from the wrong offset differs from the
// expected substring. For example, i=1 gives 7, and i=251 gives (1757+1)&0xff = 222.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

class MediaServer : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // ASSERT_TRUE inside this void helper returns only from start, so a failed start leaves server_
  // as it was.
  void start(Limits limits) {
    auto started = Server::start(limits);
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  // Writes the file into the fixture's temp folder, publishes that path and returns the address
  // the server hands back.
  std::string publish(const std::string& name, const std::string& content) {
    testing::write_text(dir_ / name, content);
    auto address = server_->publish(dir_ / name);
    EXPECT_TRUE(address);
    return *address;
  }

  // "GET /token.mov HTTP/1.1" with the given extra header lines.
  static std::string request(const std::string& method, const std::string& address, const std::string& headers = "") {
    const std::string target = address.substr(address.find('/', 7));
    // Each extra header must end in its own CRLF, and the final bare CRLF ends the request head.
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
  }

  // Owns the folder that the published files are written into.
  TempDir dir_;
  std::unique_ptr<Server> server_;
};

// Checks the address's shape, that publishing the same file again gives a new token, and how the
// extension is carried.
TEST_F(MediaServer, PublishedAddressesCarryAFreshTokenAndTheExtension) {
  const std::string first = publish("screen.mov", "x");
  EXPECT_THAT(first, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{32}\\.mov"));
  EXPECT_NE(publish("screen.mov", "x"), first);
  EXPECT_THAT(publish("noextension", "x"), ::testing::EndsWith(".mp4"));
  // Any extension that is UTF-8 goes into the address, percent-encoded; one that is not, as mp4.
  const std::string accented = publish("clip.m\u00F6vie", "x");
  EXPECT_THAT(accented, ::testing::EndsWith(".m%C3%B6vie"));
  Connection connection(server_->port());  // which serves the file
  ASSERT_TRUE(connection.send(request("GET", accented)));
  auto response = connection.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "x");
  EXPECT_THAT(publish("clip.m\xF6vie", "x"), ::testing::EndsWith(".mp4"));
}

// Both requests share one connection. The second shows that the header name is matched without
// regard to case and that spaces around the value are tolerated.
TEST_F(MediaServer, ARangeIsServedWithItsHeadByteForByte) {
  const std::string content = pattern(1000);
  const std::string address = publish("screen.mov", content);
  Connection connection(server_->port());
  connection.send(request("GET", address, "Range: bytes=0-\r\n"));
  auto response = connection.receive();
  ASSERT_TRUE(response);
  // The header order and the no-store rule are part of the expected bytes, so any reordering in
  // the server fails here.
  EXPECT_EQ(response->head,
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\nContent-Type: video/quicktime\r\n"
            "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nContent-Length: 1000\r\n\r\n");
  EXPECT_EQ(response->body, content);

  connection.send(request("GET", address, "range:  bytes=-100 \r\n"));
  response = connection.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers["Content-Range"], "bytes 900-999/1000");
  EXPECT_EQ(response->body, content.substr(900));
}

// Without a Range header the answer is a 200 with no Content-Range, but Accept-Ranges still
// advertises ranges.
TEST_F(MediaServer, WithoutARangeTheWholeFileComesWithA200) {
  const std::string content = pattern(1000);
  const std::string address = publish("take.mp4", content);
  Connection connection(server_->port());
  connection.send(request("GET", address));
  auto response = connection.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head,
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n"
            "Content-Length: 1000\r\n\r\n");
  EXPECT_EQ(response->body, content);
}

TEST_F(MediaServer, HeadThenGetOnOneConnection) {
  const std::string content = pattern(1000);
  const std::string address = publish("screen.mov", content);
  Connection connection(server_->port());
  // Both requests go out in one write, which checks that pipelined requests are answered in order.
  connection.send(request("HEAD", address, "Range: bytes=10-19\r\n") + request("GET", address, "Range: bytes=10-19\r\n"));
  auto head = connection.receive(true);
  auto get = connection.receive();
  ASSERT_TRUE(head && get);
  // The HEAD answer's head must match the GET's exactly, Content-Length included, although only
  // the GET carries the ten bytes.
  EXPECT_EQ(head->head, get->head);
  EXPECT_EQ(get->body, content.substr(10, 10));
}

TEST_F(MediaServer, WrongMethodsUnknownTokensAndBadRangesKeepTheConnection) {
  const std::string address = publish("screen.mov", pattern(1000));
  Connection connection(server_->port());
  const std::pair<std::string, std::string> cases[] = {
      {request("POST", address), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {request("get", address), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"GET /00000000000000000000000000000000.mov HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {request("GET", address, "Range: bytes=500-100\r\n"),
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& [sent, head] : cases) {
    ASSERT_TRUE(connection.send(sent));
    auto response = connection.receive();
    ASSERT_TRUE(response) << sent;
    EXPECT_EQ(response->head, head) << sent;
  }
}

TEST_F(MediaServer, ConnectionCloseAndHttp10EndTheConnectionAfterTheAnswer) {
  const std::string address = publish("screen.mov", pattern(1000));
  // Builds the path by hand so the cases can vary the protocol version, which request() fixes at
  // HTTP/1.1.
  const std::string target = std::string(token_of(address)) + ".mov";
  struct Case {
    std::string sent;
    bool kept;
  };
  // HTTP/1.0 closes after the answer unless it asks for Keep-Alive. HTTP/1.1 stays open unless it
  // sends Connection: close. closed_within(300) tells the two apart.
  const Case cases[] = {
      {"GET /" + target + " HTTP/1.1\r\nConnection: close\r\nRange: bytes=0-0\r\n\r\n", false},
      {"GET /" + target + " HTTP/1.0\r\nRange: bytes=0-0\r\n\r\n", false},
      {"GET /" + target + " HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=0-0\r\n\r\n", true},
      {"GET /" + target + " HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    Connection connection(server_->port());
    ASSERT_TRUE(connection.send(c.sent));
    auto response = connection.receive();
    ASSERT_TRUE(response) << c.sent;
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(connection.closed_within(300), !c.kept) << c.sent;
  }
}

TEST_F(MediaServer, EmptyLinesBeforeARequestAreIgnored) {
  const std::string content = pattern(1000);
  const std::string address = publish("screen.mov", content);
  Connection connection(server_->port());
  // Bare CRLFs before a request line are skipped rather than answered, including the one between
  // the two pipelined requests.
  ASSERT_TRUE(connection.send("\r\n\r\n" + request("GET", address, "Range: bytes=5-9\r\n") + "\r\n" +
                              request("GET", address, "Range: bytes=0-1\r\n")));
  auto first = connection.receive();
  auto second = connection.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, content.substr(5, 5));
  EXPECT_EQ(second->body, content.substr(0, 2));
}

// The server holds one published file at a time: a second publish makes the first address a 404,
// and unpublish withdraws the current one.
TEST_F(MediaServer, ASecondPublishWithdrawsTheFirst) {
  const std::string first = publish("one.mov", "first");
  const std::string second = publish("two.mov", "second");
  Connection connection(server_->port());
  connection.send(request("GET", first));
  EXPECT_EQ(connection.receive()->status, 404);
  connection.send(request("GET", second));
  EXPECT_EQ(connection.receive()->body, "second");
  server_->unpublish(second);
  connection.send(request("GET", second));
  EXPECT_EQ(connection.receive()->status, 404);
}

TEST_F(MediaServer, AnEmptyFileCannotBeServedOnEitherPath) {
  const std::string address = publish("empty.mov", "");
  Connection connection(server_->port());
  connection.send(request("GET", address));
  EXPECT_EQ(connection.receive()->head,
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nContent-Length: 0\r\n\r\n");
  // The in-app URI carries only the token and extension. The request's second member, empty here,
  // is the Range value, as the next test shows.
  Response in_app = server_->in_app_response({"tarnwick://app/media/" + std::string(token_of(address)) + ".mov", {}});
  EXPECT_EQ(in_app.status, 416);
  EXPECT_EQ(in_app.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Range", "bytes */0"}}));
}

// In-app answers here are 206 and capped at 4 MiB, 4*1024*1024 = 4194304 bytes. The whole
// 10485760-byte file therefore comes back as 0-4194303. A range starting at 10000000 is under the
// cap and runs to the end, 485760 bytes.
TEST_F(MediaServer, InAppAnswersCarryAtMostFourMebibytes) {
  const std::string content = pattern(10 * 1024 * 1024);
  const std::string address = publish("screen.mov", content);
  const std::string uri = "tarnwick://app/media/" + std::string(token_of(address)) + ".mov";

  Response whole = server_->in_app_response({uri, std::nullopt});
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "video/quicktime"},
                               {"Accept-Ranges", "bytes"},
                               {"Content-Range", "bytes 0-4194303/10485760"},
                               {"Content-Length", "4194304"}}));
  EXPECT_TRUE(whole.body == content.substr(0, 4194304));

  Response tail = server_->in_app_response({uri, "bytes=10000000-"});
  // headers[2] is Content-Range, by the order checked above.
  EXPECT_EQ(tail.headers[2].second, "bytes 10000000-10485759/10485760");
  EXPECT_TRUE(tail.body == content.substr(10000000));

  // A header value with bytes outside visible ASCII does not count: the answer starts at 0.
  Response odd = server_->in_app_response({uri, "bytes=5-\x01"});
  EXPECT_EQ(odd.headers[2].second, "bytes 0-4194303/10485760");

  // An unknown token gives 404, and so does a published file removed from disk after publishing.
  EXPECT_EQ(server_->in_app_response({"tarnwick://app/media/unknown.mov", {}}).status, 404);
  fs::remove(dir_ / "screen.mov");
  EXPECT_EQ(server_->in_app_response({uri, {}}).status, 404);
}

TEST_F(MediaServer, CurlFetchesARange) {
  const std::string content = pattern(100000);
  const std::string address = publish("screen.mov", content);
  const fs::path out = dir_ / "fetched";
  // curl -r sends a Range header for bytes 1000-1999. -f turns a non-2xx answer into a nonzero
  // exit, so a wrong status fails the ASSERT.
  ASSERT_EQ(testing::exit_status_of({"/usr/bin/curl", "-sf", "-r", "1000-1999", "-o", out.string(), address}), 0);
  EXPECT_EQ(testing::read_text(out), content.substr(1000, 1000));
}

TEST_F(MediaServer, AnOverlongHeaderLineEndsTheConnection) {
  const std::string address = publish("screen.mov", pattern(100));
  Connection connection(server_->port());
  // This line is 9008 bytes counting X-Long: and the closing CRLF is not counted. The one below is
  // 8008, so the server's bound lies between them, and a line over it closes the connection
  // without an answer.
  connection.send(request("GET", address, "X-Long: " + std::string(9000, 'a') + "\r\n"));
  EXPECT_TRUE(connection.closed_within(5000));

  Connection fine(server_->port());  // a line just under the bound is served
  fine.send(request("GET", address, "X-Long: " + std::string(8000, 'a') + "\r\n"));
  EXPECT_EQ(fine.receive()->status, 200);
}

TEST_F(MediaServer, TooManyHeaderLinesEndTheConnection) {
  const std::string address = publish("screen.mov", pattern(100));
  std::string headers;
  // With Host, 102 header lines are sent. That is over the server's header-count limit, so the
  // connection is closed.
  for (int i = 0; i < 101; ++i) headers += "X-Header-" + std::to_string(i) + ": 1\r\n";
  Connection connection(server_->port());
  connection.send(request("GET", address, headers));
  EXPECT_TRUE(connection.closed_within(5000));
}

TEST_F(MediaServer, AnIdleConnectionIsClosed) {
  // Replaces the default server with one whose idle limit is 300 ms. The connection is dropped
  // once no new request follows the answer.
  start(Limits{.idle = std::chrono::milliseconds(300)});
  const std::string address = publish("screen.mov", pattern(100));
  Connection connection(server_->port());
  connection.send(request("GET", address));
  EXPECT_EQ(connection.receive()->status, 200);
  EXPECT_TRUE(connection.closed_within(5000));  // after 0.3 s of silence
}

// With a cap of two, a third connection is closed. Receiving both answers first makes sure the
// server counts the two before the third arrives.
TEST_F(MediaServer, ConnectionsBeyondTheCapAreTurnedAway) {
  start(Limits{.max_connections = 2});
  const std::string address = publish("screen.mov", pattern(100));
  auto first = std::make_unique<Connection>(server_->port());
  Connection second(server_->port());
  first->send(request("GET", address));
  second.send(request("GET", address));
  ASSERT_EQ(first->receive()->status, 200);  // both are being served
  ASSERT_EQ(second.receive()->status, 200);

  Connection third(server_->port());
  EXPECT_TRUE(third.closed_within(5000));

  first.reset();  // one leaves, so a new one is served again
  // Gives the server time to see the close and free the slot before the fourth connection arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Connection fourth(server_->port());
  fourth.send(request("GET", address));
  auto response = fourth.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// The head limit bounds the whole time taken to receive a request head, whatever the activity. The
// loop feeds a byte every 50 ms for up to 2 s and expects a close well before that.
TEST_F(MediaServer, AClientThatTricklesItsRequestIsClosedAtTheHeadsDeadline) {
  start(Limits{.head = std::chrono::milliseconds(300)});
  const std::string address = publish("screen.mov", pattern(100));
  Connection trickling(server_->port());
  ASSERT_TRUE(trickling.send("GET /"));
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {  // a byte every 50 ms: each would restart an idle limit
    trickling.send("a");
    closed = trickling.closed_within(50);
  }
  EXPECT_TRUE(closed) << "still open after 2 s";

  Connection page(server_->port());  // a request that comes whole is served as before
  page.send(request("GET", address));
  EXPECT_EQ(page.receive()->status, 200);
}

TEST_F(MediaServer, ConnectionsWithoutTheTokenCanNotKeepThePageOut) {
  // With a cap of three and a 10 s head deadline, ten connections each send only part of a request
  // head. A new connection with a valid token must still be served. The oldest unfinished
  // connection is closed to make room, while the one that already finished a request keeps its
  // slot.
  start(Limits{.max_connections = 3, .head = std::chrono::milliseconds(10000)});
  const std::string content = pattern(100);
  const std::string address = publish("screen.mov", content);
  Connection trusted(server_->port());  // the page's video, already playing
  trusted.send(request("GET", address, "Range: bytes=0-9\r\n"));
  ASSERT_EQ(trusted.receive()->status, 206);

  std::vector<std::unique_ptr<Connection>> flood;
  for (int i = 0; i < 10; ++i) {
    flood.push_back(std::make_unique<Connection>(server_->port()));
    flood.back()->send("GET /nothing HTTP/1.1\r\n");  // and never the rest
    // The 20 ms spacing gives the flood a clear age order, so flood.front() is the oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Connection page(server_->port());
  page.send(request("GET", address, "Range: bytes=10-19\r\n"));
  auto served = page.receive();
  ASSERT_TRUE(served) << "the page's request was kept out";
  EXPECT_EQ(served->body, content.substr(10, 10));
  EXPECT_TRUE(flood.front()->closed_within(1000));  // the oldest made room

  trusted.send(request("GET", address, "Range: bytes=20-29\r\n"));  // never made room itself
  auto again = trusted.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, content.substr(20, 10));
}

// The free functions share one process-wide Server: server() returns the same pointer on each
// call. Here in_app_response is given a bare /media/token.mov path.
TEST(ProcessServer, StartsOnceAndServesWhatIsPublished) {
  TempDir dir;
  testing::write_text(dir / "screen.mov", "movie");
  Server* running = server();
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(server(), running);
  auto address = publish(dir / "screen.mov");
  ASSERT_TRUE(address);
  EXPECT_EQ(in_app_response({"/media/" + std::string(token_of(*address)) + ".mov", {}}).body, "movie");
  unpublish(*address);
  EXPECT_EQ(in_app_response({"/media/" + std::string(token_of(*address)) + ".mov", {}}).status, 404);
}

}  // namespace
}  // namespace tarnwick::media
