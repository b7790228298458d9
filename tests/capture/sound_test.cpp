// The recording's sound stamps, and the Matroska stream that hands them to the real ffmpeg.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/child.h"
#include "capture/matroska.h"
#include "capture/sound.h"
#include "support/temp_dir.h"

namespace tarnwick::capture {
namespace {

constexpr std::int64_t kStart = 1'800'000'000'000;  // some microseconds of the steady clock
constexpr std::int64_t kPieceFrames = 480;
constexpr std::int64_t kPieceUs = 10'000;

struct ClockCase {
  const char* name;
  int pieces;
  std::function<std::int64_t(int)> taken;    // when piece i's first sample was really taken
  std::function<std::int64_t(int)> arrived;  // when piece i was read
  int settled_from;                          // the first piece whose stamp must be right
  std::int64_t tolerance_us;
};

void PrintTo(const ClockCase& clock_case, std::ostream* out) { *out << clock_case.name; }

// Sound taken at the card's pace, arriving as soon as each piece is whole.
std::int64_t steady(int i) { return kStart + i * kPieceUs; }
std::int64_t at_once(int i) { return steady(i) + kPieceUs; }

class SoundClocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SoundClocks, StampEachPieceWithWhenItWasTaken) {
  const auto& clock_case = GetParam();
  SoundClock clock;
  for (int i = 0; i < clock_case.pieces; ++i) {
    const std::int64_t stamp = clock.stamp(clock_case.arrived(i), kPieceFrames);
    const std::int64_t error = stamp - clock_case.taken(i);
    if (i >= clock_case.settled_from) ASSERT_LE(std::abs(error), clock_case.tolerance_us) << "piece " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, SoundClocks,
    ::testing::Values(
        // Held up for 0.3 s, then read all at once: the burst keeps the pace of its samples.
        ClockCase{"held up then in a burst", 200, steady,
                  [](int i) { return i >= 50 && i < 80 ? at_once(80) : at_once(i); }, 0, 0},
        // Late by up to 4 ms each, the very first piece too: right from the first that came at once.
        ClockCase{"jittered, the first piece late", 300, steady,
                  [](int i) { return at_once(i) + (i == 0 ? 4000 : (i * 7919) % 5 * 1000); }, 5, 0},
        // The sound card's clock drifts from the system's; the stamps follow within the drift of
        // a few seconds, where keeping the first second's estimate would end 60 ms off.
        ClockCase{"a card that runs 0.1% slow", 6000, [](int i) { return kStart + i * kPieceUs * 1001 / 1000; },
                  [](int i) { return kStart + (i + 1) * kPieceUs * 1001 / 1000; }, 0, 2500},
        ClockCase{"a card that runs 0.1% fast", 6000, [](int i) { return kStart + i * kPieceUs * 999 / 1000; },
                  [](int i) { return kStart + (i + 1) * kPieceUs * 999 / 1000; }, 0, 100},
        // The server lost a fifth of a second of sound after piece 100: within a few seconds the
        // stamps account for it.
        ClockCase{"0.2 s of sound lost", 800, [](int i) { return steady(i < 100 ? i : i + 20); },
                  [](int i) { return at_once(i < 100 ? i : i + 20); }, 400, 0}),
    [](const auto& clock_case) {
      std::string name = clock_case.param.name;
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

std::string run_ffprobe(const std::vector<std::string>& arguments) {
  auto ran = run_and_collect("ffprobe", arguments);
  if (!ran || ran->status != 0) throw std::runtime_error("ffprobe failed: " + (ran ? ran->err : ran.error().text()));
  return ran->out;
}

std::string samples_of(std::int16_t value, std::int64_t frames) {
  std::string samples;
  for (std::int64_t i = 0; i < frames * kSoundChannels; ++i) {
    samples.push_back(static_cast<char>(value & 0xFF));
    samples.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  return samples;
}

TEST(MatroskaSound, FfmpegReadsEachTrackWithItsStampsAndSamples) {
  testing::TempDir dir;
  const auto path = dir / "sound.mkv";
  {
    std::ofstream out(path, std::ios::binary);
    const MatroskaLayout layout{std::nullopt, 60, 2};
    out << matroska_head(layout);
    auto piece = [&](std::size_t track, std::int64_t time_us, const std::string& samples) {
      out << matroska_block_head(sound_track(layout, track), static_cast<std::uint64_t>(time_us), samples.size())
          << samples;
    };
    for (int i = 0; i < 5; ++i) {
      piece(0, kStart + i * kPieceUs, samples_of(1000, kPieceFrames));
      piece(1, kStart + i * kPieceUs + 3000, samples_of(static_cast<std::int16_t>(-1000 - i), kPieceFrames));
    }
  }
  EXPECT_EQ(run_ffprobe({"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0",
                         path.string()}),
            "pcm_s16le,48000,2\npcm_s16le,48000,2\n");

  // Each piece where it was stamped, in seconds.
  std::istringstream packets(run_ffprobe(
      {"-v", "error", "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0", path.string()}));
  int count = 0;
  for (std::string line; std::getline(packets, line); ++count) {
    const int track = count % 2;
    const double expected = static_cast<double>(kStart + (count / 2) * kPieceUs + track * 3000) / 1e6;
    EXPECT_EQ(line.substr(0, line.find(',')), std::to_string(track)) << line;
    EXPECT_NEAR(std::atof(line.substr(line.find(',') + 1).c_str()), expected, 1e-6) << line;
  }
  EXPECT_EQ(count, 10);

  auto second = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", path.string(), "-map", "0:a:1", "-f",
                                           "s16le", "-"});
  ASSERT_TRUE(second && second->status == 0);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += samples_of(static_cast<std::int16_t>(-1000 - i), kPieceFrames);
  EXPECT_TRUE(second->out == expected) << second->out.size() << " bytes";
}

}  // namespace
}  // namespace tarnwick::capture
