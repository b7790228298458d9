/*
 * Writes a take folder to disk, mounts an editor on it through a fake host, and reads and drives
 * the resulting page model. Take saves project.json, a placeholder screen.mov and, when given,
 * events.json. EditorPage mounts a Root that renders the editor on that folder; its helpers find
 * nodes by id, class, tag or button text and feed DOM events and channel messages in. Each of
 * those inputs is followed by running the event loop, so the page already shows the result when
 * the helper returns. PanelPage narrows the lookups to one panel of the inspector and can tell
 * whether project.json was rewritten since it was marked.
 */
#pragma once

// The editor mounted in a page model: a take on disk, the editor on it, and helpers that read what
// the page shows and act as the user would.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/editor.h"
#include "base/json_write.h"
#include "core/events.h"
#include "support/fake_page.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::editor_testing {

using namespace tarnwick::editor;

namespace fs = std::filesystem;
using tarnwick::testing::FakeHost;
using tarnwick::testing::TempDir;

// Any text that is not a project works as the marker, because written() only compares the file's
// text with it.
inline constexpr const char* kUntouched = "untouched";  // what project.json holds until the next save

// Only the length and the 1920x1080 frame are set; every other field keeps Project's defaults.
inline Project sample_project(double duration = 20) {
  Project project;
  project.duration = duration;
  project.width = 1920;
  project.height = 1080;
  return project;
}

// Lets a test close the take: setting open to false makes the next render an empty main with no
// Editor inside it.
class Root final : public ui::Component {
 public:
  fs::path dir;
  ui::State<bool> open{*this, true};
  ui::Element render() override {
    ui::Element main = ui::el("main");
    // dir is copied into the Editor in its set-up callback, so it must already be set when the
    // host first renders.
    if (*open) main.child(ui::component<Editor>("take", [this](Editor& editor) { editor.dir = dir; }));
    return main;
  }
};

struct Take {
  TempDir dir;
  // The project is saved first so the editor has something to open; the movie's short text is what
  // the media route serves in the range test, and events.json exists only when a log is passed.
  Take(const Project& project, std::optional<EventLog> events = std::nullopt) {
    EXPECT_TRUE(project.save(dir / "project.json"));
    testing::write_text(dir / "screen.mov", "not really a movie, but bytes to serve");
    if (events) EXPECT_TRUE(events::write(dir / "events.json", *events));
  }
  // value() does not return on a failed load, so a save that left an unreadable file fails the
  // test here.
  Project saved() const { return Project::load(dir / "project.json").value(); }
};

struct EditorPage {
  ui::EventLoop loop;
  FakeHost host{loop};
  Root* root = nullptr;

  // The host owns the Root it gets from the factory; root is a raw pointer to it and stays valid
  // only while this page and its host live.
  explicit EditorPage(const fs::path& dir) {
    host.mount([this, dir] {
      auto made = std::make_unique<Root>();
      made->dir = dir;
      root = made.get();
      return made;
    });
  }
  testing::FakePage& page() { return host.page; }

  // Scans every node for an exact id match and returns the first one found in the nodes' iteration
  // order, or -1 when none has it.
  int by_id(const std::string& id) const {
    for (const auto& [node_id, node] : host.page.nodes)
      if (node.attributes.count("id") && node.attributes.at("id") == id) return node_id;
    return -1;
  }
  // Elements whose class attribute is exactly `cls`, in document order.
  std::vector<int> all(const std::string& cls, int from = 0) const {
    std::vector<int> found;
    // from starts at node 0, the page's root. The class must equal cls as a whole string, so "zoom
    // by-hand selected" does not match all("zoom by-hand").
    const auto& node = host.page.nodes.at(from);
    if (node.attributes.count("class") && node.attributes.at("class") == cls) found.push_back(from);
    for (int child : node.children) {
      auto below = all(cls, child);
      found.insert(found.end(), below.begin(), below.end());
    }
    return found;
  }
  std::string attribute(int id, const std::string& name) const {
    const auto& attributes = host.page.nodes.at(id).attributes;
    // A missing attribute reads as empty, the same as one set to empty text.
    return attributes.count(name) ? attributes.at(name) : std::string();
  }
  std::string style(int id, const std::string& name) const {
    const auto& styles = host.page.nodes.at(id).styles;
    return styles.count(name) ? styles.at(name) : std::string();
  }
  // The button's whole text must match; -1 when no button has it.
  int button(const std::string& text) const {
    for (const auto& [id, node] : host.page.nodes)
      if (node.tag == "button" && host.page.text_of(id) == text) return id;
    return -1;
  }
  // Delivers one DOM event, with data defaulting to an empty JSON object, and then runs the queued
  // work so the re-render is done on return.
  void fire(int id, const std::string& event, const std::string& data = "{}") {
    host.receive(testing::FakePage::event(id, event, data));
    loop.run_pending();
  }
  // A message of the preview script.
  void send(const std::string& message) {
    // The message goes as a string inside a channel envelope named tw, the way the preview script
    // reports to the editor.
    json::Writer out;
    out.begin_object().key("type").string("channel").key("name").string("tw").key("data").string(message).end_object();
    host.receive(out.text());
    loop.run_pending();
  }
  // A playhead report with playback stopped; plain_number writes t without exponent, e.g. 2 as 2.
  void tick(double t) { send(R"({"kind":"tick","t":)" + plain_number(t) + R"(,"playing":false})"); }
  // key is pasted into the JSON unescaped, so it must not contain a quote or a backslash; cmd and
  // shift go as JSON booleans.
  void key(const std::string& key, bool cmd = false, bool shift = false) {
    send(R"({"kind":"key","key":")" + key + R"(","cmd":)" + (cmd ? "true" : "false") + R"(,"shift":)" +
         (shift ? "true" : "false") + "}");
  }
  // Keeps every evaluated snippet that hands a track to the preview, in the order it was
  // evaluated, and skips all others.
  std::vector<std::string> tracks_sent() const {
    std::vector<std::string> tracks;
    for (const auto& code : host.page.evaluated)
      if (code.starts_with("window.tw && window.tw.setTrack(JSON.parse('")) tracks.push_back(code);
    return tracks;
  }
  // The heading of the panel on top of the inspector: "Style", or "Zoom N" for a selected zoom.
  std::string inspector_heading() {
    // Finds the inspector aside first, then the first h2 inside it.
    return host.page.text_of(host.page.find("h2", "", host.page.find("aside", "inspector")));
  }
  std::string error_text() {
    // Only errors inside the canvas count, and of several the last one is read; no error gives
    // empty text.
    const int canvas = host.page.find("div", "canvas");
    const auto errors = all("error", canvas);
    return errors.empty() ? std::string() : host.page.text_of(errors.back());
  }
};

// The panels through the page model: what they show and what each control does to the project.
// The helpers look into one panel: the one on top of the inspector (style or zoom), or the one
// whose class is `panel`.
struct PanelPage : EditorPage {
  fs::path folder;  // the take's
  std::string panel;
  // An empty panel_class makes scope() use the inspector's first child.
  explicit PanelPage(const fs::path& take_folder, std::string panel_class = "")
      : EditorPage(take_folder), folder(take_folder), panel(std::move(panel_class)) {}
  explicit PanelPage(const Take& opened, std::string panel_class = "")
      : PanelPage(opened.dir.path(), std::move(panel_class)) {}

  // Resolved again on every call, so the scope follows a re-render that swaps the panel on top.
  int scope() const {
    const int aside = host.page.find("aside", "inspector");
    // With no panel class, the inspector's first child is the panel on top; otherwise it is the
    // first div with that class inside the inspector.
    return panel.empty() ? host.page.nodes.at(aside).children.front() : host.page.find("div", panel, aside);
  }
  std::vector<int> in_inspector(const std::string& tag) const {
    std::vector<int> found;
    collect(scope(), tag, found);
    return found;
  }
  // Depth first, a node before its children, so the ids come out in document order.
  void collect(int id, const std::string& tag, std::vector<int>& found) const {
    const auto& node = host.page.nodes.at(id);
    if (node.tag == tag) found.push_back(id);
    for (int child : node.children) collect(child, tag, found);
  }
  // Each slider's label text and value text, in order.
  std::vector<std::string> slider_texts() const {
    std::vector<std::string> texts;
    // Only fields that hold an input count as sliders. A field's text runs label and shown value
    // together, e.g. "Padding6%".
    for (int field : all("field", scope()))
      if (host.page.find("input", "", field) >= 0) texts.push_back(host.page.text_of(field));
    return texts;
  }
  int slider(const std::string& label) const {
    // A prefix match, so a label that begins another one returns the first field in order:
    // "Cursor" finds "Cursor size".
    for (int field : all("field", scope()))
      if (host.page.text_of(field).starts_with(label)) return host.page.find("input", "", field);
    return -1;
  }
  // One input event per value, as a moving thumb sends them, then a single change that ends the
  // drag; values go as strings, as a browser sends them.
  void drag(const std::string& label, const std::vector<double>& values) {
    const int input = slider(label);
    for (double value : values) fire(input, "input", R"({"value":")" + plain_number(value) + R"("})");
    fire(input, "change");
  }
  std::vector<std::string> classes_of(const std::string& tag, const std::string& within) const {
    std::vector<std::string> classes;
    // Only elements whose direct parent has exactly the class within are kept. An element without
    // a class yields an empty string, so ElementsAre can tell which button is on.
    for (int id : in_inspector(tag))
      if (host.page.nodes.at(host.page.nodes.at(id).parent).attributes.count("class") &&
          host.page.nodes.at(host.page.nodes.at(id).parent).attributes.at("class") == within)
        classes.push_back(attribute(id, "class"));
    return classes;
  }
  Project saved() const { return Project::load(folder / "project.json").value(); }
  // Call this before the action under test; written() is then true once anything else, even the
  // same project, has been saved over the marker.
  void mark_untouched() const { testing::write_text(folder / "project.json", kUntouched); }
  bool written() const { return testing::read_text(folder / "project.json") != kUntouched; }
};

}  // namespace tarnwick::editor_testing
