#include "export/compact.h"

#include <fmt/format.h>

#include "base/child.h"
#include "export/encoders.h"
#include "export/tools.h"

namespace tarnwick::compact {

namespace fs = std::filesystem;

Result<std::uint64_t> compact(const fs::path& path) {
  auto tool = ensure_ffmpeg([](float) {}, [] { return false; });
  if (!tool) return fail(std::move(tool.error()));
  return compact_with(*tool, path);
}

Result<std::uint64_t> compact_with(const fs::path& ffmpeg, const fs::path& path) {
  std::error_code error;
  const fs::path movie = fs::absolute(path, error);
  const std::uintmax_t before = fs::file_size(movie, error);
  if (error) return fail(error.message());
  const fs::path temporary = movie.parent_path() / ".compacting.mov";

  std::vector<std::string> arguments{"-v", "error", "-nostdin", "-y", "-i", movie.string(), "-map", "0",
                                     "-fps_mode", "passthrough"};
  const auto video = encoders::compact_video();
  arguments.insert(arguments.end(), video.begin(), video.end());
  arguments.insert(arguments.end(), {"-c:a", "copy", temporary.string()});

  auto ran = run_and_collect(ffmpeg, arguments);
  if (!ran) return fail(std::move(ran.error()).context("Starting ffmpeg"));
  if (ran->status != 0) {
    fs::remove(temporary, error);
    return fail(fmt::format("Compacting failed: {}", trimmed_text(ran->err)));
  }
  const std::uintmax_t after = fs::file_size(temporary, error);
  if (error) {
    fs::remove(temporary, error);
    return fail(error.message());
  }
  if (after > 0 && after < before) {
    fs::rename(temporary, movie, error);
    if (error) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return fail(error.message());
    }
    return after;
  }
  fs::remove(temporary, error);
  return before;
}

}  // namespace tarnwick::compact
