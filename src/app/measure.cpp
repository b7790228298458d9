/*
 * Links a take's folder to the project's pause cutting. `measure` makes sure ffmpeg is present,
 * measures the movie's loudness and saves the result beside the movie. `apply_blank_settings`
 * merges any changed settings into the project's settings and finds its cuts again from a
 * measurement.
 */
#include "app/measure.h"

#include "app/takes.h"
#include "export/sound.h"
#include "export/tools.h"

namespace tarnwick::editor {

Result<std::variant<NoSound, Loudness>> measure(const std::filesystem::path& folder) {
  // The progress callback ignores progress, and the cancel check never asks to cancel.
  auto tool = ensure_ffmpeg([](float) {}, [] { return false; });
  if (!tool) return fail(std::move(tool.error()));
  auto measured = sound::loudness(*tool, folder / takes::kMovie);
  if (!measured) return fail(std::move(measured.error()));
  if (!*measured) return NoSound{};
  if (auto written = blanks::write_loudness(folder / takes::kLoudness, **measured); !written)
    return fail(std::move(written.error()));
  return std::move(**measured);
}

void apply_blank_settings(Project& project, const Loudness& loudness, const BlankChange& change) {
  BlankParams settings = project.blanks.value_or(BlankParams{});
  if (change.threshold_db) settings.threshold_db = *change.threshold_db;
  if (change.min_pause_secs) settings.min_pause_secs = *change.min_pause_secs;
  project.cuts = blanks::redetect(project.cuts, loudness, settings, project.duration);
  project.blanks = settings;
}

}  // namespace tarnwick::editor
