/*
 * Tests the editor from the editing document up to the mounted page: undo history and saving,
 * reading preview messages, the key map, text helpers, the timeline, the movie source, the slider,
 * and the style and zoom panels. Doc cases run on a DocHolder component in a fresh temporary
 * folder and check that live edits are grouped until they settle and that saves happen only when
 * an edit ends. Page tests write a take with Take, mount it with EditorPage or PanelPage, act
 * through clicks, keys and channel messages, and then read project.json back to see what was
 * saved.
 */
#include "app/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/assets.h"
#include "app/panels.h"
#include "base/json_write.h"
#include "support/fake_page.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "editor_page.h"

namespace tarnwick::editor {
namespace {

namespace fs = std::filesystem;
using namespace editor_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeHost;
using testing::TempDir;

// ---- the editing document

class DocHolder final : public ui::Component {
 public:
  // Empty until the fixture emplaces a Doc, which is built on the holder itself, so the component
  // has to exist first.
  std::optional<Doc> doc;
  // Renders a placeholder; only the Doc it holds is under test.
  ui::Element render() override { return ui::el("p"); }
};

struct DocFixture {
  TempDir dir;
  ui::EventLoop loop;
  FakeHost host{loop};
  // Members are set up in declared order, so host exists when the holder is mounted, and the
  // holder exists before the constructor body builds the Doc on it.
  DocHolder* holder = testing::mount<DocHolder>(host);

