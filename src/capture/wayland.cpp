#include "capture/wayland.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "capture/input_devices.h"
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

// The screen that the portal shared while the screens were listed, until the recording takes it,
// and the pointer its stream carries, where the desktop sends it beside the pictures.
struct Pending {
  std::mutex mutex;
  std::unique_ptr<FrameSource> source;
  std::shared_ptr<StreamPointer> pointer;
};

std::optional<ButtonReader> open_buttons() {
  auto reader = ButtonReader::open(pointer_devices("/sys/class/input", "/dev/input"));
  if (!reader) return std::nullopt;
  return std::move(*reader);
}

// The pointer as a Wayland desktop lets a program know it: its place from the screen's stream,
// where the desktop sends it, and its presses from the input devices, where the user may read them.
class DesktopPointer final : public PointerSource {
 public:
  DesktopPointer(std::shared_ptr<StreamPointer> stream, std::optional<ButtonReader> buttons)
      : stream_(std::move(stream)), buttons_(std::move(buttons)) {}

  std::optional<PointerState> query() override {
    if (!stream_) return std::nullopt;
    std::lock_guard lock(stream_->mutex);
    if (!stream_->place) return std::nullopt;
    last_ = *stream_->place;
    seen_at_ = stream_->seen_at;
    return PointerState{stream_->place->x, stream_->place->y, false, false};
  }

  std::optional<Clock::time_point> seen_at() const override { return seen_at_; }

  // Each press at the last place the stream told of.
  std::optional<std::vector<PressEvent>> presses() override {
    std::vector<PressEvent> presses;
    if (!buttons_ || !last_) return presses;
    for (const Button button : buttons_->presses()) presses.push_back(PressEvent{last_->x, last_->y, button});
    return presses;
  }

  bool sees_path() const override { return stream_ != nullptr; }
  bool sees_presses() const override { return buttons_.has_value(); }

 private:
  std::shared_ptr<StreamPointer> stream_;
  std::optional<ButtonReader> buttons_;
  std::optional<Point> last_;
  std::optional<Clock::time_point> seen_at_;
};

Result<Screens> share_screen(Pending& pending, const std::optional<std::filesystem::path>& token_file) {
  CastRequest request;
  // The pointer beside the pictures where the desktop can, so that it can be redrawn; else in them.
  request.cursor = CastCursor::Metadata;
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
  auto pointer = (*cast)->cursor() == CastCursor::Metadata ? std::make_shared<StreamPointer>() : nullptr;
  auto source = pipewire_frames(std::move(*cast), kStreamRate, pointer);
  if (!source) return fail(std::move(source.error()));
  const CaptureSize size = (*source)->size();
  Screens screens;
  screens.displays = {DisplayFrame{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)}};
  screens.scale = 1;
  screens.grab_name = "wayland";
  std::lock_guard lock(pending.mutex);
  pending.source = std::move(*source);  // one left from a start that failed since is dropped
  pending.pointer = std::move(pointer);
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
  tools.pointer = [pending]() -> std::unique_ptr<PointerSource> {
    std::lock_guard lock(pending->mutex);
    return std::make_unique<DesktopPointer>(std::move(pending->pointer), open_buttons());
  };
}

std::optional<std::string> pointer_problem() {
  const auto facts = screen_cast_facts();
  if (facts && (facts->cursor_modes & static_cast<std::uint32_t>(CastCursor::Metadata)) == 0)
    return "This desktop doesn't share the pointer with other programs: recordings show it as it is, and nothing "
           "zooms by itself; add zooms with Z in the editor.";
  if (open_buttons()) return std::nullopt;
  return unreadable_clicks_text();
}

Result<void> forget_shared_screen(const std::filesystem::path& token_file) {
  std::error_code error;
  std::filesystem::remove(token_file, error);
  if (error) return fail(fmt::format("can't remove {}: {}", token_file.string(), error.message()));
  return {};
}

}  // namespace tarnwick::capture
