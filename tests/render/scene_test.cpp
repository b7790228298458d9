/*
 * Checks Scene, which lays out each output frame from a Project and an EventLog. output_size picks
 * an even output for an aspect and a long side. frame() gives the content rectangle inside the
 * padding, the view into the recording, the corner radius, the shadow and the pointer's placement.
 * track() lists six floats per frame step and carries the skips and duration derived from cuts;
 * scene::track_json writes that list as text.
 */
#include "render/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

Project recording(std::uint32_t width, std::uint32_t height, double duration) {
  return Project::create(width, height, EventLog{}, duration);
}

// A single pointer sample at time 0, in the recording's 0..1 coordinates.
EventLog pointer_at(float x, float y) {
  EventLog log;
  log.cursor.push_back({0.0, x, y});
  return log;
}

// The long side is given and the other follows the aspect, rounded down to even. 1920 × 1964/3024
// ≈ 1246.98 gives 1246. An odd 1281 drops to 1280 × 720. A long side of 3 or 0 still yields the
// smallest 2×2.
TEST(OutputSize, FollowsTheAspectAndStaysEven) {
  struct Case {
    std::uint32_t width, height;
    Aspect aspect;
    std::uint32_t long_side;
    OutputSize expected;
  };
  const Case cases[] = {
      {3024, 1964, Aspect::Source, 1920, {1920, 1246}},
      {1080, 1920, Aspect::Source, 1920, {1080, 1920}},
      {3024, 1964, Aspect::Landscape16x9, 1920, {1920, 1080}},
      {3024, 1964, Aspect::Portrait9x16, 1920, {1080, 1920}},
      {3024, 1964, Aspect::Square, 1920, {1920, 1920}},
      {3024, 1964, Aspect::Source, 3, {2, 2}},
      {1920, 1080, Aspect::Source, 1281, {1280, 720}},
      {1000, 1000, Aspect::Source, 0, {2, 2}},
  };
  for (const auto& c : cases) {
    Project project = recording(c.width, c.height, 1.0);
    project.style.aspect = c.aspect;
    EXPECT_EQ(Scene(project, EventLog{}).output_size(c.long_side), c.expected)
        << c.width << "x" << c.height << " " << project::aspect_name(c.aspect) << " " << c.long_side;
  }
}

// At 800×450, the padding is 48 and 27 (6 percent of each side), leaving 704×396. The radius of
// 6.75, shadow dy of 5.4 and sigma of 9 are 1.5, 1.2 and 2 percent of the 450 height. The centred
// pointer lands at 48 + 352 = 400 and 27 + 198 = 225, with a height of 0.032 × 396 = 12.672.
TEST(SceneFrame, FramesTheCaptureWithPaddingShadowAndPointer) {
  Scene scene(recording(1920, 1080, 10.0), pointer_at(0.5F, 0.5F));
  Frame frame = scene.frame(800, 450, 1.0);
  EXPECT_EQ(frame.content, (Rect{48, 27, 704, 396}));
  EXPECT_EQ(frame.view, (Rect{0, 0, 1, 1}));
  EXPECT_FLOAT_EQ(frame.radius, 6.75F);
  ASSERT_TRUE(frame.shadow);
  EXPECT_FLOAT_EQ(frame.shadow->dy, 5.4F);
  EXPECT_FLOAT_EQ(frame.shadow->sigma, 9.0F);
  EXPECT_FLOAT_EQ(frame.shadow->alpha, 0.45F);
  ASSERT_TRUE(frame.cursor);
  EXPECT_FLOAT_EQ(frame.cursor->x, 400);
  EXPECT_FLOAT_EQ(frame.cursor->y, 225);
  EXPECT_NEAR(frame.cursor->height, 12.672, 1e-4);
  EXPECT_EQ(frame.width, 800U);
}

TEST(SceneFrame, APortraitOutputOfALandscapeRecordingIsLetterboxed) {
  Project project = recording(1920, 1080, 10.0);
  project.style.aspect = Aspect::Portrait9x16;
  Frame frame = Scene(project, EventLog{}).frame(1080, 1920, 0.0);
  // Padding 64.8 leaves a content width of 950.4, and the recording's 16:9 makes it 534.6 high.
  const float pad = 0.06F * 1080;
  EXPECT_FLOAT_EQ(frame.content.x, pad);
  EXPECT_FLOAT_EQ(frame.content.w, 1080 - 2 * pad);
  EXPECT_FLOAT_EQ(frame.content.h, frame.content.w * 1080 / 1920);
  EXPECT_FLOAT_EQ(frame.content.y + frame.content.h / 2, 960);  // centred in height
  EXPECT_FALSE(frame.cursor);  // no samples, no pointer
}