  DocFixture() {
    // The cases below expect the default project's padding, 0.06, as the starting value. Nothing
    // is on disk yet, and the marker then lets written() see the first save.
    holder->doc.emplace(*holder, sample_project(), dir.path());
    mark_untouched();
  }
  Doc& doc() { return *holder->doc; }
  fs::path file() const { return dir / "project.json"; }
  void mark_untouched() const { testing::write_text(file(), kUntouched); }
  bool written() const { return testing::read_text(file()) != kUntouched; }
  // Reloads project.json and reads its padding; meaningful only after a save.
  float saved_padding() const { return Project::load(file()).value().style.padding; }
};

// Builds an edit that sets style.padding, for passing to live() and change().
auto set_padding(float value) {
  return [value](Project& project) { project.style.padding = value; };
}

// Each case runs on a new fixture and checks the padding in memory, both history depths, that no
// edit is left open, whether the file was rewritten and, if so, what it holds.
TEST(Doc, EditsBecomeUndoStepsAndSavesOnlyWhenTheyEnd) {
  struct Case {
    const char* name;
    std::function<void(DocFixture&)> act;
    float padding;
    std::size_t undo_steps;
    std::size_t redo_steps;
    bool written;
  };
  const Case cases[] = {
      {"a drag records one step and saves once it ends",
       [](DocFixture& f) {
         // Each live() applies its value at once but keeps the drag as one edit under way, which
         // only settle() ends.
         f.doc().live(set_padding(0.08F));
         f.doc().live(set_padding(0.1F));
         EXPECT_FALSE(f.written()) << "saved during the drag";
         EXPECT_TRUE(f.doc().editing());
         f.doc().settle();
       },
       0.1F, 1, 0, true},
      {"a drag away and back records nothing and writes nothing",
       [](DocFixture& f) {
         // The drag ends on 0.06, the value it started from, so settle() has nothing to record or
         // save.
         f.doc().live(set_padding(0.1F));
         f.doc().live(set_padding(0.06F));
         f.doc().settle();
       },
       0.06F, 0, 0, false},
      {"undo during a drag first records the drag, then undoes it",
       [](DocFixture& f) {
         f.doc().live(set_padding(0.1F));
         // Undo first closes the open drag into a step and saves it, then undoes that step: one
         // redo step remains and the file holds 0.06 again.
         f.doc().undo();
       },
       0.06F, 0, 1, true},
      {"undo and redo with an empty history change and write nothing",
       [](DocFixture& f) {
         // With an empty history both calls are no-ops.
         f.doc().undo();
         f.doc().redo();
       },
       0.06F, 0, 0, false},
      {"redo brings back what undo took",
       [](DocFixture& f) {
         f.doc().change(set_padding(0.1F));
         f.doc().undo();
         // Marking after the undo makes the expected write come from the redo alone.
         f.mark_untouched();
         f.doc().redo();
       },
       0.1F, 1, 0, true},
      {"a one-shot edit that changes nothing is no step",
       [](DocFixture& f) { f.doc().change(set_padding(0.06F)); },
       0.06F, 0, 0, false},
      {"settling with no edit under way does nothing",
       [](DocFixture& f) { f.doc().settle(); },
       0.06F, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f;
    c.act(f);
    EXPECT_EQ(f.doc().project().style.padding, c.padding);
    EXPECT_EQ(f.doc().history().undo_steps(), c.undo_steps);
    EXPECT_EQ(f.doc().history().redo_steps(), c.redo_steps);
    // Every case must end with no edit under way, including the drag cases.
    EXPECT_FALSE(f.doc().editing());
    EXPECT_EQ(f.written(), c.written);
    if (c.written) EXPECT_EQ(f.saved_padding(), c.padding);
    EXPECT_EQ(f.doc().error(), std::nullopt);
  }
}

TEST(Doc, AFailedSaveSaysSoKeepsTheEditAndTheNextEditSavesAgain) {
  DocFixture f;
  // project.json becomes a folder with something in it, so the save that follows fails.
  fs::remove(f.file());
  fs::create_directories(f.file() / "in-the-way");  // a save can't replace a folder that holds something
  f.doc().change(set_padding(0.1F));
  // The failed save leaves the edit in memory and as one undo step.
  ASSERT_TRUE(f.doc().error().has_value());
  EXPECT_THAT(*f.doc().error(), StartsWith("Can't save the project: "));
  EXPECT_EQ(f.doc().project().style.padding, 0.1F);
  EXPECT_EQ(f.doc().history().undo_steps(), 1U);

  // With the folder gone the next change saves, and the file holds its value, 0.12.
  fs::remove_all(f.file());
  f.doc().change(set_padding(0.12F));
  EXPECT_EQ(f.saved_padding(), 0.12F);
  EXPECT_THAT(*f.doc().error(), StartsWith("Can't save the project: "));  // the message stays while the take is open
}

// ---- messages from the page and the keys

TEST(Messages, OnlyTheirShapesReadAsMessages) {
  // An empty expected means the text must be refused.
  struct Case {
    const char* json;
    std::optional<Msg> expected;
  };
  // Refused shapes include a wrong type for a field, a missing field, an unknown edge or kind, a
  // select end of 1e999, a zoom level of 0.5, a JSON array, null and broken JSON.
  const Case cases[] = {
      {R"({"kind":"tick","t":1.5,"playing":true})", Tick{1.5, true}},
      {R"({"kind":"tick","t":3,"playing":false})", Tick{3, false}},
      {R"({"kind":"tick","t":0,"playing":true,"waiting":true,"failed":""})", Tick{0, true, true, ""}},
      {R"({"kind":"tick","t":0,"playing":false,"waiting":false,"failed":"no source"})", Tick{0, false, false, "no source"}},
      {R"({"kind":"tick","t":0,"playing":true,"waiting":"yes"})", std::nullopt},
      {R"({"kind":"key","key":"z","cmd":true,"shift":false})", Key{"z", true, false}},
      {R"({"kind":"trim","edge":"start","t":1.25})", TrimTo{true, 1.25}},
      {R"({"kind":"trim","edge":"end","t":7})", TrimTo{false, 7}},
      {R"({"kind":"trim","edge":"middle","t":7})", std::nullopt},
      {R"({"kind":"trim","edge":"end"})", std::nullopt},
      {R"({"kind":"select","start":2,"end":3.5})", Select{2, 3.5}},
      {R"({"kind":"select","start":2})", std::nullopt},
      {R"({"kind":"select","start":2,"end":1e999})", std::nullopt},
      {R"({"kind":"zoom","level":2.5})", ZoomTimeline{2.5}},
      {R"({"kind":"zoom","level":0.5})", std::nullopt},
      {R"({"kind":"chat","t":1,"playing":true})", std::nullopt},
      {R"({"kind":"tick","playing":true})", std::nullopt},
      {R"({"kind":"tick","t":"1","playing":true})", std::nullopt},
      {R"({"kind":"key","key":"z","cmd":1,"shift":false})", std::nullopt},
      {R"({"key":"z","cmd":false,"shift":false})", std::nullopt},
      {R"(["tick"])", std::nullopt},
      {"null", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_msg(c.json);
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (!read) continue;
    // index() checks which alternative of the Msg variant was read before any field is compared.
    ASSERT_EQ(read->index(), c.expected->index());
    // For a Tick only t and playing are compared; waiting and failed are not checked here.
    if (const auto* tick = std::get_if<Tick>(&*read)) {
      EXPECT_EQ(tick->t, std::get<Tick>(*c.expected).t);
      EXPECT_EQ(tick->playing, std::get<Tick>(*c.expected).playing);
    } else if (const auto* trim = std::get_if<TrimTo>(&*read)) {
      EXPECT_EQ(trim->start, std::get<TrimTo>(*c.expected).start);
      EXPECT_EQ(trim->t, std::get<TrimTo>(*c.expected).t);
    } else if (const auto* zoom = std::get_if<ZoomTimeline>(&*read)) {
      EXPECT_EQ(zoom->level, std::get<ZoomTimeline>(*c.expected).level);
    } else if (const auto* select = std::get_if<Select>(&*read)) {
      EXPECT_EQ(select->start, std::get<Select>(*c.expected).start);
      EXPECT_EQ(select->end, std::get<Select>(*c.expected).end);
    } else {
      // Any other alternative is taken as a Key; std::get throws if it is not one, which fails the
      // case.
      const auto& key = std::get<Key>(*read);
      EXPECT_EQ(key.key, std::get<Key>(*c.expected).key);
      EXPECT_EQ(key.cmd, std::get<Key>(*c.expected).cmd);
      EXPECT_EQ(key.shift, std::get<Key>(*c.expected).shift);
    }
  }
}

TEST(Keys, TheKeyMap) {
  struct Case {
    Key key;
    KeyAction action;
  };
  // Shift picks Redo only together with cmd, with z in either case; an upper-case Z without shift
  // maps to nothing. Cmd+Y is Redo in either case, but not with shift. Delete, Backspace and
  // Escape work with or without shift but not with cmd.
  const Case cases[] = {
      {{"z", false, false}, KeyAction::AddZoom},
      {{"z", false, true}, KeyAction::None},
      {{"Z", false, true}, KeyAction::None},
      {{"z", true, false}, KeyAction::Undo},
      {{"z", true, true}, KeyAction::Redo},
      {{"Z", true, true}, KeyAction::Redo},
      {{"Z", true, false}, KeyAction::None},
      {{"Delete", false, false}, KeyAction::DeleteSelected},
      {{"Backspace", false, true}, KeyAction::DeleteSelected},
      {{"Delete", true, false}, KeyAction::None},
      {{"Escape", false, true}, KeyAction::ClearSelection},
      {{"Escape", true, false}, KeyAction::None},
      {{"[", false, false}, KeyAction::TrimStart},
      {{"]", false, false}, KeyAction::TrimEnd},
      {{"]", true, false}, KeyAction::None},
      {{"x", false, false}, KeyAction::None},
      {{"Control", true, false}, KeyAction::None},
      {{"y", true, false}, KeyAction::Redo},
      {{"Y", true, false}, KeyAction::Redo},
      {{"y", false, false}, KeyAction::None},
      {{"Y", true, true}, KeyAction::None},
  };
  for (const auto& c : cases) {
    // The trace names the key with its modifiers, e.g. "z cmd shift".
    SCOPED_TRACE(c.key.key + (c.key.cmd ? " cmd" : "") + (c.key.shift ? " shift" : ""));
    EXPECT_EQ(key_action(c.key), c.action);
  }
}

TEST(Texts, NumbersTimesSourcesAndBackgrounds) {
  // plain_number never writes an exponent or a negative zero: 1e-7 comes out with all its zeros
  // and 1e21 with all its digits.
  const std::pair<double, const char*> numbers[] = {
      {0.5, "0.5"}, {2, "2"}, {0.01, "0.01"}, {12.5, "12.5"}, {1e-7, "0.0000001"}, {-0.0, "0"}, {1e21, "1000000000000000000000"},
  };
  for (const auto& [value, text] : numbers) EXPECT_EQ(plain_number(value), text);

  // total_text cuts to whole seconds, so 65.9 shows 1:05, and shows 0:00 for a negative or NaN
  // length.
  EXPECT_EQ(total_text(65.9), " / 1:05");
  EXPECT_EQ(total_text(600), " / 10:00");
  EXPECT_EQ(total_text(-3), " / 0:00");
  EXPECT_EQ(total_text(std::nan("")), " / 0:00");

  // Without a URL there is no source; with the fallback flag only the file name is kept, under
  // /media/.
  EXPECT_EQ(movie_source(std::nullopt, false), "");
  EXPECT_EQ(movie_source(std::nullopt, true), "");
  EXPECT_EQ(movie_source("http://127.0.0.1:5000/abc.mov", false), "http://127.0.0.1:5000/abc.mov");
  EXPECT_EQ(movie_source("http://127.0.0.1:5000/abc.mov", true), "/media/abc.mov");

  // The track goes to the page as a single-quoted string that JSON.parse reads back exactly.
  EXPECT_EQ(set_track_snippet(R"({"fps":30.0})"), R"(window.tw && window.tw.setTrack(JSON.parse('{"fps":30.0}')))");
  EXPECT_EQ(set_track_snippet("{\"a\":\"it's \\\"\n\"}"),
            "window.tw && window.tw.setTrack(JSON.parse('{\"a\":\"it\\'s \\\\\"\\n\"}'))");

  // A plain colour passes through as it is; a gradient becomes a top-to-bottom CSS linear gradient
  // from its first colour to its second.
  EXPECT_EQ(stage_background(Background{Background::Color{"#123"}}), "#123");
  EXPECT_EQ(stage_background(Background{Background::Gradient{"#4f46e5", "#db2777"}}),
            "linear-gradient(to bottom, #4f46e5, #db2777)");
}

// ---- the editor in a page
TEST(Editor, ATakeWhoseProjectCanNotBeReadShowsOnlyWhy) {
  TempDir dir;
  // Truncated JSON, so the project can't be loaded.
  testing::write_text(dir / "project.json", "{\"duration\": ");
  EditorPage editor(dir.path());
  const int error = editor.page().find("p", "error pad");
  ASSERT_GE(error, 0);
  EXPECT_THAT(editor.page().text_of(error), StartsWith("Can't open this take's project: "));
  // No editor div is rendered beside the error.
  EXPECT_EQ(editor.page().find("div", "editor"), -1);
}

// Edits that could not be saved stay with the take while the program runs: opened again, it shows
// them and says they are not saved; a later save that works ends that.
TEST(Editor, EditsThatCouldNotBeSavedAreThereWhenTheTakeOpensAgain) {
  Take take(sample_project(20));
  const fs::path file = take.dir / "project.json";
  {
    EditorPage editor(take.dir.path());
    // project.json becomes a folder with something in it while the editor is open, so the zoom Z
    // adds next can't be saved.
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
    editor.key("z");
    const int error = editor.page().find("p", "error");
    ASSERT_GE(error, 0);
    EXPECT_THAT(editor.page().text_of(error), ::testing::EndsWith("Your changes are kept while Tarnwick runs."));
  }
  {
    // A second editor on the same folder in the same run gets the unsaved edits back instead of
    // what is on disk.
    EditorPage again(take.dir.path());
    // The zoom counts whether or not it is selected, so both class strings are counted.
    EXPECT_EQ(again.all("zoom by-hand selected").size() + again.all("zoom by-hand").size(), 1U);
    const int note = again.page().find("p", "error");
    ASSERT_GE(note, 0);
    EXPECT_EQ(again.page().text_of(note), "These edits are not saved yet: the take's project can't be written.");
    // Freeing the path lets the next save succeed.
    fs::remove_all(file);
    // The playhead moves to 10 s so the second zoom lands in a gap after the first.
    again.tick(10);
    again.key("z");  // another edit, which saves both
  }
  auto saved = Project::load(file);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->zooms.size(), 2U);
  // A fresh opening after the successful save shows no note.
  EditorPage reopened(take.dir.path());
  EXPECT_EQ(reopened.page().find("p", "error"), -1);
}

TEST(Editor, OpeningEvaluatesTheScriptThenItsChannelThenTheTrack) {
  Take take(sample_project(65.9));
  EditorPage editor(take.dir.path());
  const auto& evaluated = editor.page().evaluated;
  // Exactly three snippets on opening, in this order; the track starts with the frame rate and the
  // 1920x1080 size.
  ASSERT_EQ(evaluated.size(), 3U);
  EXPECT_EQ(evaluated[0], assets::kPreviewJs);
  EXPECT_THAT(evaluated[1], HasSubstr("window.tw.send"));
  EXPECT_THAT(evaluated[2], StartsWith(R"(window.tw && window.tw.setTrack(JSON.parse('{"fps":30.0,"width":1920,"height":1080,)"));
  // The script's elements, and the time label's total (the output length).
  for (const char* id : {"tw-stage", "tw-content", "tw-video", "tw-cursor", "tw-timeline", "tw-playhead", "tw-time"})
    EXPECT_GE(editor.by_id(id), 0) << id;
  // 65.9 s shows as 1:05, cut to whole seconds.
  EXPECT_EQ(editor.page().text_of(editor.page().find("span", "time")), "0:00 / 1:05");
  // The default background is the gradient preset.
  EXPECT_EQ(editor.style(editor.page().find("div", "background"), "background"),
            "linear-gradient(to bottom, #4f46e5, #db2777)");

  // Ticks move the playhead but leave the track alone; an edit sends it again.
  editor.tick(3);
  // Still only the track sent on opening.
  EXPECT_EQ(editor.tracks_sent().size(), 1U);
  editor.key("z");
  EXPECT_EQ(editor.tracks_sent().size(), 2U);
  EXPECT_NE(editor.tracks_sent()[0], editor.tracks_sent()[1]);

  // A page that connects afresh gets the script, its channel and the current track.
  testing::FakePage fresh;
  // replay() gives what a newly connected page needs: applied to an empty FakePage it must yield
  // the script, the channel and only the latest track, not the first.
  for (const auto& message : editor.host.replay()) fresh.apply(message);
  EXPECT_THAT(fresh.evaluated, ElementsAre(evaluated[0], evaluated[1], editor.tracks_sent().back()));
}

TEST(Editor, AZoomAddedAtThePlayhead) {
  EventLog log;
  // The pointer is at 0.25, 0.75 at both 0 s and 10 s, so at 3 s the expected focus is that point.
  log.cursor = {{0, 0.25F, 0.75F}, {10, 0.25F, 0.75F}};
  struct Case {
    const char* name;
    std::optional<EventLog> events;
    double playhead;
    Zoom expected;
  };
  // A new zoom starts at the playhead, runs 2.5 s and stops at the duration, e.g. 19 + 2.5 ends at
  // 20; its scale is 1.8 and its last field is true.
  const Case cases[] = {
      {"without a pointer log the focus is the middle", std::nullopt, 3, Zoom{3, 5.5, 1.8F, 0.5F, 0.5F, true}},
      {"the focus is where the pointer was", log, 3, Zoom{3, 5.5, 1.8F, 0.25F, 0.75F, true}},
      {"near the end it ends with the recording", std::nullopt, 19, Zoom{19, 20, 1.8F, 0.5F, 0.5F, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Take take(sample_project(20), c.events);
    EditorPage editor(take.dir.path());
    editor.tick(c.playhead);
    editor.fire(editor.button("+ Zoom"), "click");
    EXPECT_THAT(take.saved().zooms, ElementsAre(c.expected));
    EXPECT_EQ(editor.inspector_heading(), "Zoom 1");  // selected
    EXPECT_EQ(editor.all("zoom by-hand selected").size(), 1U);  // a zoom of the user's
  }
}

TEST(Editor, NoRoomForAZoomSaysSoAndChangesNothing) {
  Project project = sample_project(20);
  // One zoom covers 2 to 6 s, so a playhead at 4 s is inside it.
  project.zooms = {Zoom{2, 6, 1.8F, 0.5F, 0.5F}};
  Take take(project);
  EditorPage editor(take.dir.path());
  editor.tick(4);
  editor.key("z");
  EXPECT_EQ(editor.error_text(), "There's no room for a zoom here: move the playhead to a gap.");
  // The refused add leaves the saved project equal to the one written.
  EXPECT_EQ(take.saved(), project);
  editor.key("z", true);  // nothing was recorded to undo
  EXPECT_EQ(take.saved(), project);
}

TEST(Editor, KeysAddUndoRedoDeleteAndDeselect) {
  Take take(sample_project(20));
  EditorPage editor(take.dir.path());
  editor.tick(1);
  editor.key("z");
  editor.tick(10);
  editor.key("z");
  ASSERT_EQ(take.saved().zooms.size(), 2U);
  EXPECT_EQ(editor.inspector_heading(), "Zoom 2");

  // A button counts as disabled only when its disabled property is the string "true".
  auto disabled = [&](const char* text) {
    const auto& properties = editor.page().nodes.at(editor.button(text)).properties;
    return properties.count("disabled") > 0 && properties.at("disabled") == "true";
  };
  EXPECT_FALSE(disabled("Undo"));
  EXPECT_TRUE(disabled("Redo")) << "nothing to redo";
  editor.key("z", true);  // Ctrl+Z
  EXPECT_EQ(take.saved().zooms.size(), 1U);
  EXPECT_EQ(editor.inspector_heading(), "Style");  // the selection points past the end
  EXPECT_FALSE(disabled("Redo"));
  editor.key("y", true);  // Ctrl+Y
  EXPECT_EQ(take.saved().zooms.size(), 2U);
  editor.key("z", true);
  // Two undos take back both zooms.
  editor.key("z", true);
  EXPECT_TRUE(disabled("Undo")) << "nothing left to undo";
  editor.key("Z", true, true);  // Ctrl+Shift+Z, as the page reports it
  editor.key("Z", true, true);
  EXPECT_EQ(take.saved().zooms.size(), 2U);
  EXPECT_EQ(editor.inspector_heading(), "Zoom 2");  // an index, not an identity: it is back in range

  editor.key("Escape");
  EXPECT_EQ(editor.inspector_heading(), "Style");
  editor.key("Delete");  // nothing selected: nothing removed
  EXPECT_EQ(take.saved().zooms.size(), 2U);

  // Clicking the first zoom block selects it. That zoom started at 1 s, so the one left after
  // Backspace is the one at 10 s.
  editor.fire(editor.all("zoom by-hand")[0], "click");
  EXPECT_EQ(editor.inspector_heading(), "Zoom 1");
  editor.key("Delete", true);  // Ctrl+Delete does nothing
  EXPECT_EQ(take.saved().zooms.size(), 2U);
  editor.key("Backspace");
  ASSERT_EQ(take.saved().zooms.size(), 1U);
  EXPECT_EQ(take.saved().zooms[0].start, 10);
  EXPECT_EQ(editor.inspector_heading(), "Style");
}

TEST(Editor, ASelectionOutOfRangeIsClearedByDeleteWithoutRemovingAnything) {
  Take take(sample_project(20));
  EditorPage editor(take.dir.path());
  editor.tick(1);
  editor.key("z");   // zoom 0, selected
  editor.key("z", true);  // undone: the selection (index 0) is out of range now
  editor.tick(12);
  editor.fire(editor.button("+ Zoom"), "click");
  // The new zoom took index 0 and was selected; undoing it leaves that selection out of range
  // again. Delete must then clear the selection without removing anything, so redo still has the
  // zoom to bring back.
  editor.fire(editor.button("Undo"), "click");
  editor.key("Delete");
  EXPECT_TRUE(take.saved().zooms.empty());
  editor.fire(editor.button("Redo"), "click");
  EXPECT_EQ(take.saved().zooms.size(), 1U);
  EXPECT_EQ(editor.inspector_heading(), "Style");  // Delete cleared it
}

TEST(Editor, AnUnreadableMessageEndsTheMessageLoop) {
  Take take(sample_project(20));
  EditorPage editor(take.dir.path());
  // No message can be read from an unknown kind, and after it the editor reads no more channel
  // messages: the tick and the key that follow change nothing.
  editor.send(R"({"kind":"scroll","t":1})");
  editor.tick(5);
  editor.key("z");
  EXPECT_TRUE(take.saved().zooms.empty());
  editor.fire(editor.button("+ Zoom"), "click");  // the buttons still work, at the last known playhead
  // The tick at 5 s was ignored, so the last known playhead is 0 and the zoom runs from 0 to 2.5.
  EXPECT_THAT(take.saved().zooms, ElementsAre(Zoom{0, 2.5, 1.8F, 0.5F, 0.5F, true}));
}

TEST(Editor, TimelineBlocks) {
  Project project = sample_project(20);
  project.zooms = {Zoom{2.5, 5, 1.5F, 0.5F, 0.5F}};
  // One pause from 8 to 9 s that is not kept, and one from 12.5 to 15 s that is kept.
  project.cuts = {Cut{8, 9, false}, Cut{12.5, 15, true}};
  {
    Take take(project);  // pause cutting off: its cuts are not shown
    EditorPage editor(take.dir.path());
    EXPECT_TRUE(editor.all("cut").empty());
    EXPECT_TRUE(editor.all("cut kept").empty());
  }
  // Setting blank parameters turns pause cutting on, so the cuts are rendered.
  project.blanks = BlankParams{};
  Take take(project);
  EditorPage editor(take.dir.path());
  const int timeline = editor.by_id("tw-timeline");
  const auto& blocks = editor.page().nodes.at(timeline).children;
  // The ruler, the lower lane, cuts, the trimmed ends' shades, the stretch being chosen, zooms, the
  // trim handles, then the playhead and the time under the pointer.
  ASSERT_EQ(blocks.size(), 12U);
  // The ticks are inside the first block, the ruler.
  const auto ticks = editor.all("tick", blocks[0]);
  ASSERT_EQ(ticks.size(), 10U);  // every two seconds of twenty
  EXPECT_EQ(editor.page().text_of(ticks[1]), "0:02");
  // Placement is a share of the 20 s duration: 2 s is 10%.
  EXPECT_EQ(editor.style(ticks[1], "left"), "10%");
  EXPECT_EQ(editor.page().text_of(ticks[9]), "0:18");
  // Magnified twice, ten seconds are in view: a tick every second.
  editor.send(R"({"kind":"zoom","level":2})");
  // After the re-render the ruler is looked up again from the timeline's children.
  EXPECT_EQ(editor.all("tick", editor.page().nodes.at(timeline).children[0]).size(), 20U);
  editor.send(R"({"kind":"zoom","level":1})");
  EXPECT_EQ(editor.attribute(blocks[1], "class"), "track");
  // The two cuts are blocks 2 and 3.
  const auto cuts = std::vector<int>(blocks.begin() + 2, blocks.begin() + 4);
  EXPECT_EQ(editor.attribute(cuts[0], "class"), "cut");
  EXPECT_EQ(editor.attribute(cuts[0], "title"), "Cut \u2014 click to keep it");
  // 8 s of 20 is 40%, and the 1 s cut is 5% wide.
  EXPECT_EQ(editor.style(cuts[0], "left"), "40%");
  EXPECT_EQ(editor.style(cuts[0], "width"), "5%");
  EXPECT_EQ(editor.attribute(cuts[1], "class"), "cut kept");
  EXPECT_EQ(editor.attribute(cuts[1], "title"), "Kept \u2014 click to cut it");
  EXPECT_EQ(editor.attribute(blocks[4], "id"), "tw-trimmed-start");
  EXPECT_EQ(editor.style(blocks[4], "width"), "0%");  // untrimmed
  EXPECT_EQ(editor.attribute(blocks[5], "id"), "tw-trimmed-end");
  EXPECT_EQ(editor.style(blocks[5], "left"), "100%");
  EXPECT_EQ(editor.attribute(blocks[6], "id"), "tw-choosing");
  EXPECT_EQ(editor.attribute(blocks[7], "class"), "zoom");
  EXPECT_EQ(editor.page().text_of(blocks[7]), "1.5\u00D7");
  // 2.5 s of 20 is 12.5%.
  EXPECT_EQ(editor.style(blocks[7], "left"), "12.5%");
  EXPECT_EQ(editor.attribute(blocks[8], "id"), "tw-trim-start");
  EXPECT_EQ(editor.attribute(blocks[9], "id"), "tw-trim-end");
  EXPECT_EQ(editor.attribute(blocks[10], "id"), "tw-playhead");
  EXPECT_EQ(editor.attribute(blocks[11], "id"), "tw-hover-time");
  EXPECT_EQ(editor.page().text_of(editor.page().find("span", "time")), "0:00 / 0:19");  // one second cut

  editor.fire(cuts[0], "click");  // keep the first pause: one step, saved
  EXPECT_TRUE(take.saved().cuts[0].keep);
  // With that pause kept nothing is cut, so the total is back to 0:20.
  EXPECT_EQ(editor.page().text_of(editor.page().find("span", "time")), "0:00 / 0:20");
  editor.key("z", true);
  EXPECT_FALSE(take.saved().cuts[0].keep);
}

// The trim handles and keys and a chosen stretch's cut: one saved undo step each; a click on the
// user's cut restores it.
TEST(Editor, TrimsAndCutsByHand) {
  Take take(sample_project(20));
  EditorPage editor(take.dir.path());
  const auto time = [&] { return editor.page().text_of(editor.page().find("span", "time")); };

  // The handle's trim message moves only the start; the end stays at the duration.
  editor.send(R"({"kind":"trim","edge":"start","t":2})");
  EXPECT_EQ(take.saved().trim, (Trim{2, 20}));
  editor.tick(15);
  // ] trims the end to the playhead at 15 s: 15 of 20 puts the end shade at 75%, and 15 minus 2
  // leaves 13 s.
  editor.key("]");
  EXPECT_EQ(take.saved().trim, (Trim{2, 15}));
  EXPECT_EQ(editor.style(editor.by_id("tw-trimmed-end"), "left"), "75%");
  EXPECT_EQ(time(), "0:00 / 0:13");
  editor.send(R"({"kind":"trim","edge":"start","t":99})");  // past the end: a tenth is left
  EXPECT_EQ(take.saved().trim, (Trim{14.9, 15}));
  // Undo returns to the trim before that start move.
  editor.key("z", true);
  EXPECT_EQ(take.saved().trim, (Trim{2, 15}));

  const int cut_button = editor.button("Cut");
  // Cut stays disabled until a stretch is chosen.
  EXPECT_EQ(editor.page().nodes.at(cut_button).properties.at("disabled"), "true");
  editor.send(R"({"kind":"select","start":5,"end":7.5})");
  EXPECT_EQ(editor.page().nodes.at(editor.button("Cut")).properties.at("disabled"), "false");
  EXPECT_EQ(editor.all("chosen").size(), 1U);
  // Delete cuts the chosen stretch: 13 s minus 2.5 leaves 10.5, shown as 0:10, and the choice is
  // cleared.
  editor.key("Delete");
  EXPECT_EQ(take.saved().hand_cuts, (std::vector<Span>{{5, 7.5}}));
  EXPECT_EQ(time(), "0:00 / 0:10");
  EXPECT_TRUE(editor.all("chosen").empty());
  const auto blocks = editor.all("cut by-hand");
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(editor.attribute(blocks[0], "aria-label"), "Your cut, 5.0 to 7.5 s");

  // Everything that is left can't go.
  editor.send(R"({"kind":"select","start":0,"end":20})");
  // The refused cut leaves the one hand cut as it was.
  editor.fire(editor.button("Cut"), "click");
  EXPECT_EQ(editor.error_text(), "That would cut everything: leave something to play.");
  EXPECT_EQ(take.saved().hand_cuts, (std::vector<Span>{{5, 7.5}}));

  // Clicking the hand cut's block removes it; undo brings it back.
  editor.fire(blocks[0], "click");
  EXPECT_TRUE(take.saved().hand_cuts.empty());
  editor.key("z", true);
  EXPECT_EQ(take.saved().hand_cuts, (std::vector<Span>{{5, 7.5}}));
}

TEST(Editor, ARecordingOfNoLengthPlacesBlocksWithoutDividingByZero) {
  Project project = sample_project(0);
  // A zoom from 0 to 0.0005 s on a recording of length 0.
  project.zooms = {Zoom{0, 0.0005, 1.5F, 0.5F, 0.5F}};
  Take take(project);
  EditorPage editor(take.dir.path());
  const int block = editor.all("zoom")[0];
  // The width must come out as a finite share, here 50%, though the duration is 0.
  EXPECT_EQ(editor.style(block, "width"), "50%");
}

TEST(Editor, TheMovieFallsBackToTheInAppRouteThenGivesUp) {
  Take take(sample_project(20));
  EditorPage editor(take.dir.path());
  // The first source is a direct loopback URL; its last path segment is the movie's name.
  const std::string direct = editor.attribute(editor.by_id("tw-video"), "src");
  ASSERT_THAT(direct, StartsWith("http://127.0.0.1:"));
  const std::string name = direct.substr(direct.rfind('/') + 1);

  // The first playback error switches to the in-app /media/ route without showing an error.
  editor.fire(editor.by_id("tw-video"), "error");
  EXPECT_EQ(editor.attribute(editor.by_id("tw-video"), "src"), "/media/" + name);
  EXPECT_EQ(editor.error_text(), "");
  // The route answers from the media server, ranges included.
  const ui::RouteResponse answer = editor.host.answer_route({"/media/" + name, "bytes=0-2"});
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.body, "not");

  // A second error gives up and says so.
  editor.fire(editor.by_id("tw-video"), "error");
  EXPECT_EQ(editor.error_text(), "The recording can't be played here.");
  // Loaded metadata clears the message but leaves the source on the route.
  editor.fire(editor.by_id("tw-video"), "loadedmetadata");
  EXPECT_EQ(editor.error_text(), "");
  EXPECT_EQ(editor.attribute(editor.by_id("tw-video"), "src"), "/media/" + name);  // never back

  editor.root->open.set(false);  // the take is closed: its movie is withdrawn
  // Running the loop applies the re-render that removes the editor.
  editor.loop.run_pending();
  EXPECT_EQ(editor.host.answer_route({"/media/" + name, std::nullopt}).status, 404);
}

// ---- the slider

class SliderHost final : public ui::Component {
 public:
  // Emplaced after mounting, so the first render shows only a placeholder.
  std::optional<Doc> doc;
  ui::Element render() override {
    if (!doc) return ui::el("p");
    const float padding = doc->project().style.padding;
    // show is the padding as a whole percent, e.g. 0.06 gives 6%.
    return Slider{
        .doc = *doc,
        .label = "Padding",
        .min = 0,
        .max = 0.2,
        .step = 0.005,
        .value = padding,
        .show = std::to_string(std::lround(padding * 100)) + "%",
        .oninput = [this](double value) { doc->live(set_padding(static_cast<float>(value))); },
    }.render();
  }
};

TEST(Slider, ADragIsOneStepAndTheThumbFollowsUndo) {
  TempDir dir;
  ui::EventLoop loop;
  FakeHost host(loop);
  SliderHost* slider = testing::mount<SliderHost>(host);
  slider->doc.emplace(*slider, sample_project(), dir.path());
  // Renders again now that the Doc exists.
  host.render();
  auto& page = host.page;
  const int input = page.find("input");
  ASSERT_GE(input, 0);
  EXPECT_EQ(page.nodes.at(input).attributes.at("step"), "0.005");
  EXPECT_EQ(page.nodes.at(input).attributes.at("max"), "0.2");
  // The label's text joins the label and the shown value.
  EXPECT_EQ(page.text_of(page.find("label", "field")), "Padding6%");

  auto fire = [&](const std::string& event, const std::string& value) {
    host.receive(testing::FakePage::event(input, event, R"({"value":")" + value + R"("})"));
    loop.run_pending();
  };
  fire("input", "0.08");
  // A value that is not a number is ignored without ending the drag.
  fire("input", "not a number");
  fire("input", "0.1");
  EXPECT_FALSE(fs::exists(dir / "project.json"));  // nothing saved mid-drag
  fire("change", "0.1");
  EXPECT_EQ(slider->doc->history().undo_steps(), 1U);
  EXPECT_EQ(Project::load(dir / "project.json").value().style.padding, 0.1F);
  EXPECT_EQ(page.text_of(page.find("label", "field")), "Padding10%");

  // Undo from outside the page; running the loop re-renders, and the thumb's value property goes
  // back to 0.06.
  slider->doc->undo();
  loop.run_pending();
  EXPECT_EQ(page.nodes.at(input).properties.at("value"), plain_number(0.06F));
  EXPECT_EQ(page.text_of(page.find("label", "field")), "Padding6%");
  fire("change", "0.06");  // a change without a drag settles nothing
  // The redo step left by the undo survives that change.
  EXPECT_EQ(slider->doc->history().redo_steps(), 1U);
}

}  // namespace
}  // namespace tarnwick::editor

namespace tarnwick::panels {
namespace {

using editor::plain_number;
using ::testing::ElementsAre;
using testing::TempDir;

TEST(Panels, ValuesAreRoundedToTheNearestTiesToEvenOnTheStoredValue) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Ties go to even: 2.5 gives 2, 3.5 gives 4, 0.125 gives 0.12. Each value is rounded as stored,
  // so float products and 1.8F are read as the numbers they hold; -0.0001 gives 0, not -0.
  const Case cases[] = {
      {2.5, 0, "2"},     {3.5, 0, "4"},     {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {1.25, 1, "1.2"},
      {0.025F * 100.0F, 0, "2"},  // a padding of 0.025 shows 2%
      {0.06F * 100.0F, 0, "6"},  {0.015F * 100.0F, 1, "1.5"}, {0.08, 2, "0.08"}, {1.8F, 1, "1.8"},
      {-0.0001, 0, "0"}, {3.25, 2, "3.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
}

}  // namespace
}  // namespace tarnwick::panels

namespace tarnwick::editor {
namespace {

using namespace editor_testing;
TEST(StylePanel, ANewProjectShowsTheDefaultStyle) {
  Take take(sample_project());
  PanelPage panel(take);
  EXPECT_EQ(panel.inspector_heading(), "Style");
  // Four frame buttons with the first on, and six swatches with the first on.
  EXPECT_THAT(panel.classes_of("button", "segmented"), ElementsAre("on", "", "", ""));
  EXPECT_THAT(panel.classes_of("button", "swatches"), ElementsAre("swatch on", "swatch", "swatch", "swatch", "swatch", "swatch"));
  EXPECT_THAT(panel.slider_texts(),
              ElementsAre("Padding6%", "Corners1.5%", "Cursor size1.5\u00D7", "Cursor smoothing0.08 s"));
  // The shadow checkbox is the input inside the check label.
  const int shadow = panel.page().find("input", "", panel.page().find("label", "check"));
  EXPECT_EQ(panel.page().nodes.at(shadow).properties.at("checked"), "true");
  EXPECT_EQ(panel.attribute(panel.slider("Padding"), "max"), "0.2");
  EXPECT_EQ(panel.page().text_of(panel.page().find("p", "hint keys")),
            "Click a zoom on the timeline to edit it. Z adds one at the playhead; Space plays; \u2190/\u2192 step a "
            "second, and , and . a frame. [ and ] trim the start and the end to the playhead; drag along the "
            "timeline's lower track to choose a stretch, and Delete cuts it. Ctrl+wheel, + and - magnify the "
            "timeline.");
}

TEST(StylePanel, ABackgroundOtherThanAPresetShowsNoActiveSwatch) {
  // The preset gradient's colours in reverse order and a preset colour in upper case both count as
  // no preset, so colours are matched exactly.
  const Background backgrounds[] = {Background{Background::Gradient{"#db2777", "#4f46e5"}},
                                    Background{Background::Color{"#F4F4F5"}}};
  for (const auto& background : backgrounds) {
    Project project = sample_project();
    project.style.background = background;
    Take take(project);
    PanelPage panel(take);
    EXPECT_THAT(panel.classes_of("button", "swatches"), ::testing::Each("swatch"));
  }
}

TEST(StylePanel, EachControlIsOneStepAndTheActiveOneNone) {
  Take take(sample_project());
  PanelPage panel(take);
  panel.mark_untouched();
  const auto frames = panel.in_inspector("button");
  panel.fire(frames[0], "click");  // "Screen", already on
  const auto swatches = panel.classes_of("button", "swatches");
  // Clicks the swatch already on; neither this click nor the one before may save.
  panel.fire(panel.all("swatch on")[0], "click");
  EXPECT_FALSE(panel.written());

  panel.fire(frames[2], "click");  // "9:16"
  EXPECT_EQ(take.saved().style.aspect, Aspect::Portrait9x16);
  EXPECT_THAT(panel.classes_of("button", "segmented"), ElementsAre("", "", "on", ""));
  // all("swatch") skips the active "swatch on", so index 3 is the fifth of the six buttons.
  panel.fire(panel.all("swatch")[3], "click");  // the plain light colour, fifth of six
  EXPECT_EQ(take.saved().style.background, Background{Background::Color{"#f4f4f5"}});

  panel.mark_untouched();
  // Three inputs then one change make one undo step, so one Ctrl+Z returns the padding to 0.06.
  panel.drag("Padding", {0.07, 0.09, 0.1});
  EXPECT_EQ(take.saved().style.padding, 0.1F);
  EXPECT_THAT(panel.slider_texts()[0], "Padding10%");
  panel.key("z", true);
  EXPECT_EQ(take.saved().style.padding, 0.06F);
  EXPECT_EQ(panel.page().nodes.at(panel.slider("Padding")).properties.at("value"), plain_number(0.06F));
  EXPECT_THAT(panel.slider_texts()[0], "Padding6%");

  const int shadow = panel.page().find("input", "", panel.page().find("label", "check"));
  // A checkbox change carries a checked flag instead of a value.
  panel.fire(shadow, "change", R"({"checked":false})");
  EXPECT_FALSE(take.saved().style.shadow);
  panel.key("z", true);
  EXPECT_TRUE(take.saved().style.shadow);
  EXPECT_EQ(panel.page().nodes.at(shadow).properties.at("checked"), "true");

  panel.drag("Cursor smoothing", {0.2});
  EXPECT_EQ(take.saved().style.cursor_smoothing, 0.2);
  panel.drag("Cursor size", {2.5});
  EXPECT_EQ(take.saved().style.cursor_scale, 2.5F);
  panel.drag("Corners", {0.03});
  EXPECT_EQ(take.saved().style.radius, 0.03F);
}

Project with_zooms() {
  Project project = sample_project(20);
  // Two zooms, 2 to 4 s and 8 to 11 s, with a gap between them.
  project.zooms = {Zoom{2, 4, 1.8F, 0.5F, 0.5F}, Zoom{8, 11, 2.0F, 0.25F, 0.75F}};
  return project;
}

TEST(ZoomPanel, ShowsTheSelectedZoomAndMovesItsBoundsOnlyAsFarAsThereIsRoom) {
  Take take(with_zooms());
  PanelPage panel(take);
  // Selects the second zoom through its timeline block.
  panel.fire(panel.all("zoom")[1], "click");
  EXPECT_EQ(panel.inspector_heading(), "Zoom 2");
  EXPECT_THAT(panel.slider_texts(), ElementsAre("Start8.00 s", "End11.00 s", "Zoom2.0\u00D7", "Focus left\u2013right25%",
                                                "Focus top\u2013bottom75%"));
  // Both bound sliders run up to the duration, 20 s.
  EXPECT_EQ(panel.attribute(panel.slider("Start"), "max"), "20");
  EXPECT_EQ(panel.attribute(panel.slider("End"), "max"), "20");

  panel.drag("Start", {6, 3, 1});  // past the first zoom's end: it stops there
  EXPECT_EQ(take.saved().zooms[1].start, 4);
  EXPECT_EQ(take.saved().zooms[1].end, 11);
  panel.drag("End", {8, 4.1});  // closer than 0.3 s to the start: it keeps 0.3 s
  EXPECT_DOUBLE_EQ(take.saved().zooms[1].end, 4.3);
  // The end shows with two decimals.
  EXPECT_THAT(panel.slider_texts()[1], "End4.30 s");

  panel.drag("Zoom", {3});
  panel.drag("Focus left\u2013right", {0.6});
  panel.drag("Focus top\u2013bottom", {0.125});
  const Zoom edited = take.saved().zooms[1];
  EXPECT_EQ(edited.scale, 3.0F);
  EXPECT_EQ(edited.x, 0.6F);
  EXPECT_EQ(edited.y, 0.125F);
  EXPECT_THAT(panel.slider_texts()[4], "Focus top\u2013bottom12%");  // 12.5 rounds to even
}

TEST(ZoomPanel, GoToStartDeleteAndDone) {
  Take take(with_zooms());
  PanelPage panel(take);
  panel.fire(panel.all("zoom")[1], "click");
  panel.mark_untouched();
  panel.fire(panel.button("Go to start"), "click");
  // Go to start seeks the preview to the zoom's start, 8 s, through an evaluated script.
  EXPECT_EQ(panel.page().evaluated.back(), "window.tw.seek(8)");
  panel.fire(panel.button("Done"), "click");
  // Neither seeking nor Done saves anything.
  EXPECT_FALSE(panel.written());
  EXPECT_EQ(panel.inspector_heading(), "Style");

  panel.fire(panel.all("zoom")[0], "click");
  // Deleting the first zoom also clears the selection.
  panel.fire(panel.button("Delete"), "click");
  EXPECT_EQ(take.saved().zooms.size(), 1U);
  EXPECT_EQ(panel.inspector_heading(), "Style");
  panel.fire(panel.all("zoom")[0], "click");
  EXPECT_EQ(panel.inspector_heading(), "Zoom 1");  // the second is now the first
  panel.fire(panel.button("Done"), "click");
  panel.key("z", true);
  // Undo puts the deleted zoom back at index 0, so the project equals the original again.
  EXPECT_EQ(take.saved(), with_zooms());  // back at its place
  EXPECT_EQ(panel.inspector_heading(), "Style");
}

}  // namespace
}  // namespace tarnwick::editor
