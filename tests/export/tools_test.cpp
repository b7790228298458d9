/*
 * Tests how ffmpeg is found, downloaded, checked, unpacked and installed, using a local
 * RawHttpServer that returns canned raw responses for fixed paths and records each path it is
 * asked for, so the tests can check the order of requests. ensure_ffmpeg follows the latest-build
 * redirect, fetches the checksum before the archive, verifies it, unpacks the executable from a
 * .part file and installs it. The failure tests also require that the tools folder is left empty.
 * ScopedEnv changes XDG_CONFIG_HOME and PATH only for the lookup tests.
 */
#include "export/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive.h"
#include "support/env.h"
#include "support/files.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

namespace tarnwick::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawHttpServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::sha256_hex;
using testing::zip_of;

// Builds a whole raw 200 response. Content-Length is the body's byte count, so ok("abc") sends
// "Content-Length: 3". Each extra header must end in CRLF because it is placed just before
// Connection: close.
std::string ok(const std::string& body, const std::string& extra_headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
         "Connection: close\r\n\r\n" + body;
}

// The installed file must hold exactly these bytes, which shows the executable came out of the
// archive unchanged.
constexpr const char* kExecutableBytes = "#!/bin/sh\necho pretend ffmpeg\n";
// With an empty base only the path is returned, so it can be used both as the server's answer key
// and in the expected request lists.
const std::string kLatestPath = latest_build_address("");  // "/redirect/latest/linux/amd64/release/ffmpeg.zip"

// A build server offering a redirect to /builds/ffmpeg.zip, the archive and its checksum.
struct BuildServer {
  RawHttpServer http;
  std::string archive = zip_of({{"ffmpeg", kExecutableBytes}});

  // Redirects the latest-build path to location and serves the archive. Tests break a server by
  // answering one of its paths again after it is built.
  explicit BuildServer(const std::string& location = "/builds/ffmpeg.zip") {
    http.answer(kLatestPath, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    serve_archive();
  }
  // An empty checksum_text serves a correct sha256sum-style line "<hex>  ffmpeg.zip"; any other
  // text is served as it is. Call this again after replacing archive, since both answers are built
  // from archive at call time.
  void serve_archive(const std::string& checksum_text = "") {
    http.answer("/builds/ffmpeg.zip", ok(archive));
    http.answer("/builds/ffmpeg.zip.sha256", ok(checksum_text.empty() ? sha256_hex(archive) + "  ffmpeg.zip\n" : checksum_text));
  }
};

// For tests that neither watch progress nor cancel.
const DownloadProgress kIgnoreProgress = [](float) {};
const DownloadCancelled kNeverCancel = [] { return false; };

TEST(Provisioning, FetchesVerifiesUnpacksAndInstalls) {
  BuildServer server;
  TempDir dir;
  std::vector<float> fractions;
  auto installed = ensure_ffmpeg(dir / "tools", [&](float f) { fractions.push_back(f); }, kNeverCancel, server.http.base());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, dir / "tools" / "ffmpeg");
  EXPECT_EQ(testing::read_text(*installed), kExecutableBytes);
  struct stat info {};
  ::stat(installed->c_str(), &info);
  // The installed file must be executable: rwxr-xr-x.
  EXPECT_EQ(info.st_mode & 0777, 0755U);
  EXPECT_THAT(testing::file_names(dir / "tools"), ElementsAre("ffmpeg"));  // no part or unpacked file left
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0F);
  // The checksum comes first, before any byte of the archive.
  EXPECT_THAT(server.http.requested(), ElementsAre(kLatestPath, "/builds/ffmpeg.zip.sha256", "/builds/ffmpeg.zip"));

  // Installed once, found from then on without the network.
  auto again = ensure_ffmpeg(dir / "tools", kIgnoreProgress, kNeverCancel, "http://127.0.0.1:1");
  // This call gets port 1 on the local host instead of the build server, so getting the path back
  // shows the installed file was found rather than fetched.
  EXPECT_EQ(again.value(), dir / "tools" / "ffmpeg");
}

