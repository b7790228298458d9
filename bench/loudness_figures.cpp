// The loudness of a 10-minute sound track measured in our process, as the editor does, beside
// ffmpeg decoding that sound track alone, alternately, five rounds. Prints the medians and their
// ratio. (bench/loudness_vs_decode.sh measures the `tarnwick measure` command, whose process
// start is part of its time.)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/child.h"
#include "export/sound.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

bool ran(const Result<RunOutput>& result) { return result && result->status == 0; }

}  // namespace

int main() {
  const fs::path movie = fs::temp_directory_path() / ("tarnwick-loudness-" + std::to_string(::getpid()) + ".mov");
  const auto made = run_and_collect(
      "ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x180:r=5", "-f", "lavfi", "-i",
                 "aevalsrc=exprs='0.3*sin(2*PI*220*t)*gt(sin(2*PI*0.2*t),0)':s=48000:c=mono", "-t", "600", "-c:v",
                 "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "192k", "-f", "mov", movie.string()});
  if (!ran(made)) {
    std::fprintf(stderr, "making the movie failed\n");
    return 1;
  }
  std::vector<double> ours, floor;
  bool measured = true;
  for (int round = 0; round < 5; ++round) {
    ours.push_back(seconds_of([&] { measured = measured && sound::loudness("ffmpeg", movie).has_value(); }));
    floor.push_back(seconds_of([&] {
      measured = measured && ran(run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map",
                                                            "0:a:0", "-f", "null", "-"}));
    }));
  }
  fs::remove(movie);
  if (!measured) {
    std::fprintf(stderr, "a measurement failed\n");
    return 1;
  }
  std::printf("loudness of a 10-minute sound track in our process, median of 5:\n");
  std::printf("  sound::loudness   %.3f s\n  ffmpeg decode     %.3f s\n  ratio             %.2f\n", median(ours),
              median(floor), median(ours) / median(floor));
  return 0;
}
