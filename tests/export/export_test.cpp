/*
 * Exercises export_take from end to end. Each test builds a take folder holding screen.mov,
 * events.json and project.json with ffmpeg and the Project API, exports it to take.mp4 beside that
 * folder, and inspects the result with the media helpers. The Exporting fixture owns the paths,
 * the project under edit, and the Progress and cancel flag that every export is given. make_take
 * must run before export_now, and edits to project_ reach the export only after save writes
 * project.json. Other tests cover decode_size and Progress directly, sound and picture alignment
 * across cuts, colour conversion, and the failure paths: cancels, broken inputs, outputs that name
 * the take's own files, and temporary files.
 */
#include "export/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/child.h"
#include "core/project.h"
#include "support/env.h"
#include "support/files.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

TEST(DecodeSize, GivesOneRecordingPixelPerOutputPixelAtTheDeepestZoom) {
  // One row per call: the recording's content width and the deepest zoom, the recording's pixel
  // size, and the size decode_size should return.
  struct Case {
    float content_width, zoom;
    std::uint32_t width, height;
    DecodeSize expected;
  };
  // Worked rows: 1700 × 1.8 = 3060 is more than 2880, so the full width is used. At 1700 the
  // height keeps the recording's shape, 1700 × 1800 / 2880 = 1062.5, giving 1062. 1701 is made
  // even as 1700, and 1700 × 1080 / 1920 = 956.25 gives 956. Half a pixel still gives 2 × 2. 640 ×
  // 2 = 1280 is capped at 320 × 180.
  const Case cases[] = {
      {1700, 1.8F, 2880, 1800, {2880, 1800}},  // ceil(3060) capped at the recording's width
      {1700, 1.0F, 2880, 1800, {1700, 1062}},
      {1701, 1.0F, 1920, 1080, {1700, 956}},   // made even
      {0.5F, 1.0F, 1920, 1080, {2, 2}},
      {640, 2.0F, 320, 180, {320, 180}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_size(c.content_width, c.zoom, c.width, c.height), c.expected) << c.content_width << " " << c.zoom;
}

// With a total of zero the fraction is 0 rather than a division by zero; 50 of 200 gives 0.25, and
// 300 of 200 is capped at 1.
TEST(ExportProgress, FractionIsDoneOverTotalCappedAtOne) {
  Progress progress;
  EXPECT_EQ(progress.fraction(), 0.0F);
  progress.total = 200;
  progress.done = 50;
  EXPECT_EQ(progress.fraction(), 0.25F);
  progress.done = 300;
  EXPECT_EQ(progress.fraction(), 1.0F);
}

// A take of three seconds at 320 × 180, 30 fps.
class Exporting : public ::testing::Test {
 protected:
  // The recipe sets the movie and the project's size and length. With with_events false, no
  // events.json is written and the project is built from an empty log, as the missing pointer log
  // test needs.
  void make_take(const testing::MovieRecipe& recipe = {}, bool with_events = true) {
    fs::create_directories(take_);
    testing::make_movie(take_ / "screen.mov", recipe);
    EventLog log;
    // 301 cursor samples, one every 0.01 s from 0 to 3 s, drifting right from x 0.3 to 0.6 at mid
    // height.
    for (int i = 0; i <= 300; ++i) log.cursor.push_back({i / 100.0, 0.3F + 0.001F * static_cast<float>(i), 0.5F});
    log.clicks.push_back({1.5, 0.5F, 0.5F, Button::Left});
    if (with_events) ASSERT_TRUE(events::write(take_ / "events.json", log));
    project_ = Project::create(recipe.width, recipe.height, with_events ? log : EventLog{}, recipe.seconds);
    // The export reads project.json, not project_, so the project only counts once saved.
    save();
  }
  void save() { ASSERT_TRUE(project_.save(take_ / "project.json")); }
  void cut(std::vector<Cut> cuts) {
    // Pause settings go back to their defaults, and the given cuts replace any found before;
    // saving hands both to the export.
    project_.blanks = BlankParams{};
    project_.cuts = std::move(cuts);
    save();
  }

  // The export's pictures and sound both last `seconds`, a frame for every 30th of it.
  void expect_exported_length(double seconds) {
    const auto facts = testing::probe(output_);
    // Frames are ceil(seconds × 30), for example 1.8 s gives 54 and 1.7 s gives 51; both streams
    // must end within one frame's time of that length.
    EXPECT_EQ(facts.frames, static_cast<long>(std::ceil(seconds * 30)));
    EXPECT_NEAR(facts.video_seconds, seconds, 1.0 / 30);
    EXPECT_NEAR(facts.audio_seconds, seconds, 1.0 / 30);
  }

  Result<void> export_now(std::uint32_t fps = 30, std::uint32_t size = 320) {
    // export_take takes the size before the rate; the default 320 matches the width of the
    // recipe's recording.
    return export_take(take_, output_, size, fps, progress_, cancel_);
  }

  TempDir dir_;
  fs::path take_ = dir_ / "take";
  fs::path output_ = dir_ / "take.mp4";
  Project project_;
  Progress progress_;
  // Shared with the canceller threads the tests start, hence atomic.
  std::atomic<bool> cancel_{false};
};

TEST_F(Exporting, TheVideoHasAFrameForEveryStepOfTheTimeline) {
  make_take();
  auto exported = export_now();
  ASSERT_TRUE(exported) << exported.error().text();
  const auto facts = testing::probe(output_);
  // Three seconds at 30 fps give 90 frames, and after a finished export progress counts all 90 as
  // done out of 90.
  EXPECT_EQ(facts.frames, 90);
  EXPECT_NEAR(facts.video_seconds, 3.0, 1.0 / 30);
  EXPECT_NEAR(facts.audio_seconds, 3.0, 1.0 / 30);
  EXPECT_EQ(progress_.done.load(), 90U);
  EXPECT_EQ(progress_.total.load(), 90U);
}

TEST_F(Exporting, CutsShortenPicturesAndSoundAlike) {
  make_take();
  // Cut 0.5–1.2 (0.7 s) and 2.0–2.5 (0.5 s); the third is marked true and kept, so 3 − 1.2 = 1.8 s
  // remain.
  cut({{0.5, 1.2, false}, {2.0, 2.5, false}, {1.3, 1.4, true}});  // 1.2 s cut; the kept pause stays
  auto exported = export_now();
  ASSERT_TRUE(exported) << exported.error().text();
  expect_exported_length(1.8);
}

TEST_F(Exporting, TrimsAndTheUsersCutsShortenPicturesAndSoundWithPauseCuttingOff) {
  make_take();
  // The trim keeps 0.3–2.7, 2.4 s. The hand cuts remove 0.5 s and, clipped to the trim, 2.5–2.7 or
  // 0.2 s. The pause cut is ignored, leaving 2.4 − 0.7 = 1.7 s.
  project_.trim = Trim{0.3, 2.7};
  project_.hand_cuts = {{1.0, 1.5}, {2.5, 2.9}};  // the second reaches past the trimmed end
  project_.cuts = {{1.8, 2.0, false}};           // a pause found, but pause cutting is off
  save();
  auto exported = export_now();
  ASSERT_TRUE(exported) << exported.error().text();
  expect_exported_length(1.7);
}

// Onsets of the flashes (frames turning white) and of the tones (sound after a tenth of a second
// of quiet) of a movie, in seconds.
std::vector<double> flash_onsets(const fs::path& movie) {
  // Scaling each frame to one grey pixel makes the output one brightness byte per frame, and a
  // byte's index over 30 is its time.
  auto frames = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-vf", "scale=1:1",
                                           "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<double> onsets;
  // A failed decode gives no onsets, which the count check in the test then reports.
  if (!frames) return onsets;
  bool was_bright = false;
  for (std::size_t f = 0; f < frames->out.size(); ++f) {
    const bool bright = static_cast<unsigned char>(frames->out[f]) > 128;
    if (bright && !was_bright) onsets.push_back(static_cast<double>(f) / 30);
    was_bright = bright;
  }
  return onsets;
}

std::vector<double> tone_onsets(const fs::path& movie) {
  // Decoded as mono 32-bit floats at 48000 a second, so a sample's index over 48000 is its time in
  // seconds.
  auto decoded = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-vn", "-ac", "1", "-ar",
                                            "48000", "-f", "f32le", "-"});
  std::vector<double> onsets;
  if (!decoded) return onsets;
  std::vector<float> samples(decoded->out.size() / sizeof(float));
  std::memcpy(samples.data(), decoded->out.data(), samples.size() * sizeof(float));
  // Starting with 4800 quiet samples, a tenth of a second, lets a sound at the very first sample
  // count as an onset.
  std::size_t quiet = 4800;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < 0.05F) {
      ++quiet;
      continue;
    }
    if (quiet >= 4800) onsets.push_back(static_cast<double>(i) / 48000);
    quiet = 0;
  }
  return onsets;
}

