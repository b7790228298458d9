// The media server over loopback: a whole 1 GiB movie fetched by curl, and one in-app answer.

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/media_server.h"

// Passed to posix_spawn so that curl inherits this process's environment.
extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A real file of `size` bytes (not sparse) in the temporary folder, removed with this object.
struct Movie {
  explicit Movie(std::uint64_t size);
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;
  // Copying is deleted, so exactly one object removes the file when it goes.
  ~Movie() { fs::remove(path); }
  fs::path path;
};

// The process id in the name keeps two runs at once from writing the same file.
Movie::Movie(std::uint64_t size)
    : path(fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(::getpid()) + ".mov")) {
  std::ofstream out(path, std::ios::binary);
  // A 1 MiB block of a repeating non-zero pattern, written out whole, so the file holds real data
  // rather than holes.
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  // Whole blocks only, so the size rounds up to the next MiB: 64 MiB writes 64 blocks, while 1.5
  // MiB would write 2.
  for (std::uint64_t written = 0; written < size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Returns curl's exit status, or -1 when the spawn fails or curl ends by a signal; with -f an HTTP
// error also gives a non-zero status.
int run_curl(const std::string& address) {
  const char* argv[] = {"/usr/bin/curl", "-sf", "-o", "/dev/null", address.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CurlWholeGibibyte(benchmark::State& state) {
  constexpr std::uint64_t kSize = 1ULL << 30;
  const Movie movie(kSize);
  auto server = media::Server::start();
  const std::string address = *(*server)->publish(movie.path);
  for (auto _ : state) {
    if (run_curl(address) != 0) state.SkipWithError("curl failed");
  }
  // Bytes are counted per iteration, so the report shows throughput of whole fetches.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
// Real time is measured because the work happens in curl and the server, not in this thread's CPU.
BENCHMARK(CurlWholeGibibyte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void InAppFourMebibytes(benchmark::State& state) {
  const Movie movie(64ULL << 20);
  auto server = media::Server::start();
  const std::string address = *(*server)->publish(movie.path);
  const std::string uri = "tarnwick://app/media/" + std::string(media::token_of(address)) + ".mov";
  std::uint64_t offset = 0;
  for (auto _ : state) {
    auto response = (*server)->in_app_response({uri, "bytes=" + std::to_string(offset) + "-"});
    benchmark::DoNotOptimize(response.body.data());
    // Offsets step 0, 4, 8 … 56 MiB, then 60 % 60 wraps to 0, so every range starts inside the 64
    // MiB file with at least 8 MiB after it.
    offset = (offset + (4 << 20)) % (60ULL << 20);
  }
}
BENCHMARK(InAppFourMebibytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// One-byte ranges, one after another on one kept connection, as the editor's video asks for them
// while seeking: each must come back at once, not after the client's delayed acknowledgement.
void OneByteRangesOnOneConnection(benchmark::State& state) {
  const Movie movie(1 << 20);
  auto server = media::Server::start();
  const std::string address = *(*server)->publish(movie.path);
  const std::string target = address.substr(address.find('/', 7));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons((*server)->port());
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) state.SkipWithError("can't connect");
  // HTTP/1.1 keeps the connection open by default, so every iteration reuses this socket.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-0\r\n\r\n";
  std::string buffer;
  char chunk[4096];
  for (auto _ : state) {
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) break;
    buffer.clear();
    // The head and its one byte of body.
    while (true) {
      const auto end = buffer.find("\r\n\r\n");
      // Four bytes of the blank line plus the one body byte must have arrived.
      if (end != std::string::npos && buffer.size() >= end + 5) break;
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        state.SkipWithError("the connection ended");
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
}
// A fixed count of 200 round trips on one connection.
BENCHMARK(OneByteRangesOnOneConnection)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace tarnwick
