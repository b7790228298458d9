#include "export/sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <cmath>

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

TEST(CutFilter, KeepsTheSpansInOrderWithShortFades) {
  Timeline two({{2.0, 5.0, false}, {6.5, 10.0, false}}, 6.5);
  EXPECT_EQ(cut_filter(two),
            "[1:a]aresample=async=1:first_pts=0,asplit=2[s0][s1];"
            "[s0]atrim=start=0.000000:end=2.000000,asetpts=PTS-STARTPTS,afade=t=in:d=0.010000,"
            "afade=t=out:st=1.990000:d=0.010000[a0];"
            "[s1]atrim=start=5.000000:end=6.500000,asetpts=PTS-STARTPTS,afade=t=in:d=0.010000,"
            "afade=t=out:st=1.490000:d=0.010000[a1];[a0][a1]concat=n=2:v=0:a=1[aout]");
  EXPECT_EQ(cut_filter(Timeline({}, 10.0)),
            "[1:a]aresample=async=1:first_pts=0,asplit=1[s0];[s0]atrim=start=0.000000:end=10.000000,"
            "asetpts=PTS-STARTPTS,afade=t=in:d=0.010000,afade=t=out:st=9.990000:d=0.010000[a0];"
            "[a0]concat=n=1:v=0:a=1[aout]");
  EXPECT_THAT(cut_filter(Timeline({{0.01, 1.0, false}}, 0.02)),
              ::testing::HasSubstr("atrim=start=0.000000:end=0.010000,asetpts=PTS-STARTPTS,afade=t=in:d=0.005000,"
                                   "afade=t=out:st=0.005000:d=0.005000[a0]"));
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
  for (const char* name : {"missing.mov", "empty.mov", "garbage.mov", "truncated.mov"}) {
    auto audible = has_audio(tool(), dir / name);
    ASSERT_FALSE(audible) << name;
    EXPECT_THAT(audible.error().text(), ::testing::StartsWith("Can't read the recording: ")) << name;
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

TEST(Loudness, AMovieWithoutSoundHasNone) {
  TempDir dir;
  testing::make_movie(dir / "silent.mov", {.seconds = 1, .sound = ""});
  auto measured = loudness(tool(), dir / "silent.mov");
  ASSERT_TRUE(measured);
  EXPECT_FALSE(*measured);
}

}  // namespace
}  // namespace tarnwick::sound
