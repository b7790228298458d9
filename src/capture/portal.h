#pragma once

// The desktop's screen-sharing portal (org.freedesktop.portal.ScreenCast on the session bus): the
// way a program on Wayland is given one monitor's pictures. The desktop asks the user which screen
// to share, unless it is handed the restore token of an earlier session, and then hands over a
// PipeWire connection on which that screen's stream plays.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::capture {

// How the desktop shows the pointer in the stream; the portal's own numbers.
enum class CastCursor : std::uint32_t { Hidden = 1, Embedded = 2, Metadata = 4 };

struct CastRequest {
  std::optional<std::string> restore_token;  // an earlier session's, to skip the desktop's question
  CastCursor cursor = CastCursor::Embedded;  // used when the desktop offers it, else the nearest it has
};

// What the portal says of the screens it can share, before a session is opened.
struct CastFacts {
  std::uint32_t version = 0;
  std::uint32_t cursor_modes = 0;  // CastCursor bits
};

// A screen shared by the desktop. The share ends when this is dropped.
class ScreenCast {
 public:
  virtual ~ScreenCast() = default;
  // A connection to the PipeWire server that carries the stream, for this program alone; each
  // call hands over a new descriptor, which the caller then owns.
  virtual Result<int> open_pipewire() = 0;
  virtual std::uint32_t node() const = 0;
  // The shared monitor's size in pixels and place among the monitors, where the desktop says.
  virtual std::optional<std::pair<int, int>> size() const = 0;
  // The token that lets the next session share the same screen without asking; empty when the
  // desktop gave none.
  virtual const std::string& restore_token() const = 0;
  virtual CastCursor cursor() const = 0;
};

// The portal's facts; an error, worded for the user, when the session bus has no portal or the
// portal has no screen-sharing back-end for this desktop.
Result<CastFacts> screen_cast_facts();

// Asks the desktop for one monitor. The user's "Cancel" in the desktop's dialog is an error of
// kind Cancelled. Waits as long as the user takes to choose, up to a few minutes.
Result<std::unique_ptr<ScreenCast>> start_screen_cast(const CastRequest& request);

// A key that the desktop's GlobalShortcuts portal hands to this program from any other; it is
// given back when this is dropped.
class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
};

// One key asked for: `trigger` as the portal writes keys ("LOGO+SHIFT+2"), named `id`.
struct ShortcutRequest {
  std::string id;
  std::string description;
  std::string trigger;
  std::function<void()> activated;  // runs at each press, on a thread of the shortcuts' own
};

// Asks the desktop for all the keys in one request, so that a desktop that asks the user asks
// once. An error when the desktop has no such portal or refuses.
Result<std::unique_ptr<GlobalShortcut>> bind_global_shortcuts(std::vector<ShortcutRequest> requests);

// The message for a desktop without the portal or without its screen-sharing back-end.
extern const char* const kNoScreenCastPortal;

}  // namespace tarnwick::capture