class FlashesAndTones : public Exporting {
 protected:
  // A white flash with a 1 kHz tone for 0.1 s every 0.7 s, for 6 s.
  void make_flashing_take() {
    // make_take sets up the six-second project and events, and its movie is then overwritten by
    // the flashing one below.
    make_take({.seconds = 6});
    auto made = run_and_collect(
        "ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "color=black:s=320x180:r=30,drawbox=c=white:t=fill:enable='lt(mod(t,0.7),0.1)'", "-f", "lavfi", "-i",
                   "aevalsrc=exprs='if(lt(mod(t,0.7),0.1),0.5*sin(2*PI*1000*t),0)':s=48000:c=mono", "-t", "6", "-c:v",
                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mov",
                   (take_ / "screen.mov").string()});
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());
  }

  void expect_each_flash_with_its_tone(std::size_t flashes_left) {
    auto exported = export_now();
    ASSERT_TRUE(exported) << exported.error().text();
    const auto flashes = flash_onsets(output_);
    const auto tones = tone_onsets(output_);
    ASSERT_EQ(flashes.size(), flashes_left);
    ASSERT_EQ(tones.size(), flashes.size());
    // Each tone must start within a frame and a half of its flash, in order.
    for (std::size_t i = 0; i < flashes.size(); ++i) EXPECT_NEAR(tones[i], flashes[i], 1.5 / 30) << "flash " << i;
  }
};

TEST_F(FlashesAndTones, StayTogetherAcrossPauseCuts) {
  make_flashing_take();
  // Every cut falls between flashes. For example, 1.55–2.0 lies between the flash ending at 1.5
  // and the one starting at 2.1. The last cut is kept, so all nine flashes remain.
  cut({{0.25, 0.6, false}, {1.55, 2.0, false}, {2.95, 3.3, false}, {3.65, 4.1, false}, {5.0, 5.1, true}});
  expect_each_flash_with_its_tone(9);
}

TEST_F(FlashesAndTones, StayTogetherAcrossTheUsersCutsAndTrims) {
  make_flashing_take();
  project_.hand_cuts = {{0.25, 0.6}, {1.55, 2.0}, {2.95, 3.3}, {3.65, 4.1}};
  // The remaining 0.05 s of the first flash still shows at the export's first frame and counts as
  // an onset, as its tone does at the first sample. Ending at 5.5 drops the flash at 5.6, so 8
  // remain.
  project_.trim = Trim{0.05, 5.5};  // into the first flash, and before the last
  save();
  expect_each_flash_with_its_tone(8);
}

// Colour patches, 80 × 80 pixels each, 8 to a row on a 640 × 360 picture: the background presets'
// colours, a grey ramp, and pure red, green and blue.
struct Patches {
  // Eight 80-pixel columns fill the 640-pixel width; the 21 colours fill two rows and five patches
  // of a third, and every patch after them is mid grey.
  static constexpr int kWidth = 640, kHeight = 360, kSide = 80, kColumns = 8;
  std::vector<std::array<int, 3>> colours{
      {0x4f, 0x46, 0xe5}, {0xdb, 0x27, 0x77}, {0x0e, 0xa5, 0xe9}, {0x22, 0xc5, 0x5e}, {0xf5, 0x9e, 0x0b},
      {0xef, 0x44, 0x44}, {0x1e, 0x29, 0x3b}, {0x47, 0x55, 0x69}, {0xf4, 0xf4, 0xf5}, {0x18, 0x18, 0x1b},
      {0, 0, 0},          {36, 36, 36},       {73, 73, 73},       {109, 109, 109},    {146, 146, 146},
      {182, 182, 182},    {219, 219, 219},    {255, 255, 255},    {255, 0, 0},        {0, 255, 0},
      {0, 0, 255}};

  // The picture as a binary PPM.
  std::string ppm() const {
    std::string out = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Patch index from the pixel's row and column of patches, for example pixel (170, 90) lies
        // in row 1, column 2, patch 10.
        const std::size_t i = static_cast<std::size_t>((y / kSide) * kColumns + x / kSide);
        const std::array<int, 3> c = i < colours.size() ? colours[i] : std::array<int, 3>{128, 128, 128};
        for (int channel : c) out += static_cast<char>(channel);
      }
    return out;
  }
  // The mean Y, Cb and Cr inside each patch (8 pixels in from its edges) of a 4:2:0 picture.
  std::vector<std::array<double, 3>> means(const std::string& i420) const {
    std::vector<std::array<double, 3>> found;
    const auto plane = [&](int p, int x, int y) {
      // An I420 frame is the full Y plane followed by Cb and then Cr, each a quarter of its size
      // and half its width.
      const std::size_t luma = std::size_t{kWidth} * kHeight;
      const std::size_t offset = p == 0 ? 0 : luma + (p == 2 ? luma / 4 : 0);
      const int width = p == 0 ? kWidth : kWidth / 2;
      return static_cast<unsigned char>(i420[offset + static_cast<std::size_t>(y) * width + x]);
    };
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const int left = static_cast<int>(i % kColumns) * kSide, top = static_cast<int>(i / kColumns) * kSide;
      std::array<double, 3> mean{};
      for (int p = 0; p < 3; ++p) {
        const int scale = p == 0 ? 1 : 2;
        double sum = 0;
        int count = 0;
        // Chroma coordinates are halved; for patch 9 (left 80, top 80) luma rows run 88–151 and
        // chroma rows 44–75. The 8-pixel inset keeps blending with neighbours out of the mean.
        for (int y = (top + 8) / scale; y < (top + kSide - 8) / scale; ++y)
          for (int x = (left + 8) / scale; x < (left + kSide - 8) / scale; ++x, ++count) sum += plane(p, x, y);
        mean[static_cast<std::size_t>(p)] = sum / count;
      }
      found.push_back(mean);
    }
    return found;
  }
};

TEST_F(Exporting, ColoursComeOutAsFfmpegConvertsThemToBt709) {
  const Patches patches;
  fs::create_directories(take_);
  testing::write_text(dir_ / "patches.ppm", patches.ppm());
  // The recording: the picture for a second, in 4:2:0 as a capture stores it, losslessly.
  auto made = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-y", "-loop", "1", "-i", (dir_ / "patches.ppm").string(),
                                         "-t", "1", "-r", "30", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p",
                                         "-f", "mov", (take_ / "screen.mov").string()});
  ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());
  // Nothing but the recording, at its own size.
  project_ = Project::create(Patches::kWidth, Patches::kHeight, EventLog{}, 1.0);
  project_.style.padding = 0;
  project_.style.radius = 0;
  project_.style.shadow = false;
  save();
  auto exported = export_now(30, Patches::kWidth);
  ASSERT_TRUE(exported) << exported.error().text();

  auto frame = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", output_.string(), "-frames:v", "1", "-f",
                                          "rawvideo", "-pix_fmt", "yuv420p", "-"});
  // The expectation is ffmpeg's own BT.709 limited-range conversion of the same picture, and each
  // plane's mean must match within one level.
  auto expected = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", (dir_ / "patches.ppm").string(), "-vf",
                                             "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-frames:v", "1",
                                             "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  // One 4:2:0 frame: 640 × 360 luma bytes plus half as many again for chroma, 345600 in all.
  const std::size_t bytes = Patches::kWidth * Patches::kHeight * 3 / 2;
  ASSERT_TRUE(frame && frame->out.size() == bytes);
  ASSERT_TRUE(expected && expected->out.size() == bytes);
  const auto got = patches.means(frame->out);
  const auto wanted = patches.means(expected->out);
  for (std::size_t i = 0; i < got.size(); ++i)
    for (std::size_t p = 0; p < 3; ++p)
      EXPECT_NEAR(got[i][p], wanted[i][p], 1.0) << "patch " << i << " (" << patches.colours[i][0] << ", "
                                                << patches.colours[i][1] << ", " << patches.colours[i][2] << "), "
                                                << "YUV"[p];
}

TEST_F(Exporting, AMovieWithoutSoundExportsWithCutsToo) {
  // The empty sound gives a movie without an audio stream; cutting 1 s of 3 leaves 60 frames and
  // still no audio.
  make_take({.sound = ""});
  cut({{1.0, 2.0, false}});
  auto exported = export_now();
  ASSERT_TRUE(exported) << exported.error().text();
  const auto facts = testing::probe(output_);
  EXPECT_EQ(facts.frames, 60);
  EXPECT_FALSE(facts.has_audio);
}

TEST_F(Exporting, EverythingCutIsAFailureThatLeavesNoFile) {
  make_take();
  // A cut over the whole three seconds leaves no frames, which must fail without leaving the
  // output or an ffmpeg behind.
  cut({{0.0, 3.0, false}});
  auto exported = export_now();
  ASSERT_FALSE(exported);
  EXPECT_THAT(exported.error().text(),
              ::testing::StartsWith("The video has no frames: the recording is empty, or everything in it is cut"));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_TRUE(testing::child_processes().empty());
}

TEST_F(Exporting, ACancelDuringTheFramesLeavesNoFileAndNoProcess) {
  make_take({.seconds = 10});
  // Cancelling once five frames are done lands while frames are being written, not before the
  // export starts.
  std::thread canceller([&] {
    while (progress_.done < 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel_ = true;
  });
  auto exported = export_now();
  canceller.join();
  ASSERT_FALSE(exported);
  EXPECT_TRUE(exported.error().cancelled());
  EXPECT_EQ(exported.error().text(), "Export cancelled");
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_TRUE(testing::child_processes().empty());
}

TEST_F(Exporting, AMissingPointerLogIsNoFailure) {
  make_take({}, false);
  auto exported = export_now();
  ASSERT_TRUE(exported) << exported.error().text();
  EXPECT_EQ(testing::probe(output_).frames, 90);
}

TEST_F(Exporting, ARateOfZeroIsOneFrameASecond) {
  make_take();
  // A rate of zero is taken as one frame a second, so three seconds give 3 frames.
  auto exported = export_now(0);
  ASSERT_TRUE(exported) << exported.error().text();
  EXPECT_EQ(testing::probe(output_).frames, 3);
}

TEST_F(Exporting, ABrokenProjectOrMovieIsReportedAndLeavesNoFile) {
  make_take();
  // A lone brace is not valid JSON; the project is then saved again so that only the broken movie
  // causes the second failure.
  testing::write_text(take_ / "project.json", "{");
  auto unreadable = export_now();
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().text(), ::testing::StartsWith("Reading the project: "));

  save();
  testing::write_text(take_ / "screen.mov", "not a movie");
  auto undecodable = export_now();
  ASSERT_FALSE(undecodable);
  EXPECT_THAT(undecodable.error().text(), HasSubstr("Reading the recording failed: "));
  EXPECT_FALSE(fs::exists(output_));
}

// The files beside the output that an export leaves: none but the output itself.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : testing::file_names(folder))
    if (name.find(".exporting-") != std::string::npos) names.push_back(name);
  return names;
}

TEST_F(Exporting, TheTakesOwnFilesAreNeverTheOutputHoweverSpelled) {
  make_take();
  const std::string movie = testing::read_text(take_ / "screen.mov");
  fs::create_directories(take_ / "sub");
  fs::create_symlink(take_ / "screen.mov", dir_ / "link.mp4");
  fs::create_hard_link(take_ / "screen.mov", dir_ / "hard.mp4");
  // Each path reaches the take's movie, its project or the folder itself, through ".", "..", a
  // symbolic link or a hard link, and must be refused.
  const fs::path spellings[] = {
      take_ / "screen.mov", take_ / "." / "screen.mov", take_ / "sub" / ".." / "screen.mov",
      dir_ / "link.mp4",    dir_ / "hard.mp4",          take_ / "project.json",
      take_,
  };
  for (const auto& spelling : spellings) {
    auto exported = export_take(take_, spelling, 320, 30, progress_, cancel_);
    ASSERT_FALSE(exported) << spelling;
    EXPECT_THAT(exported.error().text(), ::testing::StartsWith("The output is ")) << spelling;
  }
  testing::ScopedCwd inside(take_);
  // The same check with relative paths from inside the take; the movie must stay byte for byte and
  // no temporary file may be left there.
  EXPECT_FALSE(export_take(".", "screen.mov", 320, 30, progress_, cancel_));
  EXPECT_EQ(testing::read_text(take_ / "screen.mov"), movie);
  EXPECT_TRUE(leftovers(take_).empty());
}

