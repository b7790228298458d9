/*
 * Makes and inspects test movies by running ffmpeg and ffprobe through run_and_collect. make_movie
 * writes a synthetic clip from a MovieRecipe, probe and probe_movie read stream facts back, and
 * decode_grey returns every frame as grey pixels paired with its time. The probing functions
 * answer with zeros or empty fields when a tool fails, while make_movie and decode_grey throw.
 * child_processes scans /proc for the processes whose parent is this one.
 */
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/child.h"

namespace tarnwick::testing {

// Generated media for tests, made with the real ffmpeg.
struct MovieRecipe {
  double seconds = 3.0;
  int width = 320;
  int height = 180;
  int fps = 30;
  // An aevalsrc expression for the sound, or empty for a movie without sound.
  std::string sound = "0.5*sin(2*PI*440*t)";
  std::string sound_codec = "aac";
  int sound_rate = 48000;
};

inline void make_movie(const std::filesystem::path& path, const MovieRecipe& recipe = {}) {
  // With the defaults the video input is testsrc2=s=320x180:r=30, an endless lavfi source.
  std::vector<std::string> arguments{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) +
                                         ":r=" + std::to_string(recipe.fps)};
  // The expression is wrapped in single quotes so that ffmpeg's filter parser keeps any commas or
  // colons in it as part of the one option value.
  if (!recipe.sound.empty())
    arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "aevalsrc=exprs='" + recipe.sound + "':s=" + std::to_string(recipe.sound_rate) + ":c=mono"});
  // -t cuts the endless inputs to the recipe's length; std::to_string writes 3 seconds as
  // 3.000000.
  arguments.insert(arguments.end(), {"-t", std::to_string(recipe.seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p"});
  if (!recipe.sound.empty()) arguments.insert(arguments.end(), {"-c:a", recipe.sound_codec});
  // -f mov picks the container whatever the path's extension, and the earlier -y lets it overwrite
  // an existing file.
  arguments.insert(arguments.end(), {"-f", "mov", path.string()});
  auto ran = run_and_collect("ffmpeg", arguments);
  if (!ran || ran->status != 0) throw std::runtime_error("making a test movie failed: " + (ran ? ran->err : ran.error().text()));
}

struct StreamFacts {
  long frames = 0;        // video frames, counted by decoding
  double video_seconds = 0;
  double audio_seconds = 0;  // 0 without sound
  bool has_audio = false;
};

inline double probe_number(const std::filesystem::path& movie, const std::string& stream, const std::string& entry) {
  auto ran = run_and_collect("ffprobe", {"-v", "error", "-select_streams", stream, "-count_frames", "-show_entries",
                                         "stream=" + entry, "-of", "default=noprint_wrappers=1:nokey=1", movie.string()});
  // -count_frames makes ffprobe decode the stream so that nb_read_frames is filled. A failed run,
  // empty output, or text such as N/A gives 0.
  if (!ran || ran->status != 0 || ran->out.empty()) return 0;
  return std::atof(ran->out.c_str());
}

inline StreamFacts probe(const std::filesystem::path& movie) {
  StreamFacts facts;
  facts.frames = static_cast<long>(probe_number(movie, "v:0", "nb_read_frames"));
  facts.video_seconds = probe_number(movie, "v:0", "duration");
  facts.audio_seconds = probe_number(movie, "a:0", "duration");
  // A sound stream whose duration is zero or unreadable therefore counts as no sound.
  facts.has_audio = facts.audio_seconds > 0;
  return facts;
}

// What a player sees of a finished movie.
struct MovieFacts {
  std::string video_codec;
  int width = 0;
  int height = 0;
  std::string frame_rate;  // as a fraction, "30/1"
  bool has_audio = false;
};

inline MovieFacts probe_movie(const std::filesystem::path& movie) {
  MovieFacts facts;
  auto video = run_and_collect("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=codec_name,width,height,r_frame_rate", "-of",
                                           "default=noprint_wrappers=1", movie.string()});
  if (!video || video->status != 0) return facts;
  std::size_t at = 0;
  const std::string& out = video->out;
  // Reads key=value lines. A line without = is skipped, and a last line without a newline is still
  // read before the loop breaks.
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      if (key == "codec_name") facts.video_codec = value;
      if (key == "width") facts.width = std::atoi(value.c_str());
      if (key == "height") facts.height = std::atoi(value.c_str());
      if (key == "r_frame_rate") facts.frame_rate = value;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  facts.has_audio = probe_number(movie, "a:0", "duration") > 0;
  return facts;
}

// The frames of a movie as grey pixels at `width` × `height`, with their times.
struct GreyFrames {
  int width = 0;
  int height = 0;
  std::vector<double> times;
  std::string pixels;
  // Pixels are stored frame after frame, each frame row by row: in a 16 by 1 movie, frame 2 at x 5
  // is byte 2*16+5 = 37.
  std::uint8_t at(std::size_t frame, int x, int y) const {
    return static_cast<std::uint8_t>(pixels[frame * static_cast<std::size_t>(width * height) +
                                            static_cast<std::size_t>(y * width + x)]);
  }
};

inline GreyFrames decode_grey(const std::filesystem::path& movie, int width, int height) {
  GreyFrames frames{width, height, {}, {}};
  auto times = run_and_collect("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                           "-of", "csv=p=0", movie.string()});
  if (!times || times->status != 0) throw std::runtime_error("ffprobe failed");
  std::istringstream lines(times->out);
  // Only lines that start with a digit are taken as times; any other line is skipped.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) frames.times.push_back(std::atof(line.c_str()));
  // passthrough keeps exactly one output frame per decoded frame, neither dropping nor
  // duplicating, so the pixel count can be checked against the times. format=gray makes each pixel
  // one byte after area scaling.
  auto decoded = run_and_collect(
      "ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v", "-fps_mode", "passthrough", "-vf",
                 "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=area,format=gray", "-f",
                 "rawvideo", "-"});
  if (!decoded || decoded->status != 0) throw std::runtime_error("decoding failed");
  frames.pixels = std::move(decoded->out);
  if (frames.pixels.size() != frames.times.size() * static_cast<std::size_t>(width * height))
    throw std::runtime_error("frames and times disagree");
  return frames;
}

// The processes whose parent is this one.
inline std::vector<int> child_processes() {
  std::vector<int> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Parsing starts after the last ')' because the command name in parentheses may hold spaces or
    // ')'. What follows it is the state letter and then the parent's pid. A process gone before
    // its stat file is read leaves an empty line and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
      children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

}  // namespace tarnwick::testing
