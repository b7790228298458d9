#include "app/preferences.h"

#include <fmt/format.h>

#include <atomic>

#include "base/files.h"
#include "core/project.h"

namespace tarnwick::preferences {

namespace fs = std::filesystem;

namespace {

// A few settings; anything larger is not a file this program wrote.
constexpr std::uint64_t kMaxBytes = 64'000;

// A broken file is told of once per run: each new take would otherwise repeat it.
std::atomic<bool> told_of_broken_file{false};

}  // namespace

std::optional<fs::path> zoom_defaults_file() {
  const auto config = user_config_folder();
  if (!config) return std::nullopt;
  return *config / "tarnwick" / kZoomDefaultsName;
}

ZoomDefaults zoom_defaults() {
  const auto file = zoom_defaults_file();
  std::error_code missing;
  if (!file || !fs::exists(*file, missing)) return {};
  auto text = read_file(*file, kMaxBytes);
  auto params = text ? project::parse_auto_zoom(*text) : Result<AutoZoomParams>(fail(std::move(text.error())));
  if (params) return {*params, std::nullopt};
  if (told_of_broken_file.exchange(true)) return {};
  return {AutoZoomParams{}, fmt::format("Your zoom settings for new recordings can't be read, so the built-in ones "
                                        "are used: {}: {}",
                                        file->string(), params.error().text())};
}

Result<void> save_zoom_defaults(const AutoZoomParams& params) {
  const auto file = zoom_defaults_file();
  if (!file) return fail("there is no home folder to keep them in");
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  if (error) return fail(fmt::format("{}: {}", file->parent_path().string(), error.message()));
  if (auto written = write_atomic(*file, project::auto_zoom_to_json(params)); !written)
    return fail(std::move(written.error()));
  told_of_broken_file = false;  // a file that breaks again is news
  return {};
}

}  // namespace tarnwick::preferences
