// The scene and the compositor at the sizes of a real export and a ten-minute take, and the
// export's whole per-frame work around them.

#include <benchmark/benchmark.h>

#include <cmath>

#include <vector>

#include "export/yuv.h"
#include "render/compose.h"
#include "render/scene.h"

namespace tarnwick {
namespace {

EventLog ten_minute_log() {
  EventLog log;
  for (std::size_t i = 0; i < 144000; ++i) {
    const double t = static_cast<double>(i) / 240.0;
    log.cursor.push_back({t, 0.5F + 0.4F * static_cast<float>(std::sin(t * 0.7)),
                          0.5F + 0.4F * static_cast<float>(std::cos(t * 0.3))});
  }
  return log;
}

Project ten_minute_project() {
  Project project = Project::create(1920, 1080, EventLog{}, 600.0);
  for (int i = 0; i < 8; ++i)
    project.zooms.push_back(Zoom{30.0 + 70.0 * i, 36.0 + 70.0 * i, 1.8F, 0.3F, 0.6F});
  project.blanks = BlankParams{};
  for (int i = 0; i < 40; ++i) project.cuts.push_back(Cut{10.0 + 14.0 * i, 11.5 + 14.0 * i, i % 5 == 0});
  return project;
}

// What the editor does after every change: a new scene, its track, and the track's text.
void TrackOfTenMinutes(benchmark::State& state) {
  const Project project = ten_minute_project();
  const EventLog log = ten_minute_log();
  for (auto _ : state) {
    Scene scene(project, log);
    const OutputSize size = scene.output_size(1920);
    std::string text = scene::track_json(scene.track(size.width, size.height, 30));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(TrackOfTenMinutes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

Image test_picture(std::uint32_t width, std::uint32_t height) {
  Image image(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x + y) * 5);
      p[3] = 255;
    }
  return image;
}

void CompositorCreateWithShadow(benchmark::State& state) {
  Scene scene(ten_minute_project(), EventLog{});
  for (auto _ : state) {
    auto compositor = Compositor::create(scene, 1920, 1080);
    benchmark::DoNotOptimize(compositor);
  }
}
BENCHMARK(CompositorCreateWithShadow)->Unit(benchmark::kMillisecond);

// Argument 0: the whole view without the pointer; 1: a 1.8× zoom with the pointer.
void CompositorDraw(benchmark::State& state) {
  const bool zoomed = state.range(0) == 1;
  Scene scene(ten_minute_project(), ten_minute_log());
  auto compositor = Compositor::create(scene, 1920, 1080);
  Frame frame = scene.frame(1920, 1080, 0.0);
  if (zoomed) {
    frame.view = Rect{0.2F, 0.3F, 1 / 1.8F, 1 / 1.8F};
    frame.cursor = CursorPlacement{900, 500, 40};
  } else {
    frame.cursor.reset();
  }
  const Image source = test_picture(1920, 1080);
  Image canvas(1920, 1080);
  for (auto _ : state) {
    compositor->draw(frame, source, canvas);
    benchmark::DoNotOptimize(canvas.data());
  }
}
BENCHMARK(CompositorDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the export does with each 1080p frame, here on one core: the decoded YUV to BGRA, the
// drawing (the whole view), and the canvas to YUV for the encoder. Argument 0: only the two
// conversions; 1: all three.
void ExportFrameWork(benchmark::State& state) {
  const bool draw = state.range(0) == 1;
  Scene scene(ten_minute_project(), ten_minute_log());
  auto compositor = Compositor::create(scene, 1920, 1080);
  Frame frame = scene.frame(1920, 1080, 0.0);
  std::vector<std::uint8_t> decoded(yuv::frame_bytes(1920, 1080));
  yuv::from_bgra_bt709(test_picture(1920, 1080).data(), 1920 * 4, 1920, 1080, decoded.data());
  std::vector<std::uint8_t> encoded(decoded.size());
  Image source(1920, 1080);
  Image canvas(1920, 1080);
  for (auto _ : state) {
    yuv::to_bgra(decoded.data(), 1920, 1080, yuv::Format{true, false}, source.data(), source.stride());
    if (draw) compositor->draw(frame, source, canvas);
    yuv::from_bgra_bt709(draw ? canvas.data() : source.data(), 1920 * 4, 1920, 1080, encoded.data());
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(ExportFrameWork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick
