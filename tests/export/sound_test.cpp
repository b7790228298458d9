#include "export/sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include <cmath>
#include <cstring>

#include "export/tools.h"
#include "support/files.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace tarnwick::sound {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path tool() {
  auto found = ffmpeg();
  if (!found) throw std::runtime_error("ffmpeg is not installed");
  return *found;
}

TEST(Levels, AreTheRootMeanSquareOfEach800SampleWindowInDecibels) {
  std::vector<float> samples(1000, 0.0F);
  for (std::size_t i = 0; i < 800; ++i) samples[i] = i % 2 ? 1.0F : -1.0F;  // a full-scale square wave
  Loudness loudness = levels(samples);
  EXPECT_EQ(loudness.window, 0.05);
  ASSERT_EQ(loudness.db.size(), 2U);  // 800 samples, then the remaining 200
  EXPECT_FLOAT_EQ(loudness.db[0], 0.0F);
  EXPECT_FLOAT_EQ(loudness.db[1], -180.0F);  // digital silence
  EXPECT_TRUE(levels({}).db.empty());
}

TEST(Levels, SamplesThatAreNoNumbersCountAsSilenceSoEveryLevelReadsBack) {
  std::vector<float> samples(1600, 0.5F);
  samples[3] = std::numeric_limits<float>::quiet_NaN();
  samples[900] = std::numeric_limits<float>::infinity();
  const Loudness loudness = levels(samples);
  ASSERT_EQ(loudness.db.size(), 2U);
  for (float level : loudness.db) EXPECT_TRUE(std::isfinite(level));
  EXPECT_TRUE(blanks::parse_loudness(blanks::loudness_to_json(loudness)));
}

TEST(KeptSamples, TheSoundUnderEachShownFrame) {
  struct Case {
    const char* name;
    Timeline timeline;
    std::uint32_t fps;
    std::uint64_t frames;
    std::vector<SampleRun> runs;
  };
  const Case cases[] = {
      {"nothing cut", Timeline({}, 2.0), 30, 60, {{0, 96000}}},
      {"two pauses", Timeline({{0.5, 1.0, false}, {1.5, 1.75, false}}, 2.0), 60, 120,
       {{0, 24000}, {48000, 72000}, {84000, 96000}}},
      // A pause ending between two frames cuts the frame it starts in: sound follows the frames.
      {"between frames", Timeline({{0.51, 1.02, false}}, 2.0), 30, 60, {{0, 25600}, {49600, 96000}}},
      {"a kept pause cuts nothing", Timeline({{0.5, 1.0, true}}, 2.0), 30, 60, {{0, 96000}}},
      {"everything cut", Timeline({{0.0, 2.0, false}}, 2.0), 30, 60, {}},
      {"24 frames a second", Timeline({}, 1.0), 24, 24, {{0, 48000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept_samples(c.timeline, c.fps, c.frames), c.runs);
  }
}

TEST(SampleCutter, KeepsTheRunsWithShortFadesHoweverTheStreamIsFed) {
  // Mono at 1 kHz: a 10 ms fade is 10 samples.
  const std::vector<SampleRun> runs{{5, 45}, {60, 64}, {100, 1000}};
  std::vector<float> stream(200, 1.0F);
  std::vector<float> whole;
  SampleCutter(runs, 1, 1000).feed(stream, whole);
  for (const std::size_t piece : {1U, 7U, 64U}) {
    SampleCutter cutter(runs, 1, 1000);
    std::vector<float> pieces;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      cutter.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)), pieces);
    EXPECT_EQ(pieces, whole) << "fed " << piece << " at a time";
  }
  ASSERT_EQ(whole.size(), 40U + 4U + 100U);  // the last run ends with the stream
  // The first run fades in over 10 samples and out over its last 10.
  EXPECT_FLOAT_EQ(whole[0], 0.0F);
  EXPECT_FLOAT_EQ(whole[5], 0.5F);
  EXPECT_FLOAT_EQ(whole[10], 1.0F);
  EXPECT_FLOAT_EQ(whole[29], 1.0F);
  EXPECT_FLOAT_EQ(whole[34], 0.5F);
  EXPECT_FLOAT_EQ(whole[39], 0.0F);
  // A run of 4 samples fades over half its length each way.
  EXPECT_THAT(std::vector<float>(whole.begin() + 40, whole.begin() + 44), ::testing::ElementsAre(0.0F, 0.5F, 0.5F, 0.0F));
  EXPECT_FLOAT_EQ(whole[44], 0.0F);
  EXPECT_FLOAT_EQ(whole.back(), 1.0F);  // the third run goes on past the stream's end

  // Stereo: both channels of a sample frame get the same gain.
  std::vector<float> stereo(40, 1.0F);
  std::vector<float> cut;
  SampleCutter({{0, 20}}, 2, 1000).feed(stereo, cut);
  ASSERT_EQ(cut.size(), 40U);
  EXPECT_FLOAT_EQ(cut[2], 0.1F);
  EXPECT_FLOAT_EQ(cut[3], 0.1F);
}

