#include "app/commands.h"

#include <cmath>
#include <fmt/format.h>
#include <ostream>

#include "app/takes.h"
#include "base/json_write.h"
#include "render/scene.h"

namespace tarnwick::commands {

namespace {

std::string minutes_and_seconds(double seconds) {
  const auto whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0LL;
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

std::string describe(const takes::Entry& entry) {
  if (!entry.project) return fmt::format("{}  {}", entry.name, megabytes(entry.size));
  const Project& project = *entry.project;
  const std::size_t zooms = project.zooms.size();
  return fmt::format("{}  {}  {}×{}  {}  {} {}  pause cutting {}", entry.name, minutes_and_seconds(project.duration),
                     project.width, project.height, megabytes(entry.size), zooms, zooms == 1 ? "zoom" : "zooms",
                     project.blanks ? "on" : "off");
}

std::string entries_json(const std::vector<takes::Entry>& entries) {
  json::Writer out(json::Writer::Layout::Pretty);
  out.begin_array();
  for (const auto& entry : entries) {
    out.begin_object();
    out.key("name").string(entry.name);
    out.key("dir").string(entry.dir.string());
    out.key("size").u64(entry.size);
    if (entry.project) {
      out.key("duration").f64(entry.project->duration);
      out.key("width").u32(entry.project->width);
      out.key("height").u32(entry.project->height);
      out.key("zooms").u64(entry.project->zooms.size());
      out.key("pause_cutting").boolean(entry.project->blanks.has_value());
    } else {
      out.key("project").null();
    }
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace

cli::Outcome list(const cli::Arguments& arguments, cli::Streams& streams) {
  const auto entries = takes::list();
  if (arguments.flag("--json")) {
    streams.out << entries_json(entries) << "\n";
    return cli::kExitOk;
  }
  if (entries.empty()) {
    streams.out << "No recordings yet.\n";
    return cli::kExitOk;
  }
  for (const auto& entry : entries) streams.out << describe(entry) << "\n";
  return cli::kExitOk;
}

cli::Outcome track(const cli::Arguments& arguments, cli::Streams& streams) {
  auto size = arguments.number("--size", 1920, 2, 16384);
  if (!size) return fail(std::move(size.error()));
  auto fps = arguments.number("--fps", 30, 1, 240);
  if (!fps) return fail(std::move(fps.error()));

  const auto dir = takes::resolve(arguments.positional.front());
  auto project = Project::load(dir / takes::kProject);
  if (!project) return fail(std::move(project.error()).context("Can't open this take's project"));
  const Scene scene(std::move(*project), events::read_or_empty(dir / takes::kEvents));
  const OutputSize output = scene.output_size(*size);
  streams.out << scene::track_json(scene.track(output.width, output.height, *fps)) << "\n";
  return cli::kExitOk;
}

}  // namespace tarnwick::commands