TEST(SceneFrame, ThePointerIsDrawnOnlyInsideTheZoomedViewAndGrowsWithIt) {
  Project project = recording(1920, 1080, 10.0);
  // A 2× zoom centred at 0.5 shows 0.25..0.75. Pointers at those edges are drawn, while 0.2 and
  // 0.85 fall outside; a drawn pointer is twice the unzoomed 12.672.
  project.zooms.push_back(Zoom{0.0, 10.0, 2.0F, 0.5F, 0.5F});  // view (0.25, 0.25, 0.5, 0.5) at 5 s
  const std::pair<float, bool> cases[] = {{0.75F, true}, {0.25F, true}, {0.85F, false}, {0.2F, false}};
  for (const auto& [x, drawn] : cases) {
    Frame frame = Scene(project, pointer_at(x, 0.5F)).frame(800, 450, 5.0);
    EXPECT_EQ(frame.view, (Rect{0.25F, 0.25F, 0.5F, 0.5F}));
    EXPECT_EQ(frame.cursor.has_value(), drawn) << "pointer at " << x;
    if (frame.cursor) {
      EXPECT_NEAR(frame.cursor->height, 2 * 12.672, 1e-3);
    }
  }
}

TEST(SceneFrame, ThePointerFollowsTheSmoothedPath) {
  Project project = recording(1920, 1080, 1.0);
  project.style.cursor_smoothing = 0.08;
  EventLog log;
  // The pointer jumps between x 0 and 1 every 0.05 s, and with 0.08 s smoothing its third smoothed
  // sample must sit at 2/3.
  log.cursor = {{0.0, 0.0F, 0.5F}, {0.05, 1.0F, 0.5F}, {0.1, 0.0F, 0.5F}, {0.15, 1.0F, 0.5F}, {0.2, 0.0F, 0.5F}};
  Scene scene(project, log);
  EXPECT_FLOAT_EQ(scene.cursor()[2].x, 2.0F / 3.0F);
  Frame frame = scene.frame(800, 450, 0.1);
  ASSERT_TRUE(frame.cursor);
  // The drawn pointer uses the smoothed x, mapped into the 704-wide content from its left edge at
  // 48.
  EXPECT_NEAR(frame.cursor->x, 48 + 704 * 2.0 / 3.0, 1e-3);
}

TEST(SceneTrack, HasAFrameForEveryStepOfTheRecordingIncludingItsEnd) {
  // One frame per 1/30 s plus one for the end: 10 s gives 301, and 0.01 s gives 2. A zero or
  // negative duration still gives a single frame.
  const std::pair<double, std::size_t> cases[] = {{10.0, 301}, {0.0, 1}, {0.01, 2}, {-1.0, 1}};
  for (const auto& [duration, frames] : cases) {
    Track track = Scene(recording(1920, 1080, duration), EventLog{}).track(800, 450, 30);
    EXPECT_EQ(track.frame_count(), frames) << duration;
    // Each frame holds six floats in frames.
    EXPECT_EQ(track.frames.size(), frames * 6) << duration;
  }
}

// Cuts change the skips and duration only once blanks is set; before that, the cut is ignored.
TEST(SceneTrack, SkipsAndDurationFollowThePauseCutting) {
  Project project = recording(1920, 1080, 10.0);
  project.cuts = {{6.25, 8.75, false}};
  Track off = Scene(project, EventLog{}).track(800, 450, 30);
  EXPECT_TRUE(off.skips.empty());
  EXPECT_EQ(off.duration, 10.0);

  project.blanks = BlankParams{};
  project.cuts = {{0.0, 10.0, false}};
  Track all_cut = Scene(project, EventLog{}).track(800, 450, 30);
  EXPECT_EQ(all_cut.skips, (std::vector<Span>{{0.0, 10.0}}));
  EXPECT_EQ(all_cut.duration, 0.0);
  EXPECT_THAT(scene::track_json(all_cut), HasSubstr(R"("skips":[[0.0,10.0]],"duration":0.0,)"));
}

TEST(SceneTrack, ThePreviewTrackIsWrittenByteForByte) {
  Project project = recording(1920, 1080, 10.0);
  project.blanks = BlankParams{};
  project.cuts = {{6.25, 8.75, false}};
  Track track = Scene(project, pointer_at(0.5F, 0.5F)).track(800, 450, 30);
  // Skips leave the frame count alone; the duration drops by the 2.5 s cut to 7.5.
  EXPECT_EQ(track.frame_count(), 301U);
  const std::string text = scene::track_json(track);
  EXPECT_THAT(text, StartsWith(R"({"fps":30.0,"width":800,"height":450,"content":{"x":48.0,"y":27.0,"w":704.0,)"
                               R"("h":396.0},"radius":6.75,"shadow":{"dy":5.4,"sigma":9.0,"alpha":0.45},)"
                               R"("skips":[[6.25,8.75]],"duration":7.5,"frames":[0.0,0.0,1.0,400.0,225.0,12.671999,)"));
  EXPECT_EQ(text.back(), '}');
}

TEST(SceneTrack, WithoutAShadowItIsNull) {
  Project project = recording(1920, 1080, 1.0);
  project.style.shadow = false;
  // With no pointer, a frame's last three numbers are 0.
  EXPECT_THAT(scene::track_json(Scene(project, EventLog{}).track(800, 450, 30)),
              HasSubstr(R"("radius":6.75,"shadow":null,"skips":[],"duration":1.0,"frames":[0.0,0.0,1.0,0.0,0.0,0.0,)"));
}

TEST(SceneTrack, FramesMatchTheSceneFrameByFrame) {
  Project project = recording(1920, 1080, 4.0);
  project.zooms.push_back(Zoom{1.0, 3.0, 2.5F, 0.8F, 0.3F});
  EventLog log;
  // 241 samples at 1/60 s, drifting right by 0.001 each, cover the 4 s so the zoom and pointer
  // both change over the track.
  for (int i = 0; i <= 240; ++i) log.cursor.push_back({i / 60.0, 0.3F + 0.001F * static_cast<float>(i), 0.4F});
  Scene scene(project, log);
  Track track = scene.track(1280, 720, 30);
  for (std::size_t j = 0; j < track.frame_count(); ++j) {
    Frame frame = scene.frame(1280, 720, static_cast<double>(j) / 30);
    // Numbers 0 and 2 are the view's x and width, 3 and 4 the pointer's position, and 5 its height
    // or 0 without a pointer.
    const float* numbers = &track.frames[j * 6];
    EXPECT_EQ(numbers[0], frame.view.x);
    EXPECT_EQ(numbers[2], frame.view.w);
    EXPECT_EQ(numbers[5], frame.cursor ? frame.cursor->height : 0.0F) << j;
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A log out of time order is looked up the slow way, and the track still matches the frames.
TEST(SceneTrack, AgreesWithTheFramesForALogOutOfTimeOrder) {
  Project project = Project::create(1920, 1080, EventLog{}, 2.0);
  // With no smoothing, the positions come straight from the samples as given.
  project.style.cursor_smoothing = 0;
  EventLog log;
  // The sample at 1.5 s comes before those at 0.5 s and 1.0 s.
  log.cursor = {{0.0, 0.2F, 0.2F}, {1.5, 0.8F, 0.8F}, {0.5, 0.4F, 0.6F}, {1.0, 0.6F, 0.3F}, {2.0, 0.1F, 0.9F}};
  Scene scene(project, log);
  Track track = scene.track(640, 360, 30);
  for (std::size_t j = 0; j < track.frame_count(); ++j) {
    Frame frame = scene.frame(640, 360, static_cast<double>(j) / 30);
    // The samples span 0..2 s, so every frame has a pointer to compare.
    ASSERT_TRUE(frame.cursor);
    EXPECT_EQ(track.frames[j * 6 + 3], frame.cursor->x) << j;
    EXPECT_EQ(track.frames[j * 6 + 4], frame.cursor->y) << j;
  }
}

}  // namespace
}  // namespace tarnwick