TEST(Provisioning, AnAbsoluteLocationIsUsedUnchanged) {
  RawHttpServer elsewhere;
  BuildServer server;
  elsewhere.answer("/mirror/ffmpeg.zip", ok(server.archive));
  elsewhere.answer("/mirror/ffmpeg.zip.sha256", ok(sha256_hex(server.archive)));
  // A 301 with a lower-case "location" header and an absolute address must still be followed, and
  // both later requests must go to that other server.
  server.http.answer(kLatestPath, "HTTP/1.1 301 Moved\r\nlocation: " + elsewhere.base() +
                                      "/mirror/ffmpeg.zip\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  TempDir dir;
  EXPECT_TRUE(ensure_ffmpeg(dir / "tools", kIgnoreProgress, kNeverCancel, server.http.base()));
  EXPECT_THAT(elsewhere.requested(), ElementsAre("/mirror/ffmpeg.zip.sha256", "/mirror/ffmpeg.zip"));
}

// Each case breaks one step. The expected messages hold {base} and {tools}, which are replaced
// before comparing. StartsWith leaves room for the trailing system or HTTP detail.
TEST(Provisioning, FailuresNameWhatWentWrongAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(BuildServer&)> break_server;
    std::string message;
  };
  const Case cases[] = {
      {"no redirect",
       [](BuildServer& s) { s.http.answer(kLatestPath, ok("")); },
       "{base}" + kLatestPath + " didn't redirect to a download"},
      {"latest build missing",
       [](BuildServer& s) { s.http.answer(kLatestPath, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); },
       "Could not reach {base}" + kLatestPath + ": "},
      {"no checksum token", [](BuildServer& s) { s.serve_archive("sha256: not-published-yet\n"); },
       "No checksum published for ffmpeg"},
      {"checksum file missing",
       [](BuildServer& s) { s.http.answer("/builds/ffmpeg.zip.sha256", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); },
       "Could not download {base}/builds/ffmpeg.zip.sha256: "},
      {"digest mismatch", [](BuildServer& s) { s.serve_archive(std::string(64, 'a')); },
       "ffmpeg.zip didn't match its published checksum; try again"},
      {"archive without the executable",
       [](BuildServer& s) {
         // "notffmpeg" shares the final letters but must not be taken: a name matches only as a
         // whole name or as a last path part.
         s.archive = zip_of({{"notffmpeg", "x"}, {"README", "y"}});
         s.serve_archive();
       },
       "Could not unpack {tools}/ffmpeg.zip.part: no ffmpeg inside"},
      {"not an archive",
       [](BuildServer& s) {
         // This is served with a correct checksum, so the failure comes from unpacking, while the
         // download still sits as ffmpeg.zip.part.
         s.archive = "this is not a zip file at all";
         s.serve_archive();
       },
       "Could not unpack {tools}/ffmpeg.zip.part: "},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server and folder, so one case's broken answers can't leak into the
    // next.
    BuildServer server;
    c.break_server(server);
    TempDir dir;
    auto installed = ensure_ffmpeg(dir / "tools", kIgnoreProgress, kNeverCancel, server.http.base());
    ASSERT_FALSE(installed) << c.name;
    std::string expected = c.message;
    // Only the first occurrence of each token is replaced, which is enough because each message
    // holds at most one of each.
    for (auto [token, value] : {std::pair<std::string, std::string>{"{base}", server.http.base()},
                                {"{tools}", (dir / "tools").string()}})
      if (auto at = expected.find(token); at != std::string::npos) expected.replace(at, token.size(), value);
    EXPECT_THAT(installed.error(), ::testing::StartsWith(expected)) << c.name;
    EXPECT_TRUE(testing::file_names(dir / "tools").empty()) << c.name;  // the folder stays, empty
  }
}

TEST(Provisioning, NoChecksumMeansNoArchiveIsFetched) {
  BuildServer server;
  // This text holds no 64-digit token, so verification can't start and the archive must never be
  // requested.
  server.serve_archive("nothing to see here");
  TempDir dir;
  EXPECT_FALSE(ensure_ffmpeg(dir / "tools", kIgnoreProgress, kNeverCancel, server.http.base()));
  EXPECT_THAT(server.http.requested(), ElementsAre(kLatestPath, "/builds/ffmpeg.zip.sha256"));
}

// Only a standalone token of exactly 64 hex digits counts, and it comes back in lower case. The
// 63- and 65-digit tokens are skipped even though the longer one contains 64 digits, 'g' is not
// hex, and empty text gives nullopt.
TEST(ChecksumText, TheFirst64DigitTokenCounts) {
  const std::string digits(64, 'b');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {digits + "  ffmpeg.zip\n", digits},
      {"SHA256 (ffmpeg.zip) = " + std::string(64, 'C'), std::string(64, 'c')},
      {std::string(63, 'a') + " " + std::string(65, 'a') + " " + digits, digits},
      {std::string(64, 'g'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(published_digest(text), digest) << text;
}

// Unlike ok, this lets a test write its own Content-Length header or leave it out.
std::string sized_answer(const std::string& body, const std::string& length_header) {
  return "HTTP/1.1 200 OK\r\n" + length_header + "Connection: close\r\n\r\n" + body;
}

TEST(Download, ProgressFollowsTheContentLengthWhenThereIsOne) {
  struct Case {
    const char* name;
    std::string length_header;
    bool expect_progress;
  };
  const Case cases[] = {
      {"plain", "Content-Length: {n}\r\n", true},
      {"with a plus sign", "Content-Length: +{n}\r\n", true},
      {"absent", "", false},
  };
  for (const auto& c : cases) {
    RawHttpServer http;
    const std::string body(200000, 'z');
    std::string header = c.length_header;
    // Turns {n} into the body length, 200000.
    if (auto at = header.find("{n}"); at != std::string::npos) header.replace(at, 3, std::to_string(body.size()));
    http.answer("/f.zip", sized_answer(body, header));
    http.answer("/f.zip.sha256", ok(sha256_hex(body)));
    TempDir dir;
    std::vector<float> fractions;
    // The download lands as <name>.part in the given folder once its checksum matches.
    auto part = fetch_verified(http.base() + "/f.zip", dir.path(), [&](float f) { fractions.push_back(f); }, kNeverCancel);
    ASSERT_TRUE(part) << c.name << ": " << part.error();
    EXPECT_EQ(*part, dir / "f.zip.part");
    EXPECT_EQ(fs::file_size(*part), body.size());
    // With a length, even "+200000", fractions rise in order to exactly 1.0. Without one, progress
    // is never reported at all.
    if (c.expect_progress) {
      ASSERT_FALSE(fractions.empty()) << c.name;
      EXPECT_EQ(fractions.back(), 1.0F) << c.name;
      EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << c.name;
    } else {
      EXPECT_TRUE(fractions.empty()) << c.name;
    }
  }
}

TEST(Download, ACancelStopsItAndRemovesThePartFile) {
  RawHttpServer http;
  const std::string body(1 << 20, 'q');
  http.answer("/f.zip.sha256", ok(sha256_hex(body)));
  // Sends the headers and only the first 1000 of 1 MiB, then blocks on recv so the transfer can
  // only end by the client giving up.
  http.on("/f.zip", [&](int socket) {
    RawHttpServer::send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                        body.substr(0, 1000));
    char byte;
    ::recv(socket, &byte, 1, 0);  // holds the rest back until the client goes away
  });
  TempDir dir;
  bool got_bytes = false;
  // Cancel turns true as soon as any progress is reported, so the download stops after its first
  // chunk. The error must be "cancelled" and the .part file removed.
  auto part = fetch_verified(http.base() + "/f.zip", dir.path(), [&](float) { got_bytes = true; },
                             [&] { return got_bytes; });
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error(), "cancelled");
  EXPECT_TRUE(testing::file_names(dir.path()).empty());
}

