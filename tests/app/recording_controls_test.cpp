// The recording cycle of the main view, with the real recorder on a private X server: the record
// button and the global hot key start and stop it, and the finished take is listed, selected,
// opened and compacted in the background.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/hot_key.h"
#include "app/views.h"
#include "base/child.h"
#include "capture/portal.h"
#include "support/env.h"
#include "support/fake_page.h"
#include "support/files.h"
#include "support/media.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace tarnwick::views {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeHost;
using testing::ScopedEnv;
using testing::TempDir;

TEST(RecordHint, NamesWhatStartsAndStopsARecordingOnThisDesktop) {
  struct Case {
    RecordWays ways;
    const char* hint;
  };
  const Case cases[] = {
      {{.window = true, .hot_key = true, .tray = true},
       "Super+Shift+2 or Tarnwick's icon in the system tray starts and stops a recording from any app. This window "
       "hides while recording."},
      {{.window = true, .hot_key = true, .mark_key = true, .tray = true},
       "Super+Shift+2 or Tarnwick's icon in the system tray starts and stops a recording from any app. This window "
       "hides while recording. While recording, Super+Shift+Z zooms in where the pointer is."},
      {{.window = true, .tray = true},
       "Tarnwick's icon in the system tray starts and stops a recording from any app. This window hides while "
       "recording."},
      // Without a tray, nothing would bring a hidden window back.
      {{.window = true, .hot_key = true, .minimizes = true},
       "Super+Shift+2 starts and stops a recording from any app. This window is minimized while recording; bring it "
       "back to stop."},
      {{.window = true, .minimizes = true}, "This window is minimized while recording; bring it back to stop."},
      // Nor does a desktop that has no minimizing: the hot key brings the window back.
      {{.window = true, .hot_key = true},
       "Super+Shift+2 starts and stops a recording from any app. This window hides while recording."},
      {{.window = false, .hot_key = true}, "Records the display under the pointer."},
      // Through the desktop's portal the desktop picks the screen.
      {{.window = true, .tray = true, .portal = true},
       "Tarnwick's icon in the system tray starts and stops a recording from any app. This window hides while "
       "recording. The desktop asks which screen to share the first time."},
      {{.window = false, .portal = true},
       "Records the screen that the desktop shares. The desktop asks which screen to share the first time."},
  };
  // Each hint must match exactly, so the order of the sentences and the punctuation are part of
  // what is tested.
  for (const auto& c : cases) EXPECT_EQ(record_hint(c.ways), c.hint);
}

TEST(RecordingTitle, TheTaskbarShowsTheRecordingsTime) {
  const auto now = std::chrono::steady_clock::now();
  // 7400 ms reads 0:07, so the seconds are cut off and not rounded.
  EXPECT_EQ(recording_title(Recording{now - std::chrono::milliseconds(7400)}, now), "\u25CF 0:07 Recording \u2014 Tarnwick");
  EXPECT_EQ(recording_title(Starting{}, now), "\u25CF Starting \u2014 Tarnwick");
  EXPECT_EQ(recording_title(Saving{}, now), "Saving \u2014 Tarnwick");
  EXPECT_EQ(recording_title(Idle{}, now), "Tarnwick");
}

TEST(TakeMeta, SmallTakesKeepADecimalSoThatNoneReadsZero) {
  takes::Entry entry;
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {420'000, "0.4 MB"}, {9'960'000, "10.0 MB"}, {12'600'000, "12 MB"}, {0, "0.0 MB"}};
  for (const auto& [bytes, shown] : sizes) {
    entry.size = bytes;
    EXPECT_EQ(meta_text(entry, false), shown) << bytes;
  }
  // A five-second 640×360 project puts its duration and size ahead of the byte count; passing true
  // swaps the byte count for the compacting note.
  entry.project = Project::create(640, 360, EventLog{}, 5.0);
  entry.size = 3'500'000;
  EXPECT_EQ(meta_text(entry, false), "0:05 \u00B7 640\u00D7360 \u00B7 3.5 MB");
  EXPECT_EQ(meta_text(entry, true), "0:05 \u00B7 640\u00D7360 \u00B7 compacting\u2026");
}

TEST(TrayLook, FollowsTheStatus) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    Status status;
    const char* label;
    const char* item;
    bool enabled;
    bool can_mark = false;
  };
  // 7900 ms reads 0:07 and 760 s reads 12:40. A start one second in the future clamps to 0:00. The
  // item is disabled only while saving, and can_mark holds only while recording.
  const Case cases[] = {
      {Idle{}, "", "Start Recording", true},
      {Starting{}, "\u2026", "Stop Recording", true},
      {Recording{now - std::chrono::milliseconds(7900)}, "\u25CF 0:07", "Stop Recording", true, true},
      {Recording{now - std::chrono::seconds(12 * 60 + 40)}, "\u25CF 12:40", "Stop Recording", true, true},
      {Recording{now + std::chrono::seconds(1)}, "\u25CF 0:00", "Stop Recording", true, true},
      {Saving{}, "saving", "Saving\u2026", false},
  };
  for (const auto& c : cases) {
    const platform::TrayLook look = tray_look(c.status, now);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.item_text, c.item);
    EXPECT_EQ(look.item_enabled, c.enabled);
    EXPECT_EQ(look.can_mark, c.can_mark);
  }
}

// The main view in the page model, on a library of its own, recording a private X server.
struct RecordingPage {
  // The members are built in declaration order and destroyed in reverse, so the server and the
  // environment are in place before the loop, the host and the App exist, and they outlast them on
  // the way down.
  TempDir dir;
  testing::Xvfb xvfb;
  ScopedEnv display{"DISPLAY", xvfb.display};
  // nullopt unsets the variable, so the capture records the X server instead of a Wayland session.
  ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};
  // New takes land under dir/library, where take_folders looks for them.
  ScopedEnv library{"TARNWICK_LIBRARY", (dir / "library").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  testing::SoundServer sound;  // the microphone
  ui::EventLoop loop;
  FakeHost host{loop};
  App* app = nullptr;

  // A small screen unless a test needs the size users record at.
  explicit RecordingPage(bool hot_key = false, bool mounted = true, const std::string& screen = "640x360x24")
      : xvfb(testing::start_xvfb(screen)) {
    // Passing mounted as false lets a test set things up before the App exists and then call open
    // itself.
    if (mounted) open(hot_key);
  }
  void open(bool hot_key) {
    // The host owns the App that the factory returns; app is only a pointer to it, for reading its
    // status.
    host.mount([this, hot_key] {
      auto made = std::make_unique<App>();
      made->grab_hot_key = hot_key;
      app = made.get();
      return made;
    });
  }

  testing::FakePage& page() { return host.page; }
  // The button's class changes to "record on" while a recording runs, so both classes are tried. A
  // negative result means neither was found.
  int record_button() const { return host.page.find("button", "record") >= 0 ? host.page.find("button", "record")
                                                                              : host.page.find("button", "record on"); }
  std::string button_text() const { return host.page.text_of(record_button()); }
  bool button_disabled() const {
    // A button counts as disabled only when the property is present and holds the string "true".
    const auto& properties = host.page.nodes.at(record_button()).properties;
    return properties.count("disabled") && properties.at("disabled") == "true";
  }
  void press() {
    host.receive(testing::FakePage::event(record_button(), "click"));
    // Running the pending work lets the click handler finish before the test reads the status.
    loop.run_pending();
  }
  template <class S>
  bool is() const { return std::holds_alternative<S>(app->status()); }
  // Works the loop until `done`, noting every status seen on the way.
  bool until(const std::function<bool()>& done, std::vector<std::size_t>* seen = nullptr,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The deadline defaults to 60 seconds; false means `done` never came true in time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop.run_pending();
      // An index is added only when it differs from the last one, so seen is the sequence of
      // distinct statuses.
      if (seen && (seen->empty() || seen->back() != app->status().index())) seen->push_back(app->status().index());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more pass after `done` turns true handles work queued with the change before the caller
    // reads the page.
    loop.run_pending();
    return true;
  }
  // The takes' items: their meta lines and whether each has its trash button and is selected.
  struct Item {
    std::string meta;
    bool trash = false;
    bool selected = false;
  };
  std::vector<Item> items() const {
    std::vector<Item> found;
    const int list = host.page.find("ul", "takes");
    for (int id : host.page.nodes.at(list).children) {
      const auto& node = host.page.nodes.at(id);
      Item item;
      item.meta = host.page.text_of(host.page.find("span", "meta", id));
      item.trash = host.page.find("button", "item-trash", id) >= 0;
      // An item is selected only when its class attribute is exactly "on".
      item.selected = node.attributes.count("class") && node.attributes.at("class") == "on";
      found.push_back(item);
    }
    return found;
  }
  std::vector<fs::path> take_folders() const {
    std::vector<fs::path> folders;
    std::error_code error;
    // The error_code overload yields an empty list when the library is missing, instead of
    // throwing. Only folders that hold screen.mov count.
    for (const auto& entry : fs::directory_iterator(dir / "library", error))
      if (fs::exists(entry.path() / "screen.mov")) folders.push_back(entry.path());
    // Sorting gives a stable order between calls.
    std::sort(folders.begin(), folders.end());
    return folders;
  }
  // The sidebar's hint lines: how to record, then the compaction note when there is one.
  std::vector<std::string> hints() const {
    std::vector<std::string> texts;
    for (int id : host.page.nodes.at(host.page.find("nav", "sidebar")).children)
      if (host.page.nodes.at(id).attributes.count("class") && host.page.nodes.at(id).attributes.at("class") == "hint")
        texts.push_back(host.page.text_of(id));
    return texts;
  }
  std::string error_line() const {
    const int error = host.page.find("p", "error", host.page.find("nav", "sidebar"));
    // An empty string when the sidebar has no error paragraph.
    return error >= 0 ? host.page.text_of(error) : std::string();
  }
};