TEST(SampleCutter, SamplesThatAreNoNumbersBecomeSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  std::vector<float> stereo = {0.5F, nan, infinity, -infinity, 0.25F, -0.25F, nan, 0.75F};
  std::vector<float> cut;
  SampleCutter({{0, 4}}, 2, 0).feed(stereo, cut);
  EXPECT_EQ(cut, (std::vector<float>{0.5F, 0.0F, 0.0F, 0.0F, 0.25F, -0.25F, 0.0F, 0.75F}));
}

TEST(HasAudio, FindsASoundStreamInTheListing) {
  TempDir dir;
  testing::make_movie(dir / "with.mov", {.seconds = 1});
  testing::make_movie(dir / "without.mov", {.seconds = 1, .sound = ""});
  EXPECT_EQ(has_audio(tool(), dir / "with.mov").value(), true);
  EXPECT_EQ(has_audio(tool(), dir / "without.mov").value(), false);
  EXPECT_EQ(has_audio("/no/such/ffmpeg", dir / "with.mov").error().text(), "No such file or directory");
}

TEST(HasAudio, AMovieThatCanNotBeReadIsAnErrorNotASilentMovie) {
  TempDir dir;
  testing::make_movie(dir / "whole.mov", {.seconds = 1});
  const std::string whole = testing::read_text(dir / "whole.mov");
  testing::write_text(dir / "empty.mov", "");
  testing::write_text(dir / "garbage.mov", std::string(5000, 'g'));
  testing::write_text(dir / "truncated.mov", whole.substr(0, whole.size() / 3));
  // A file that never ends: ffmpeg would wait on it for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
  // Sound alone, as random bytes that ffmpeg takes for a subtitle file hold no picture either.
  auto sound_only = run_and_collect("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-f", "mov",
                                               (dir / "sound-only.mov").string()});
  ASSERT_TRUE(sound_only && sound_only->status == 0);
  const std::pair<const char*, const char*> cases[] = {
      {"missing.mov", ""}, {"empty.mov", ""}, {"garbage.mov", ""}, {"truncated.mov", ""},
      {"pipe.mov", "pipe.mov is not a regular file"}, {"sound-only.mov", "it has no picture"}};
  for (const auto& [name, why] : cases) {
    auto audible = has_audio(tool(), dir / name);
    ASSERT_FALSE(audible) << name;
    EXPECT_THAT(audible.error().text(), ::testing::StartsWith(std::string("Can't read the recording: ") + why)) << name;
  }
}

