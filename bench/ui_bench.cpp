// The shell's render and diff with a long take list.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "app/views.h"
#include "ui/component.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A host that only counts what it would send.
class CountingHost final : public ui::Host {
 public:
  using ui::Host::Host;
  std::size_t bytes = 0;
  std::vector<int> items;  // the ids of the list items, from the first batch

 protected:
  void deliver(std::string message) override {
    bytes += message.size();
    if (!items.empty()) return;
    for (std::size_t at = message.find(R"(["c",)"); at != std::string::npos; at = message.find(R"(["c",)", at + 1)) {
      const std::size_t comma = message.find(',', at + 5);
      if (message.compare(comma + 1, 4, R"("li")") == 0) items.push_back(std::stoi(message.substr(at + 5, comma - at - 5)));
    }
  }
};

struct Library {
  fs::path root = fs::temp_directory_path() / fmt::format("tarnwick-ui-bench-{}", ::getpid());
  explicit Library(int takes) {
    for (int i = 0; i < takes; ++i) {
      const fs::path dir = root / fmt::format("2025-01-01 {:02}.{:02}.{:02}", i / 3600, i / 60 % 60, i % 60);
      fs::create_directories(dir);
      std::ofstream(dir / "screen.mov") << "movie";
      std::ofstream(dir / "project.json") << R"({"duration": 65.5, "width": 1920, "height": 1080, "zooms": []})";
    }
    ::setenv("TARNWICK_LIBRARY", root.c_str(), 1);
  }
  ~Library() { fs::remove_all(root); }
};

// Clicking from one take to another: one state write, one render of the whole shell, and a
// small batch for the two items that changed.
void ShellRenderWithThousandTakes(benchmark::State& state) {
  Library library(1000);
  ui::EventLoop loop;
  CountingHost host(loop);
  host.mount([] { return std::make_unique<views::App>(); });
  if (host.items.size() != 1000) state.SkipWithError("the list did not render");
  std::size_t next = 0;
  for (auto _ : state) {
    const int item = host.items[(next++ * 37) % host.items.size()];
    host.receive(fmt::format(R"({{"type":"event","id":{},"event":"click","data":{{}}}})", item));
    host.render();
  }
}
BENCHMARK(ShellRenderWithThousandTakes)->Unit(benchmark::kMillisecond);

void ShellFirstRenderWithThousandTakes(benchmark::State& state) {
  Library library(1000);
  for (auto _ : state) {
    ui::EventLoop loop;
    CountingHost host(loop);
    host.mount([] { return std::make_unique<views::App>(); });
    benchmark::DoNotOptimize(host.bytes);
  }
}
BENCHMARK(ShellFirstRenderWithThousandTakes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick
