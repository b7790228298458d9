// The two loopback servers under load, side by side with nginx where the same work exists:
//  - the media server against nginx: one-byte and 4 MiB ranges on a kept connection, and a
//    256 MiB whole file, each fetched by curl;
//  - the browser host: how long the page's post waits while clients without the token sit idle,
//    trickle or flood, and how much resident memory oversized requests leave behind.
// Usage: servers_figures NGINX_BINARY

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/media_server.h"
#include "base/child.h"
#include "ui/browser_host.h"
#include "ui/component.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the values by copy so sorting leaves the caller's vector alone; an even count gives the
// upper middle, e.g. {3, 1, 4, 2} sorts to {1, 2, 3, 4} and returns index 2, the value 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds of each transfer as curl reports them.
std::vector<double> curl_times(const std::vector<std::string>& arguments) {
  // -s silences progress and -w prints time_total and a newline after each transfer, so stdout
  // holds one time per URL, in order.
  std::vector<std::string> all = {"-s", "-w", "%{time_total}\n"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto ran = run_and_collect("/usr/bin/curl", all);
  std::vector<double> times;
  // If curl could not be run or collected, the caller gets no times at all.
  if (!ran) return times;
  std::size_t start = 0;
  // Each line is parsed with stod; because every line ends in '\n', the last find lands on the
  // final newline and start steps past the end.
  while (start < ran->out.size()) {
    const auto end = ran->out.find('\n', start);
    times.push_back(std::stod(ran->out.substr(start, end - start)));
    start = end + 1;
  }
  return times;
}

// Ranges on one kept connection: the transfers after the first, which opened the connection.
double kept_range(const std::string& address, const std::string& range) {
  // One -r applies to every URL of this curl run, and the 30 repeated -o/URL pairs are fetched in
  // one process, so they share one connection.
  std::vector<std::string> arguments = {"-r", range};
  for (int i = 0; i < 30; ++i) {
    arguments.push_back("-o");
    arguments.push_back("/dev/null");
    arguments.push_back(address);
  }
  auto times = curl_times(arguments);
  // Of the 30 times, 29 remain; the median is the one at index 14 after sorting.
  times.erase(times.begin());
  return median(times);
}

// A single whole-file transfer; at(0) throws std::out_of_range if curl reported no time.
double fetch(const std::string& address) { return curl_times({"-o", "/dev/null", address}).at(0); }

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back before
// the socket is closed and the number is written into nginx's config.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The caller owns the returned descriptor and closes it.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// -p makes dir nginx's prefix, -c points at the config written there and -e sends its error log to
// stderr, which here goes to null like the other two streams.
Child nginx_process(const fs::path& nginx, const fs::path& dir) {
  auto started = Child::start(nginx, {"-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e", "stderr"},
                              {Stdio::Null, Stdio::Null, Stdio::Null});
  if (!started) throw std::runtime_error(started.error().text());
  return std::move(*started);
}

void media_against_nginx(const fs::path& nginx) {
  // The process id in the name keeps two concurrent runs from sharing a folder.
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarnwick-servers-{}", ::getpid());
  fs::create_directories(dir / "www");
  {
    std::ofstream out(dir / "www" / "movie.mov", std::ios::binary);
    // A 1 MiB block written 256 times makes the 256 MiB file both servers serve.
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (int i = 0; i < 256; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::uint16_t port = free_port();
  {
    std::ofstream config(dir / "nginx.conf");
    // daemon off and master_process off keep nginx as one foreground process that kill can stop;
    // every temp path points into dir; doubled braces are literal braces for fmt, {0} is dir and
    // {1} the port.
    config << fmt::format(
        "daemon off; master_process off; worker_processes 1; error_log stderr; pid {0}/nginx.pid;\n"
        "events {{}}\nhttp {{ access_log off; sendfile on; tcp_nopush on; client_body_temp_path {0};\n"
        "  proxy_temp_path {0}; fastcgi_temp_path {0}; uwsgi_temp_path {0}; scgi_temp_path {0};\n"
        "  server {{ listen 127.0.0.1:{1}; root {0}/www; }} }}\n",
        dir.string(), port);
  }
  auto server = nginx_process(nginx, dir);
  auto media = media::Server::start();
  const auto ours = (*media)->publish(dir / "www" / "movie.mov");
  const std::string theirs = fmt::format("http://127.0.0.1:{}/movie.mov", port);
  // Gives nginx time to listen before the first curl connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  struct Figure {
    const char* what;
    std::vector<double> ours, theirs;
  };
  std::vector<Figure> figures = {{"kept-connection 1-byte range", {}, {}},
                                 {"kept-connection 4 MiB range", {}, {}},
                                 {"256 MiB whole file", {}, {}}};
  // Seven rounds, each timing both servers back to back so drift affects both alike; each kept
  // figure is a median of 29, and the printed one is the median of seven.
  for (int round = 0; round < 7; ++round) {
    figures[0].ours.push_back(kept_range(*ours, "0-0"));
    figures[0].theirs.push_back(kept_range(theirs, "0-0"));
    figures[1].ours.push_back(kept_range(*ours, "0-4194303"));
    figures[1].theirs.push_back(kept_range(theirs, "0-4194303"));
    figures[2].ours.push_back(fetch(*ours));
    figures[2].theirs.push_back(fetch(theirs));
  }
  for (const auto& figure : figures) {
    const double a = median(figure.ours), b = median(figure.theirs);
    // A ratio above 1 means the media server took longer than nginx.
    std::printf("media server %-32s %9.3f ms   nginx %9.3f ms   ratio %.2f\n", figure.what, a * 1000, b * 1000, a / b);
  }
  // wait reaps the killed nginx before its folder, with the 256 MiB file, is removed.
  server.kill();
  (void)server.wait();
  fs::remove_all(dir);
}

// A one-paragraph page, so the host has something mounted while its connections are measured.
class Empty final : public ui::Component {
 public:
  ui::Element render() override { return ui::el("p").text("page"); }
};

// The page's post, answered: milliseconds from sending it to its 204.
double post_round_trip(std::uint16_t port, const std::string& token) {
  const int fd = connect_to(port);
  // The token goes in the t= query, the body is the two bytes "{}" (doubled for fmt), and
  // Connection: close ends the exchange after the reply.
  const std::string request = fmt::format(
      "POST /send?t={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{{}}", token, port);
  const auto start = Clock::now();
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[256];
  // Any bytes from a single recv count as the answer, so the time is to the reply's first bytes;
  // its status is not read.
  const bool answered = ::recv(fd, buffer, sizeof buffer, 0) > 0;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::close(fd);
  // -1 marks a post that got no reply, and it enters the median like any other value.
  return answered ? ms : -1;
}

// A line reads like "VmRSS:  12345 kB"; stol skips the spaces after the field name and stops at "
// kB". A missing field gives -1.
long resident_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

void browser_host_under_load() {
  ui::EventLoop loop;
  auto host = ui::BrowserHost::start(loop, 0);
  (*host)->mount([] { return std::make_unique<Empty>(); });
  const std::string address = (*host)->address();
  // Everything after "t=" in the address is taken as the token.
  const std::string token = address.substr(address.find("t=") + 2);
  const std::uint16_t port = (*host)->port();
  // The loop runs on its own thread, so the host serves while this thread plays every client.
  std::thread loop_thread([&] { loop.run(); });

  std::vector<double> quiet;
  for (int i = 0; i < 20; ++i) quiet.push_back(post_round_trip(port, token));

  std::vector<int> hostile;
  // The first 40 hostile sockets connect and send nothing.
  for (int i = 0; i < 40; ++i) hostile.push_back(connect_to(port));  // silent
  for (int i = 0; i < 80; ++i) {                                      // heads that never end
    hostile.push_back(connect_to(port));
    ::send(hostile.back(), "GET / HTTP/1.1\r\nX-Slow: ", 24, MSG_NOSIGNAL);
  }
  std::vector<double> loaded;
  for (int i = 0; i < 20; ++i) {
    // Before each post, every one of the 80 unfinished heads (indices 40 to 119) grows by one
    // byte.
    for (std::size_t k = 40; k < hostile.size(); ++k) ::send(hostile[k], "a", 1, MSG_NOSIGNAL);  // a trickle
    loaded.push_back(post_round_trip(port, token));
  }
  std::printf("browser host: the page's post %.2f ms alone, %.2f ms beside 40 silent and 80 trickling clients "
              "(the slowest %.2f ms)\n",
              median(quiet), median(loaded), *std::max_element(loaded.begin(), loaded.end()));
  for (int fd : hostile) ::close(fd);

  // Eight requests of 500,000 header lines each, then a 256 MiB request line and a 256 MiB body.
  const long before = resident_kib("VmRSS:");
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([port] {
      const int fd = connect_to(port);
      std::string lines = "GET / HTTP/1.1\r\n";
      // 1,000 lines of 22 bytes after a 16-byte request line, sent up to 500 times: 500,000 header
      // lines, about 11 MB, stopping early once send fails.
      for (int k = 0; k < 1000; ++k) lines += "X-Header: some value\r\n";
      for (int k = 0; k < 500 && ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) > 0; ++k) {
      }
      ::close(fd);
    });
  }
  // "GET /" then 256 MiB of 'a' with no space or line end, so the request line itself never ends.
  senders.emplace_back([port] {
    const int fd = connect_to(port);
    std::string chunk(1 << 20, 'a');
    ::send(fd, "GET /", 5, MSG_NOSIGNAL);
    for (int k = 0; k < 256 && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++k) {
    }
    ::close(fd);
  });
  senders.emplace_back([port] {
    const int fd = connect_to(port);
    // 268435456 bytes is 256 MiB, the body the loop below sends in 1 MiB chunks.
    const std::string head = fmt::format("POST /send HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 268435456\r\n\r\n", port);
    std::string chunk(1 << 20, 'a');
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int k = 0; k < 256 && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++k) {
    }
    ::close(fd);
  });
  // Eight header senders plus the two 256 MiB ones.
  for (auto& sender : senders) sender.join();
  // Leaves the loop thread time to handle the closed connections before memory is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // VmRSS less the earlier reading is what stayed resident; VmHWM is the peak of the whole process
  // so far, including the senders' own buffers and the earlier media run.
  std::printf("browser host: resident memory %+ld KiB after 8 × 500,000 header lines, a 256 MiB request line "
              "and a 256 MiB body without the token (peak of the process %ld KiB)\n",
              resident_kib("VmRSS:") - before, resident_kib("VmHWM:"));

  // The timing covers posting quit to the loop's thread, joining it and destroying the host.
  const auto stopping = Clock::now();
  loop.post([&] { loop.quit(); });
  loop_thread.join();
  host->reset();
  std::printf("browser host: stopped in %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - stopping).count());
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::fprintf(stderr, "usage: servers_figures NGINX_BINARY\n");
    return 2;
  }
  media_against_nginx(argv[1]);
  browser_host_under_load();
  return 0;
}