TEST(Unzip, TakesTheFirstEntryWithTheNameOrEndingInIt) {
  TempDir dir;
  // Archive order decides: build/bin/ffmpeg comes before the bare ffmpeg entry, and notffmpeg is
  // passed over.
  testing::write_text(dir / "a.zip", zip_of({{"notffmpeg", "wrong"}, {"build/bin/ffmpeg", "right"}, {"ffmpeg", "later"}}));
  ASSERT_TRUE(unzip_one(dir / "a.zip", "ffmpeg", dir / "out"));
  EXPECT_EQ(testing::read_text(dir / "out"), "right");
}

TEST(Install, ReplacesTheTargetInOneStep) {
  TempDir dir;
  testing::write_text(dir / "new", "new");
  testing::write_text(dir / "ffmpeg", "old");
  ASSERT_TRUE(install(dir / "new", dir / "ffmpeg"));
  EXPECT_EQ(testing::read_text(dir / "ffmpeg"), "new");
  auto failed = install(dir / "missing", dir / "ffmpeg");
  ASSERT_FALSE(failed);
  // A failed install names the target and appends the system's error text.
  EXPECT_EQ(failed.error(), "Could not install " + (dir / "ffmpeg").string() + ": No such file or directory");
}

TEST(Lookup, SearchesTheToolsFolderThenPathThenTheUsualPlaces) {
  TempDir dir;
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedEnv path_env("PATH", (dir / "a").string() + ":" + (dir / "b").string());
  // The order is the app's tools folder under XDG_CONFIG_HOME, then PATH entries in order, then
  // the two fixed folders, then the Oxbarrow tools folder last.
  EXPECT_THAT(candidate_folders(), ElementsAre(dir / "config" / "Tarnwick" / "tools", dir / "a", dir / "b",
                                               "/opt/homebrew/bin", "/usr/local/bin",
                                               dir / "config" / "Oxbarrow" / "tools"));
  // Only a regular file counts, so lookup goes past a/ffmpeg and finds b/ffmpeg.
  fs::create_directories(dir / "a" / "ffmpeg");  // a folder of that name is passed over
  fs::create_directories(dir / "b");
  testing::write_text(dir / "b" / "ffmpeg", "");
  EXPECT_EQ(ffmpeg(), dir / "b" / "ffmpeg");

  fs::create_directories(dir / "config" / "Tarnwick" / "tools");
  testing::write_text(dir / "config" / "Tarnwick" / "tools" / "ffmpeg", "");
  EXPECT_EQ(ffmpeg(), dir / "config" / "Tarnwick" / "tools" / "ffmpeg");
  // Once a file exists in the tools folder it wins over PATH, and the two-argument ensure_ffmpeg
  // returns it without downloading.
  EXPECT_EQ(tarnwick::ensure_ffmpeg(kIgnoreProgress, kNeverCancel).value(), dir / "config" / "Tarnwick" / "tools" / "ffmpeg");
}

TEST(Lookup, WithoutPathOnlyTheFixedFoldersAreSearched) {
  TempDir dir;
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").string());
  // With PATH unset, no PATH entries appear, not even empty ones.
  ScopedEnv path_env("PATH", std::nullopt);
  EXPECT_THAT(candidate_folders(), ElementsAre(dir / "config" / "Tarnwick" / "tools", "/opt/homebrew/bin",
                                               "/usr/local/bin", dir / "config" / "Oxbarrow" / "tools"));
}

}  // namespace
}  // namespace tarnwick::tools
