// The desktop window under a private X server (Xvfb): it opens, shows the take list, takes a click
// and closes cleanly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/child.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string run_text(const std::string& program, const std::vector<std::string>& arguments) {
  auto ran = run_and_collect(program, arguments);
  return ran && ran->status == 0 ? ran->out : std::string();
}

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
};

// The colour of one screen pixel, through ImageMagick's import and convert.
Rgb pixel_at(const fs::path& folder, int x, int y) {
  const fs::path shot = folder / "screen.png";
  if (!run_and_collect("import", {"-window", "root", shot.string()})) return {};
  const std::string text = run_text("convert", {shot.string(), "-format", "%[fx:int(255*p{" + std::to_string(x) + "," +
                                                                              std::to_string(y) + "}.r)] %[fx:int(255*p{" +
                                                                              std::to_string(x) + "," + std::to_string(y) +
                                                                              "}.g)] %[fx:int(255*p{" + std::to_string(x) +
                                                                              "," + std::to_string(y) + "}.b)]",
                                                "info:"});
  Rgb colour;
  std::sscanf(text.c_str(), "%d %d %d", &colour.r, &colour.g, &colour.b);
  return colour;
}

template <class Check>
bool eventually(Check check, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

constexpr Rgb kSelected{63, 63, 70};  // #3f3f46, the selected take
constexpr Rgb kPage{24, 24, 27};      // #18181b

TEST(DesktopWindow, OpensShowsTheTakesTakesAClickAndCloses) {
  TempDir dir;
  for (const char* name : {"2025-03-07 14.05.09", "2025-03-07 09.00.00"}) {
    fs::create_directories(dir / "library" / name);
    testing::write_text(dir / "library" / name / "screen.mov", "movie");
  }
  testing::write_text(dir / "library" / "2025-03-07 14.05.09" / "project.json",
                      R"({"duration": 65.5, "width": 1920, "height": 1080, "zooms": []})");

  testing::Xvfb xvfb = testing::start_xvfb();
  ScopedEnv display("DISPLAY", xvfb.display);
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv leaks("LSAN_OPTIONS", "suppressions=" TARNWICK_LSAN_SUPPRESSIONS);
  ScopedEnv unwinding("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
  auto app = Child::start(TARNWICK_BINARY, {}, {Stdio::Null, Stdio::Null, Stdio::Pipe});
  ASSERT_TRUE(app) << app.error().text();
  Collector errors = app->collect_errors();

  std::string window;
  ASSERT_TRUE(eventually([&] {
    const std::string found = run_text("xdotool", {"search", "--name", "^Tarnwick$"});
    std::size_t start = 0;
    while (start < found.size()) {  // GTK makes a small helper window too; ours is the big one
      const auto end = found.find('\n', start);
      const std::string id = found.substr(start, end - start);
      if (run_text("xdotool", {"getwindowgeometry", id}).find("Geometry: 1280x820") != std::string::npos) {
        window = id;
        return true;
      }
      start = end == std::string::npos ? found.size() : end + 1;
    }
    return false;
  }));

  // The first render reached the page: the newest take is selected in the sidebar.
  ASSERT_TRUE(eventually([&] { return pixel_at(dir.path(), 100, 70) == kSelected; })) << "the page never rendered";
  EXPECT_EQ(pixel_at(dir.path(), 1000, 400), kPage);  // not a blank white window

  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "--window", window, "100", "150", "click", "1"}));
  EXPECT_TRUE(eventually([&] { return pixel_at(dir.path(), 100, 150) == kSelected; }, std::chrono::seconds(10)));
  EXPECT_EQ(pixel_at(dir.path(), 100, 70), kPage);

  ASSERT_TRUE(run_and_collect(TARNWICK_CLOSE_WINDOW, {window}));
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = app->poll()).has_value(); }, std::chrono::seconds(15)));
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
}

}  // namespace
}  // namespace tarnwick