TEST(Loudness, MeasuresEveryWindowOfTheFirstSoundTrack) {
  TempDir dir;
  // A second of tone, then a second of digital silence, stored losslessly.
  testing::make_movie(dir / "movie.mov",
                      {.seconds = 2, .sound = "if(lt(t,1),0.5*sin(2*PI*440*t),0)", .sound_codec = "pcm_s16le"});
  auto measured = loudness(tool(), dir / "movie.mov");
  ASSERT_TRUE(measured) << measured.error().text();
  ASSERT_TRUE(*measured);
  const auto& db = (*measured)->db;
  EXPECT_EQ((*measured)->window, 0.05);
  ASSERT_NEAR(static_cast<double>(db.size()), 40.0, 1.0);
  EXPECT_NEAR(db[5], 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);  // a sine of amplitude 0.5: -9 dB
  EXPECT_EQ(db[30], -180.0F);
}

// The levels are those of the sound at 16 kHz as ffmpeg's own resampler makes it: the same within
// a tenth of a decibel across the band, up to its edge; what lies beyond it stays quiet (only the
// click of a tone that starts at full strength reads a few decibels apart, far below speech).
TEST(Loudness, LevelsAreThoseOfFfmpegsOwnResamplingTo16kHz) {
  struct Case {
    const char* sound;
    int rate;
  };
  const Case cases[] = {
      {"0.5*sin(2*PI*440*t)*gt(sin(2*PI*3*t),0)", 48000},  // a tone that starts and stops
      {"0.3*sin(2*PI*4000*t)", 48000},
      {"0.3*sin(2*PI*7000*t)", 48000},  // near the band's edge
      {"0.3*sin(2*PI*9000*t)", 48000},  // beyond it
      {"0.3*sin(2*PI*12000*t)", 48000},
      {"0.2*sin(2*PI*300*t)+0.2*sin(2*PI*2500*t+1)+0.1*sin(2*PI*10000*t)", 44100},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::make_movie(dir / "movie.mov", {.seconds = 1, .sound = c.sound, .sound_codec = "pcm_f32le", .sound_rate = c.rate});
    auto measured = loudness(tool(), dir / "movie.mov");
    ASSERT_TRUE(measured && *measured) << c.sound;
    auto resampled = run_and_collect(tool(), {"-v", "error", "-nostdin", "-i", (dir / "movie.mov").string(), "-map",
                                              "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar",
                                              "16000", "-f", "f32le", "-"});
    ASSERT_TRUE(resampled && resampled->status == 0) << c.sound;
    std::vector<float> samples(resampled->out.size() / sizeof(float));
    std::memcpy(samples.data(), resampled->out.data(), samples.size() * sizeof(float));
    const Loudness expected = levels(samples);
    const auto& got = (*measured)->db;
    ASSERT_EQ(got.size(), expected.db.size()) << c.sound;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (expected.db[i] > -40.0F) {
        EXPECT_NEAR(got[i], expected.db[i], 0.1) << c.sound << ", window " << i;
      } else {
        EXPECT_LT(got[i], -40.0F) << c.sound << ", window " << i;
      }
    }
  }
}

TEST(Loudness, AMovieWithoutSoundHasNoneAndOneThatCanNotBeReadIsAnError) {
  TempDir dir;
  testing::make_movie(dir / "silent.mov", {.seconds = 1, .sound = ""});
  auto measured = loudness(tool(), dir / "silent.mov");
  ASSERT_TRUE(measured);
  EXPECT_FALSE(*measured);
  testing::write_text(dir / "garbage.mov", std::string(5000, 'g'));
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);  // never ends: must not be waited on
  testing::write_text(dir / "lyrics.mov", "[00:00.50]words that ffmpeg reads as lyrics\n[00:01.00]and more\n");
  for (const char* name : {"garbage.mov", "missing.mov", "pipe.mov", "lyrics.mov"}) {
    auto unreadable = loudness(tool(), dir / name);
    ASSERT_FALSE(unreadable) << name;
    EXPECT_THAT(unreadable.error().text(), ::testing::StartsWith("Can't read the recording: ")) << name;
  }
}

}  // namespace
}  // namespace tarnwick::sound
