// The shell's render and diff with a long take list.

#include <benchmark/benchmark.h>
#include <chrono>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "app/demo.h"
#include "app/editor.h"
#include "app/views.h"
#include "base/json_write.h"
#include "render/scene.h"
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

namespace tarnwick {
namespace {

// A ten-minute take's project and pointer log, as a demo take has them.
struct LongTake {
  EventLog events = demo::pointer_path(600);
  Project project = Project::create(1920, 1080, events, 600);
};

// The preview track of a ten-minute take, which the editor computes on every change of the
// project (each step of a slider drag): the scene, its 18,001 frames, and their JSON.
void PreviewTrackOfTenMinutes(benchmark::State& state) {
  const LongTake take;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = editor::preview_track(take.project, take.events);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(PreviewTrackOfTenMinutes)->Unit(benchmark::kMillisecond);

void SceneOfTenMinutes(benchmark::State& state) {
  const LongTake take;
  for (auto _ : state) {
    const Scene scene(take.project, take.events);
    benchmark::DoNotOptimize(scene.cursor().data());
  }
}
BENCHMARK(SceneOfTenMinutes)->Unit(benchmark::kMillisecond);

void TrackOfTenMinutes(benchmark::State& state) {
  const LongTake take;
  const Scene scene(take.project, take.events);
  for (auto _ : state) {
    const Track track = scene.track(1920, 1080, 30);
    benchmark::DoNotOptimize(track.frames.data());
  }
}
BENCHMARK(TrackOfTenMinutes)->Unit(benchmark::kMillisecond);

void TrackJsonOfTenMinutes(benchmark::State& state) {
  const LongTake take;
  const Track track = Scene(take.project, take.events).track(1920, 1080, 30);
  for (auto _ : state) {
    const std::string text = scene::track_json(track);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(TrackJsonOfTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// What the editor does with a ten-minute track before the page gets it: the snippet, and the
// message that carries the snippet to the page.
void TrackMessageOfTenMinutes(benchmark::State& state) {
  const LongTake take;
  const std::string track = editor::preview_track(take.project, take.events);
  for (auto _ : state) {
    const std::string code = editor::set_track_snippet(track);
    std::string message;
    json::append_string(message, code);
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(TrackMessageOfTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Times one render up to the moment its patches go out (the render and the diff); what the
// editor does after that (the preview track) is not part of it.
class TimingHost final : public ui::Host {
 public:
  using ui::Host::Host;
  std::chrono::steady_clock::time_point patched;
  std::vector<int> sliders;  // the range inputs, in the order created

 protected:
  void deliver(std::string message) override {
    if (!message.starts_with(R"({"type":"batch")")) return;
    patched = std::chrono::steady_clock::now();
    const std::string_view marker = R"(,"type","range"])";
    for (std::size_t at = message.find(marker); at != std::string::npos; at = message.find(marker, at + 1)) {
      const std::size_t start = message.rfind('[', at) + 5;  // ["a",ID
      sliders.push_back(std::stoi(message.substr(start, at - start)));
    }
  }
};

// The editor with the style panel open, after one input of the padding slider, on a take of ten
// minutes with 100 zooms.
void EditorRenderAfterSliderInput(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("tarnwick-editor-bench-{}", ::getpid());
  fs::create_directories(folder);
  const LongTake take;
  Project project = take.project;
  project.zooms.clear();
  for (int i = 0; i < 100; ++i) project.zooms.push_back(Zoom{i * 6.0, i * 6.0 + 2.5, 1.8F, 0.5F, 0.5F});
  if (!project.save(folder / "project.json") || !events::write(folder / "events.json", take.events))
    state.SkipWithError("can't write the take");
  std::ofstream(folder / "screen.mov") << "movie";

  ui::EventLoop loop;
  TimingHost host(loop);
  host.mount([folder] {
    struct Root final : ui::Component {
      fs::path dir;
      ui::Element render() override {
        return ui::component<editor::Editor>("take", [this](editor::Editor& e) { e.dir = dir; });
      }
    };
    auto root = std::make_unique<Root>();
    root->dir = folder;
    return root;
  });
  if (host.sliders.empty()) state.SkipWithError("no slider rendered");
  const int padding = host.sliders.empty() ? 0 : host.sliders.front();
  int round = 0;
  for (auto _ : state) {
    const double value = (round++ % 2) ? 0.07 : 0.08;
    host.receive(fmt::format(R"({{"type":"event","id":{},"event":"input","data":{{"value":"{}"}}}})", padding, value));
    const auto started = std::chrono::steady_clock::now();
    host.render();
    state.SetIterationTime(std::chrono::duration<double>(host.patched - started).count());
  }
  fs::remove_all(folder);
}
BENCHMARK(EditorRenderAfterSliderInput)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick
