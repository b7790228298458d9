#pragma once

// The sound measurement that pause cutting needs, and the edit that turns it into cuts.

#include <filesystem>
#include <optional>
#include <variant>

#include "base/error.h"
#include "core/project.h"

namespace tarnwick::editor {

struct NoSound {};

// Measures the take's sound with ffmpeg (fetching it first when needed) and writes
// "loudness.json"; a movie without sound is `NoSound`, and then nothing is written.
Result<std::variant<NoSound, Loudness>> measure(const std::filesystem::path& folder);

// The pause-cutting edit: the project's settings (or the defaults), with an optional new
// threshold or minimum pause, pauses found anew keeping the user's keep choices, pause cutting on.
struct BlankChange {
  std::optional<float> threshold_db;
  std::optional<double> min_pause_secs;
};
void apply_blank_settings(Project& project, const Loudness& loudness, const BlankChange& change = {});

}  // namespace tarnwick::editor