TEST(RecordingControls, TheButtonRecordsAndTheTakeIsListedSelectedOpenedAndCompacted) {
  RecordingPage f;
  EXPECT_EQ(f.button_text(), "Record");
  EXPECT_THAT(f.hints(), ElementsAre("Records the display under the pointer."));

  f.press();
  EXPECT_TRUE(f.is<Starting>());
  EXPECT_EQ(f.button_text(), "Starting\u2026");
  EXPECT_GE(f.page().find("button", "record on"), 0);
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  EXPECT_EQ(f.button_text(), "Stop");
  // A second and a half of recording gives the movie some length.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  f.press();
  EXPECT_TRUE(f.is<Saving>());
  EXPECT_EQ(f.button_text(), "Saving\u2026");
  EXPECT_TRUE(f.button_disabled());
  f.press();  // ignored while saving
  EXPECT_TRUE(f.is<Saving>());

  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();
  EXPECT_EQ(f.error_line(), "");
  ASSERT_EQ(f.take_folders().size(), 1U);
  auto items = f.items();
  ASSERT_EQ(items.size(), 1U);
  EXPECT_TRUE(items[0].selected);
  // Right after saving, the take is still being compacted, so its meta shows the note and it has
  // no trash button yet.
  EXPECT_THAT(items[0].meta, HasSubstr("compacting\u2026"));
  EXPECT_FALSE(items[0].trash);
  EXPECT_GE(f.page().find("div", "editor"), 0) << "the editor shows the new take";
  EXPECT_TRUE(fs::exists(f.take_folders()[0] / "project.json"));

  // The trash button appears once compaction ends, and that is what this waits for.
  ASSERT_TRUE(f.until([&] { return f.items().at(0).trash; }));
  items = f.items();
  EXPECT_THAT(items[0].meta, HasSubstr(" MB"));
  EXPECT_TRUE(items[0].selected);
  EXPECT_GE(f.page().find("div", "editor"), 0);
  EXPECT_THAT(f.hints(), ElementsAre("Records the display under the pointer.")) << "no compaction note";
}

TEST(RecordingControls, AStopRightAfterTheStartSavesAndALateStartChangesNothing) {
  RecordingPage f;
  f.press();
  f.press();  // before the capture has confirmed the start
  EXPECT_TRUE(f.is<Saving>());
  std::vector<std::size_t> seen;
  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); }, &seen)) << f.error_line();
  // Exactly Saving and then Idle: the start that the capture confirms late must not bring back
  // Recording.
  EXPECT_THAT(seen, ElementsAre(Status(Saving{}).index(), Status(Idle{}).index())) << "never Recording after the stop";
  EXPECT_EQ(f.take_folders().size(), 1U) << f.error_line();
}

TEST(RecordingControls, QuickTakesOneAfterAnotherEachGetAFolderAndAMovie) {
  RecordingPage f;
  for (int i = 0; i < 3; ++i) {
    f.press();
    // Stopping at once, before the capture confirms, checks that each of three quick takes still
    // gets its own folder and a non-empty movie.
    f.press();
    ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();
  }
  const auto folders = f.take_folders();
  ASSERT_EQ(folders.size(), 3U);
  for (const auto& folder : folders) EXPECT_GT(fs::file_size(folder / "screen.mov"), 0U) << folder;
}

TEST(RecordingControls, TheHotKeyTogglesAndIsIgnoredWhileSaving) {
  RecordingPage f(true);
  auto key = [&] {
    // xdotool sends the key to the private X server, where the App grabbed it because grab_hot_key
    // is true.
    auto pressed = run_and_collect("xdotool", {"key", "super+shift+2"});
    ASSERT_TRUE(pressed && pressed->status == 0);
  };
  key();
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  key();
  ASSERT_TRUE(f.until([&] { return !f.is<Recording>(); }));
  // Saving can finish before this check, so Idle is accepted too.
  EXPECT_TRUE(f.is<Saving>() || f.is<Idle>());
  // The ignored press can be tested only if saving is still under way.
  if (f.is<Saving>()) {
    key();  // nothing happens while saving
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.loop.run_pending();
    EXPECT_FALSE(f.is<Starting>());
  }
  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();
  EXPECT_EQ(f.take_folders().size(), 1U);
}

// Super+Shift+Z while recording asks for a zoom where the pointer is, without a click; before the
// recording it does nothing.
TEST(RecordingControls, TheMarkKeyMakesAZoomWhereThePointerIs) {
  RecordingPage f(true, true, "1920x1080x24");
  auto xdotool = [](std::vector<std::string> arguments) {
    auto ran = run_and_collect("xdotool", arguments);
    ASSERT_TRUE(ran && ran->status == 0);
  };
  // On a 1920×1080 screen, (1440, 270) is 0.75 of the width and 0.25 of the height, the zoom
  // centre checked at the end.
  xdotool({"mousemove", "1440", "270"});
  xdotool({"key", "super+shift+z"});  // not recording yet
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.loop.run_pending();
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The mark comes about 1.2 s into the recording, hence the 0.8 to 2.5 s window below.
  xdotool({"key", "super+shift+z"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.loop.run_pending();  // the key's press reaches the view
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();

  const auto folders = f.take_folders();
  ASSERT_EQ(folders.size(), 1U);
  const EventLog log = events::read_or_empty(folders[0] / takes::kEvents);
  ASSERT_EQ(log.marks.size(), 1U);
  EXPECT_TRUE(log.clicks.empty());
  EXPECT_GT(log.marks[0].t, 0.8);
  EXPECT_LT(log.marks[0].t, 2.5);
  auto project = Project::load(folders[0] / takes::kProject);
  ASSERT_TRUE(project) << project.error().text();
  ASSERT_EQ(project->zooms.size(), 1U);
  const Zoom& zoom = project->zooms[0];
  EXPECT_NEAR(zoom.x, 0.75, 0.01);
  EXPECT_NEAR(zoom.y, 0.25, 0.01);
  EXPECT_FALSE(zoom.by_hand);
  // The zoom starts 0.8 s before the mark.
  EXPECT_NEAR(zoom.start, log.marks[0].t - 0.8, 1e-6);
}

TEST(RecordingControls, AHotKeyHeldByAnotherProgramIsLeftToIt) {
  // Not mounted, so the other grab below is made before the App tries for the key.
  RecordingPage f(true, false);
  int theirs = 0;
  auto other = platform::HotKey::grab(platform::kRecordKey, [&theirs] { ++theirs; });  // another client, first
  ASSERT_NE(other, nullptr);
  f.open(true);
  auto pressed = run_and_collect("xdotool", {"key", "super+shift+2"});
  ASSERT_TRUE(pressed && pressed->status == 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.loop.run_pending();
  // The press goes to the first grabber: the App stays Idle and the other callback runs once.
  EXPECT_TRUE(f.is<Idle>());
  EXPECT_EQ(theirs, 1);

  // Once it is let go, the key can be had again.
  other.reset();
  // Resetting the other HotKey releases the grab, so a new grab succeeds.
  EXPECT_NE(platform::HotKey::grab(platform::kRecordKey, [] {}), nullptr);
}

TEST(RecordingControls, ClosingDuringARecordingSavesTheTakeThenQuits) {
  RecordingPage f;
  bool quit = false;
  f.host.on_quit([&quit] { quit = true; });
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  f.host.request_close();
  // Closing while recording starts the save at once, and quit is held back until the save
  // finishes.
  EXPECT_TRUE(f.is<Saving>());
  EXPECT_FALSE(quit) << "quit before the take was saved";
  ASSERT_TRUE(f.until([&] { return quit; }));
  const auto folders = f.take_folders();
  ASSERT_EQ(folders.size(), 1U);
  EXPECT_TRUE(fs::exists(folders[0] / "project.json"));
  EXPECT_TRUE(fs::exists(folders[0] / "events.json"));

  // With nothing recording, closing quits at once.
  RecordingPage idle;
  bool idle_quit = false;
  idle.host.on_quit([&idle_quit] { idle_quit = true; });
  idle.host.request_close();
  EXPECT_TRUE(idle_quit);
}

TEST(RecordingControls, FailuresShowInTheErrorLineAndLeaveTheCycleIdle) {
  {
    RecordingPage f;
    // A plain file where the library folder should be makes the folder creation fail at once, so
    // the status is already Idle when the press returns.
    testing::write_text(f.dir / "library", "a file where the library should be");
    f.press();
    EXPECT_TRUE(f.is<Idle>());
    EXPECT_THAT(f.error_line(), StartsWith("Can't create the take's folder: "));
  }
  {
    RecordingPage f;
    // The press starts the capture with DISPLAY naming a server that does not exist, so the
    // failure arrives later and the cycle returns to Idle.
    ScopedEnv gone("DISPLAY", ":4711");  // an X server that isn't there
    f.press();
    ASSERT_TRUE(f.until([&] { return f.is<Idle>(); }));
    EXPECT_THAT(f.error_line(), StartsWith("Can't record the screen: "));
    EXPECT_EQ(f.button_text(), "Record");
    f.press();  // a later start works again and clears the error
    EXPECT_EQ(f.error_line(), "");
    ASSERT_TRUE(f.until([&] { return f.is<Idle>(); }));
  }
}

TEST(RecordingControls, AMicrophoneThatCantBeOpenedOffersToRecordWithoutSound) {
  RecordingPage f;
  auto offer = [&] { return f.host.page.find("button", "record-silent"); };
  {
    // The socket path is never created, so the microphone fails; the scope ends once the cycle is
    // back to Idle.
    ScopedEnv nowhere("PULSE_SERVER", "unix:" + (f.dir / "no-sound-server").string());
    f.press();
    ASSERT_TRUE(f.until([&] { return f.is<Idle>(); }));
  }
  EXPECT_THAT(f.error_line(), StartsWith("Microphone: can't open the sound server's default input"));
  // The failed start leaves no take folder behind.
  EXPECT_TRUE(f.take_folders().empty());
  ASSERT_GE(offer(), 0);
  EXPECT_EQ(f.host.page.text_of(offer()), "Record without sound");

  f.host.receive(testing::FakePage::event(offer(), "click"));
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  // The offer is removed once the recording has started.
  EXPECT_LT(offer(), 0);
  EXPECT_EQ(f.error_line(), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();
  ASSERT_EQ(f.take_folders().size(), 1u);
  // The take recorded through the offer has no audio stream.
  EXPECT_FALSE(testing::probe(f.take_folders()[0] / "screen.mov").has_audio);
}

// The sound choices beside Record: the microphone switched off records a movie without sound, and
// the choice is still there when the program starts again.
TEST(RecordingControls, TheSoundChoicesAreUsedAndKept) {
  RecordingPage f;
  auto box = [&](const char* label) {
    const int choices = f.host.page.find("div", "sound-choices");
    for (int id : f.host.page.nodes.at(choices).children)
      if (f.host.page.text_of(id) == label) return f.host.page.find("input", "", id);
    return -1;
  };
  auto checked = [&](const char* label) { return f.host.page.nodes.at(box(label)).properties.at("checked") == "true"; };
  ASSERT_GE(box("Microphone"), 0);
  EXPECT_TRUE(checked("Microphone"));
  EXPECT_FALSE(checked("System sound"));

  // The change event carries the new checked state as JSON.
  f.host.receive(testing::FakePage::event(box("Microphone"), "change", R"({"checked":false})"));
  f.loop.run_pending();
  EXPECT_FALSE(checked("Microphone"));
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();
  ASSERT_EQ(f.take_folders().size(), 1u);
  EXPECT_FALSE(testing::probe(f.take_folders()[0] / "screen.mov").has_audio);

  // The next start remembers.
  f.host.mount([] { return std::make_unique<App>(); });
  f.loop.run_pending();
  EXPECT_FALSE(checked("Microphone"));
  EXPECT_FALSE(checked("System sound"));
}

// Takes made outside the window appear in its list; a take whose movie goes is listed as missing,
// and comes back whole when the movie is put back.
TEST(RecordingControls, TheListFollowsTheLibraryFolder) {
  RecordingPage f;
  ASSERT_TRUE(f.items().empty());
  // The take is made by another process, so only the view noticing the library folder can list it;
  // the 20-second limit bounds that wait.
  auto made = run_and_collect(TARNWICK_BINARY, {"demo", "--seconds", "1"});
  ASSERT_TRUE(made && made->status == 0);
  ASSERT_TRUE(f.until([&] { return f.items().size() == 1; }, nullptr, std::chrono::seconds(20))) << "the take never showed";
  EXPECT_TRUE(f.items()[0].selected);

  // Read before the rename, because take_folders lists only folders that still hold screen.mov.
  const fs::path take = f.take_folders().at(0);
  fs::rename(take / takes::kMovie, f.dir / "moved.mov");
  ASSERT_TRUE(f.until([&] { return f.items().size() == 1 && f.items()[0].meta.find("The recording is missing") != std::string::npos; },
                      nullptr, std::chrono::seconds(20)))
      << (f.items().empty() ? std::string("no items") : f.items()[0].meta);
  // The selected missing take explains itself in this paragraph.
  const int why = f.host.page.find("p", "error pad");
  ASSERT_GE(why, 0);
  EXPECT_EQ(f.host.page.text_of(why),
            "The recording is missing: put screen.mov back into " + take.string() + ", or move the take to the Trash.");

  fs::rename(f.dir / "moved.mov", take / takes::kMovie);
  ASSERT_TRUE(f.until([&] { return f.items().size() == 1 && f.items()[0].meta.find(" MB") != std::string::npos; }, nullptr,
                      std::chrono::seconds(20)));
  // Removing the whole folder takes the item off the list.
  fs::remove_all(take);
  EXPECT_TRUE(f.until([&] { return f.items().empty(); }, nullptr, std::chrono::seconds(20)));
}

// A session bus of its own with nothing on it, and the desktop's portal for global shortcuts.
struct ShortcutsPortal {
  TempDir dir;
  std::optional<Child> bus;
  std::optional<Child> portal;
  std::optional<ScopedEnv> address;

  ShortcutsPortal() {
    // The bus listens in the temporary folder, and the policy lets any connection own any name,
    // send anywhere and eavesdrop.
    testing::write_text(dir / "bus.conf", "<busconfig><type>session</type><listen>unix:dir=" + dir.path().string() +
                                               "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                                               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                               "</policy></busconfig>");
    auto daemon = Child::start("dbus-daemon", {"--config-file=" + (dir / "bus.conf").string(), "--nofork",
                                               "--print-address=1"}, {Stdio::Null, Stdio::Pipe, Stdio::Null});
    if (!daemon) throw std::runtime_error(daemon.error().text());
    bus.emplace(std::move(*daemon));
    // The daemon's first line is the bus address, set before the portal script starts.
    address.emplace("DBUS_SESSION_BUS_ADDRESS", testing::read_line(*bus));
    auto started = Child::start("/usr/bin/python3", {TARNWICK_SOURCE_DIR "/tests/support/fake_shortcuts_portal.py"},
                                {Stdio::Pipe, Stdio::Pipe, Stdio::Null});
    if (!started) throw std::runtime_error(started.error().text());
    portal.emplace(std::move(*started));
    // The script prints "ready" once it is listening; pressing earlier could be lost.
    if (testing::read_line(*portal) != "ready") throw std::runtime_error("the portal did not start");
  }

  void press(const std::string& id) {
    // Each press is one "press <id>" line written to the script's stdin.
    const std::string line = "press " + id + "\n";
    (void)portal->write(std::as_bytes(std::span(line.data(), line.size())));
  }
};

TEST(RecordingControls, OnWaylandTheHotKeyIsTheDesktopsGlobalShortcut) {
  // Not mounted, so the portal is running before the App asks it for shortcuts.
  RecordingPage f(false, false);
  ShortcutsPortal desktop;
  // The capture choice and a Wayland display name send the App through the portal instead of an X
  // grab.
  ScopedEnv wayland("TARNWICK_CAPTURE", "wayland");
  ScopedEnv wayland_display("WAYLAND_DISPLAY", "wayland-77");
  f.open(true);
  // Both keys in one request, so that a desktop that asks the user asks once.
  EXPECT_EQ(testing::read_line(*desktop.portal), "bound record LOGO+SHIFT+2");
  EXPECT_EQ(testing::read_line(*desktop.portal), "bound mark-zoom LOGO+SHIFT+z");

  // A press that the desktop hands over starts a recording, which this desktop can't share.
  desktop.press("mark-zoom");  // not recording: nothing happens
  desktop.press("record");
  ASSERT_TRUE(f.until([&] { return !f.error_line().empty(); })) << "the press did not reach the program";
  // The private bus offers no screen-cast portal, so the recording the press starts fails with
  // this message.
  EXPECT_EQ(f.error_line(), std::string("Can't record the screen: ") + capture::kNoScreenCastPortal);
  EXPECT_TRUE(f.is<Idle>());
  EXPECT_TRUE(f.take_folders().empty());
}

TEST(RecordingControls, AFailedCompactionShowsWhyAndLeavesTheMovieAsRecorded) {
  // An ffmpeg that records but can't compact.
  TempDir tools;
  // Any call with an argument equal to copy prints a message and fails; every other call runs
  // /usr/bin/ffmpeg with the same arguments.
  testing::write_text(tools / "ffmpeg",
                      "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = copy ] && { echo 'no room for the copy' >&2; exit 1; }; done\n"
                      "exec /usr/bin/ffmpeg \"$@\"\n");
  // Owner permissions include execute, so the script can be run from PATH.
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ScopedEnv search("PATH", tools.path().string() + ":" + (path ? path : ""));
  ScopedEnv config("XDG_CONFIG_HOME", (tools / "config").string());

  RecordingPage f;
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Recording>(); })) << f.error_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  f.press();
  ASSERT_TRUE(f.until([&] { return f.is<Idle>(); })) << f.error_line();
  const fs::path take = f.take_folders().at(0);
  // The size right after recording, to compare with the size after compaction has failed.
  const auto recorded = fs::file_size(take / "screen.mov");
  ASSERT_TRUE(f.until([&] { return f.items().at(0).trash; }));
  // The failure shows as a second hint line carrying the script's stderr text.
  EXPECT_THAT(f.hints(), ElementsAre("Records the display under the pointer.", "Compacting failed: no room for the copy"));
  EXPECT_EQ(fs::file_size(take / "screen.mov"), recorded);
  // Nothing left over from the copy; the editor, open on the take, may have measured its sound.
  auto names = testing::file_names(take);
  // loudness.json may or may not exist, so it is dropped before the names are compared.
  std::erase(names, "loudness.json");
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("screen.mov", "events.json", "project.json"));
}

}  // namespace
}  // namespace tarnwick::views