TEST_F(Exporting, AFailedOrCancelledExportLeavesTheEarlierFileAsItWas) {
  make_take({.seconds = 10});
  // A broken project fails before anything is written, leaving the earlier file untouched.
  testing::write_text(output_, "an earlier file");
  testing::write_text(take_ / "project.json", "{");
  ASSERT_FALSE(export_now());
  EXPECT_EQ(testing::read_text(output_), "an earlier file");

  save();
  ASSERT_TRUE(export_now());
  const std::string good = testing::read_text(output_);
  std::thread canceller([&] {
    while (progress_.done < 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel_ = true;
  });
  // done still holds the finished export's 90 and is set back to zero before the new run.
  progress_.done = 0;
  auto again = export_now();
  canceller.join();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().cancelled());
  EXPECT_EQ(testing::read_text(output_), good);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(Exporting, ATemporaryFileOfAKilledExportIsRemovedByTheNext) {
  make_take();
  // true exits at once, and after the wait its process id names no live process, so a temporary
  // file carrying it is stale.
  auto finished = Child::start("true", {}, {Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(finished);
  const pid_t gone = finished->pid();
  ASSERT_TRUE(finished->wait());
  const fs::path stale = dir_ / fmt::format(".take.mp4.exporting-{}-0.mp4", gone);
  const fs::path running = dir_ / ".take.mp4.exporting-1-0.mp4";  // process 1 always runs
  testing::write_text(stale, "half an export");
  testing::write_text(running, "an export under way");
  ASSERT_TRUE(export_now());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_EQ(testing::probe(output_).frames, 90);
}

TEST_F(Exporting, ThousandsOfPausesCutKeepSoundAndPictureTheSameLength) {
  // Once, so many pauses made the sound's cut too large for one argument and the encoder could
  // not start. The sound is cut by sample counts now, however many pauses there are.
  make_take({.seconds = 10});
  std::vector<Cut> cuts;
  // 1500 cuts of 3 ms, one every 6 ms from 0 to about 9 s, remove 4.5 s in all.
  for (int i = 0; i < 1500; ++i) cuts.push_back({i * 0.006, i * 0.006 + 0.003, false});
  cut(std::move(cuts));
  // The progress counts the frames written against those the timeline shows, not its length.
  std::uint64_t total_at_start = 0;
  std::thread watch([&] {
    while (progress_.total == 0 && !cancel_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    total_at_start = progress_.total;
  });
  auto exported = export_now();
  cancel_ = true;  // ends the watch if the export never set a total
  watch.join();
  ASSERT_TRUE(exported) << exported.error().text();
  const auto facts = testing::probe(output_);
  // The total set at the start equals the frames in the file, and at the end done equals total.
  EXPECT_EQ(static_cast<long>(total_at_start), facts.frames);
  EXPECT_EQ(progress_.done.load(), progress_.total.load());
  EXPECT_TRUE(facts.has_audio);
  // Sound and picture must end within 0.05 s of each other despite the many cuts.
  EXPECT_NEAR(facts.audio_seconds, facts.video_seconds, 0.05);
  EXPECT_TRUE(testing::child_processes().empty());
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

// Floating-point samples that are no numbers (a movie made by another program) would stop the
// encoder; they become silence, with cuts and without.
TEST_F(Exporting, SoundSamplesThatAreNoNumbersBecomeSilence) {
  for (const bool with_cut : {false, true}) {
    // The first second is 0/0 in every sample, stored as 32-bit float PCM so the values reach the
    // export unchanged; after it comes a 440 Hz tone.
    make_take({.seconds = 3, .sound = "if(lt(t,1),0/0,0.5*sin(2*PI*440*t))", .sound_codec = "pcm_f32le"});
    if (with_cut) cut({{2.0, 2.5, false}});
    auto exported = export_now();
    ASSERT_TRUE(exported) << (with_cut ? "with a cut: " : "without: ") << exported.error().text();
    auto decoded = run_and_collect("ffmpeg", {"-v", "error", "-i", output_.string(), "-map", "0:a", "-ac", "1", "-f",
                                              "f32le", "-"});
    ASSERT_TRUE(decoded && decoded->status == 0);
    std::vector<float> samples(decoded->out.size() / sizeof(float));
    std::memcpy(samples.data(), decoded->out.data(), samples.size() * sizeof(float));
    // Counting 48000 samples a second as this check does, 44000 is about 0.92 s and 52000 about
    // 1.08 s, leaving a margin either side of the switch at 1 s.
    ASSERT_GT(samples.size(), 48000U * 2);
    auto loudest = [&](std::size_t from, std::size_t to) {
      float peak = 0;
      for (std::size_t i = from; i < std::min(to, samples.size()); ++i) peak = std::max(peak, std::abs(samples[i]));
      return peak;
    };
    EXPECT_LT(loudest(0, 44000), 0.01F) << "the samples that were no numbers are silence";
    EXPECT_GT(loudest(52000, samples.size()), 0.3F) << "the tone after them is kept";
    // Removed so the second pass, which rebuilds the take, writes its output afresh.
    fs::remove(output_);
  }
}

TEST_F(Exporting, APathThatLooksLikeAnOptionIsStillAFile) {
  make_take();
  const fs::path odd = dir_ / "-odd name.mp4";
  testing::ScopedCwd inside(dir_.path());
  // A relative name starting with "-", resolved from the current folder, must be written as a file
  // and not read as an option.
  auto exported = export_take(take_, "-odd name.mp4", 320, 30, progress_, cancel_);
  ASSERT_TRUE(exported) << exported.error().text();
  EXPECT_TRUE(fs::exists(odd));
}

}  // namespace
}  // namespace tarnwick
