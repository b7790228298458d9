#include "capture/wayland.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "capture/pipewire.h"
#include "capture/portal.h"

namespace tarnwick::capture {

namespace {

constexpr std::string_view kTokenName = "screen-share-token";
constexpr std::uint64_t kLongestToken = 4096;
// The recording's rate that the stream is asked for; the recording repeats pictures up to its own.
constexpr std::uint32_t kStreamRate = 60;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The token kept from the last session; nothing when there is none or the file isn't one.
std::optional<std::string> read_token(const std::filesystem::path& file) {
  auto text = read_file(file, kLongestToken);
  if (!text) return std::nullopt;
  const std::string token(text::trim(*text));
  if (token.empty() || !text::visible_ascii(token)) return std::nullopt;
  return token;
}

// The screen that the portal shared while the screens were listed, until the recording takes it.
struct Pending {
  std::mutex mutex;
  std::unique_ptr<FrameSource> source;
};

Result<Screens> share_screen(Pending& pending, const std::optional<std::filesystem::path>& token_file) {
  CastRequest request;
  request.cursor = CastCursor::Embedded;
  if (token_file) request.restore_token = read_token(*token_file);
  auto cast = start_screen_cast(request);
  // A token handed to the desktop is used up, whatever came of it.
  if (!cast) {
    if (token_file && request.restore_token) (void)forget_shared_screen(*token_file);
    return fail(std::move(cast.error()));
  }
  if (token_file) {
    const std::string token = (*cast)->restore_token();
    if (token.empty()) (void)forget_shared_screen(*token_file);
    else {
      std::error_code ignored;
      std::filesystem::create_directories(token_file->parent_path(), ignored);
      (void)write_atomic(*token_file, token + "\n");
    }
  }
  auto source = pipewire_frames(std::move(*cast), kStreamRate);
  if (!source) return fail(std::move(source.error()));
  const CaptureSize size = (*source)->size();
  Screens screens;
  screens.displays = {DisplayFrame{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)}};
  screens.scale = 1;
  screens.grab_name = "wayland";
  std::lock_guard lock(pending.mutex);
  pending.source = std::move(*source);  // one left from a start that failed since is dropped
  return screens;
}

}  // namespace

Result<CaptureBackend> capture_backend() {
  const std::string chosen = environment("TARNWICK_CAPTURE");
  if (chosen == "x11") return CaptureBackend::X11;
  if (chosen == "wayland") return CaptureBackend::Wayland;
  if (!chosen.empty())
    return fail(fmt::format("TARNWICK_CAPTURE is \"{}\"; it may be \"x11\" or \"wayland\"", chosen), ErrorKind::Usage);
  if (environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty())
    return CaptureBackend::Wayland;
  return CaptureBackend::X11;
}

std::optional<std::filesystem::path> screen_token_file() {
  const auto config = user_config_folder();
  if (!config) return std::nullopt;
  return *config / "tarnwick" / kTokenName;
}

void use_wayland(Tools& tools, std::optional<std::filesystem::path> token_file) {
  auto pending = std::make_shared<Pending>();
  tools.screens = [pending, token_file] { return share_screen(*pending, token_file); };
  tools.frames = [pending](const std::string&, int, int, CaptureSize) -> Result<std::unique_ptr<FrameSource>> {
    std::lock_guard lock(pending->mutex);
    if (!pending->source) return fail("the desktop shares no screen");
    return std::move(pending->source);
  };
  tools.pointer = [] { return std::unique_ptr<PointerSource>(); };
}

Result<void> forget_shared_screen(const std::filesystem::path& token_file) {
  std::error_code error;
  std::filesystem::remove(token_file, error);
  if (error) return fail(fmt::format("can't remove {}: {}", token_file.string(), error.message()));
  return {};
}

}  // namespace tarnwick::capture
