/*
 * Reads and writes the small JSON files kept in the "tarnwick" subfolder of the user's config
 * folder, one file per kind of setting. Reads never fail: a missing, oversized or malformed file
 * yields defaults. Only the zoom settings say why a file was ignored, and only once per run,
 * through told_of_broken_file, which a successful save re-arms. Every write goes through keep,
 * which creates the folder before writing the file.
 */
#include "app/preferences.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "core/project.h"

namespace tarnwick::preferences {

namespace fs = std::filesystem;

namespace {

// A few settings; anything larger is not a file this program wrote.
constexpr std::uint64_t kMaxBytes = 64'000;

// A broken file is told of once per run: each new take would otherwise repeat it.
std::atomic<bool> told_of_broken_file{false};

// Without a user config folder there is nowhere to keep anything, so reads fall back to defaults
// and saves fail.
std::optional<fs::path> kept_file(const char* name) {
  const auto config = user_config_folder();
  if (!config) return std::nullopt;
  return *config / "tarnwick" / name;
}

}  // namespace

std::optional<fs::path> zoom_defaults_file() { return kept_file(kZoomDefaultsName); }

ZoomDefaults zoom_defaults() {
  const auto file = zoom_defaults_file();
  std::error_code missing;
  // A missing file, as on a first run, gives the built-in settings with no problem; an error while
  // checking counts as missing.
  if (!file || !fs::exists(*file, missing)) return {};
  auto text = read_file(*file, kMaxBytes);
  // A read failure and a parse failure are folded into one Result, so both are reported the same
  // way.
  auto params = text ? project::parse_auto_zoom(*text) : Result<AutoZoomParams>(fail(std::move(text.error())));
  if (params) return {*params, std::nullopt};
  // exchange sets the flag and returns its old value, so only the first broken read of the run
  // carries the message; later ones get the defaults silently.
  if (told_of_broken_file.exchange(true)) return {};
  return {AutoZoomParams{}, fmt::format("Your zoom settings for new recordings can't be read, so the built-in ones "
                                        "are used: {}: {}",
                                        file->string(), params.error().text())};
}

namespace {

Result<void> keep(const char* name, std::string_view text) {
  const auto file = kept_file(name);
  if (!file) return fail("there is no home folder to keep them in");
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  if (error) return fail(fmt::format("{}: {}", file->parent_path().string(), error.message()));
  return write_atomic(*file, text);
}

Result<ui::WindowPlace> parse_window_place(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(std::move(document.error()));
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double x = 0;
  double y = 0;
  ui::WindowPlace place;
  json::ObjectReader object(document->root());
  object.required("width", width);
  object.required("height", height);
  // Bitwise & runs both optional reads even when x is absent; placed is true only when both x and
  // y were present.
  const bool placed = object.optional("x", x) & object.optional("y", y);
  object.optional("maximized", place.maximized);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  // No screen is smaller than the window's least useful size, or larger than 16384 pixels.
  if (width < 400 || height < 300 || width > 16384 || height > 16384) return fail("not a size a window can have");
  // Example: a 1280 × 720 place passes, while 399 × 300 or 20000 × 800 fails the whole parse, so
  // window_place gives the default place.
  place.width = static_cast<int>(width);
  place.height = static_cast<int>(height);
  // A position beyond ±65536 is dropped while the size is kept; the cast truncates fractions, so
  // 10.7 becomes 10.
  if (placed && std::abs(x) <= 65536 && std::abs(y) <= 65536) {
    place.x = static_cast<int>(x);
    place.y = static_cast<int>(y);
  }
  return place;
}

}  // namespace

Result<void> save_zoom_defaults(const AutoZoomParams& params) {
  if (auto kept = keep(kZoomDefaultsName, project::auto_zoom_to_json(params)); !kept) return kept;
  told_of_broken_file = false;  // a file that breaks again is news
  return {};
}

SoundChoices sound_choices() {
  const auto file = kept_file(kSoundName);
  if (!file) return {};
  auto text = read_file(*file, kMaxBytes);
  if (!text) return {};
  auto document = json::parse(*text);
  if (!document) return {};
  SoundChoices choices;
  json::ObjectReader object(document->root());
  object.required("microphone", choices.microphone);
  object.required("system_sound", choices.system_sound);
  // Both keys are required: a file holding only one of them gives the defaults for both, not a
  // mix.
  if (!object.finish()) return {};
  return choices;
}

Result<void> save_sound_choices(const SoundChoices& choices) {
  json::Writer out(json::Writer::Layout::Pretty);
  out.begin_object().key("microphone").boolean(choices.microphone).key("system_sound").boolean(choices.system_sound)
      .end_object();
  return keep(kSoundName, out.take());
}

ui::WindowPlace window_place() {
  const auto file = kept_file(kWindowName);
  if (!file) return {};
  auto text = read_file(*file, kMaxBytes);
  if (!text) return {};
  // Any parse failure, including an implausible size, gives the default place.
  auto place = parse_window_place(*text);
  return place ? *place : ui::WindowPlace{};
}

Result<void> save_window_place(const ui::WindowPlace& place) {
  json::Writer out(json::Writer::Layout::Pretty);
  // Negative sizes are written as 0, which the size check rejects on the next read, so such a
  // place comes back as the default.
  out.begin_object()
      .key("width").u32(static_cast<std::uint32_t>(std::max(place.width, 0)))
      .key("height").u32(static_cast<std::uint32_t>(std::max(place.height, 0)));
  // The position is written only as a pair, matching the read, which takes it only when both
  // coordinates are there.
  if (place.x && place.y) out.key("x").f64(*place.x).key("y").f64(*place.y);
  out.key("maximized").boolean(place.maximized).end_object();
  return keep(kWindowName, out.take());
}

}  // namespace tarnwick::preferences
