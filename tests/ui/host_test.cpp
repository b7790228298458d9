/*
 * Tests the UI host through FakeHost, whose FakePage applies every message the host sends and
 * keeps them in page.messages and page.nodes. A component renders an Element tree; writing a State
 * schedules a render, which happens on loop.run_pending(), and the host then sends only the
 * differences as patches. The tests cover keyed list diffing, patches to attributes, properties,
 * styles and listeners, the lifetime of child components, background workers and timers tied to
 * that lifetime, the ordering of evaluations, replay to a fresh page, keyed scripts, channels,
 * routes, and memoised components and values.
 */
#include "ui/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/fake_page.h"
#include "ui/component.h"

namespace tarnwick::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeHost;

// A list of keyed items whose order the test changes.
class List final : public Component {
 public:
  // Starts as a, b, c; set or update takes effect on the page only after the loop runs.
  State<std::vector<std::string>> items{*this, {"a", "b", "c"}};
  std::vector<std::string> clicked;

  Element render() override {
    Element list = el("ul").cls("items");
    for (const auto& item : *items) {
      // The key lets the diff match li elements by name rather than position; the handler copies
      // item so it records the item it was rendered for.
      list.child(el("li").key(item).attr("data-name", item).on("click", [this, item] { clicked.push_back(item); }).text(item));
    }
    return list;
  }
};

// Members are built in declaration order: the loop before the host that uses it, the host before
// the mounted List.
struct Fixture {
  EventLoop loop;
  FakeHost host{loop};
  List* list = testing::mount<List>(host);

  // Scans every page node for a matching data-name, returning -1 when none matches, as after the
  // item is removed.
  int id_of(const std::string& name) {
    for (const auto& [id, node] : host.page.nodes)
      if (node.attributes.count("data-name") && node.attributes.at("data-name") == name) return id;
    return -1;
  }
  // The exact markup of the ul subtree, so both order and content are compared.
  std::string markup() { return host.page.html(host.page.find("ul")); }
};

TEST(KeyedDiff, MovesInsertsAndRemovesByKeyKeepingElements) {
  Fixture f;
  EXPECT_EQ(f.markup(), R"(<ul class="items"><li data-name="a">a</li><li data-name="b">b</li><li data-name="c">c</li></ul>)");
  // Node ids taken before any change, to prove that moved items keep their elements.
  const int a = f.id_of("a"), b = f.id_of("b"), c = f.id_of("c");

  // A rotation, a removal with an insert (a goes, x comes), shrinking to one, inserts on both
  // sides of a kept key, and emptying.
  const std::vector<std::vector<std::string>> orders{{"c", "a", "b"}, {"b", "x", "c"}, {"x"}, {"y", "x", "z"}, {}};
  for (const auto& order : orders) {
    f.list->items.set(order);
    f.loop.run_pending();
    std::string expected = R"(<ul class="items">)";
    for (const auto& item : order) expected += "<li data-name=\"" + item + "\">" + item + "</li>";
    EXPECT_EQ(f.markup(), expected + "</ul>");
    // Only the first order keeps a, b and c, so only then can their ids be compared.
    if (order == orders[0]) {
      EXPECT_EQ(f.id_of("a"), a);  // the same elements, moved
      EXPECT_EQ(f.id_of("b"), b);
      EXPECT_EQ(f.id_of("c"), c);
    }
  }
  // Removed elements are gone from the page, not just detached.
  EXPECT_EQ(f.host.page.nodes.size(), 2U);  // the body and the empty list
}

TEST(KeyedDiff, OneRenderPerTurnHoweverManyWrites) {
  Fixture f;
  const auto before = f.host.page.messages.size();
  // Three writes in one turn render once, with the final value a, b, d, so one message is added.
  f.list->items.set({"a"});
  f.list->items.set({"a", "b"});
  f.list->items.update([](auto& items) { items.push_back("d"); });
  f.loop.run_pending();
  EXPECT_EQ(f.host.page.messages.size(), before + 1);
  f.list->items.set({"a", "b", "d"});  // a render that changes nothing sends nothing
  f.loop.run_pending();
  EXPECT_EQ(f.host.page.messages.size(), before + 1);
}

TEST(Events, ReachTheHandlerOfTheElementClicked) {
  Fixture f;
  // FakePage::event builds the message the page would send for a click on that node id.
  f.host.receive(testing::FakePage::event(f.id_of("b"), "click"));
  f.host.receive(testing::FakePage::event(999, "click"));  // gone since: ignored
  EXPECT_THAT(f.list->clicked, ElementsAre("b"));
}

// Attributes, properties, styles and listeners change only where the view changed them.
class Form final : public Component {
 public:
  State<int> step{*this, 0};
  std::string typed;

  Element render() override {
    // value is written as a DOM property, which the page itself can change, as when the user drags
    // the slider.
    Element input = el("input").attr("type", "range").prop("value", std::string(std::to_string(*step)));
    if (*step == 0) input.attr("title", "first").style("width", "10px");
    // Only step 1 declares the listener; its options {true, false} appear on the fake page as the
    // listener text stop,.
    if (*step == 1) input.style("width", "20px").on("input", [this](const Event& e) { typed = e.value; }, {true, false});
    // A CSS custom property, set through style like any other.
    Element box = el("div").cls("stage").style("--ratio", "1.6");
    return el("div").child(std::move(input)).child(std::move(box));
  }
};

TEST(Patches, AttributesPropertiesStylesAndListeners) {
  EventLoop loop;
  FakeHost host(loop);
  Form* form = testing::mount<Form>(host);
  auto& page = host.page;
  const int input = page.find("input");
  EXPECT_EQ(page.nodes[input].attributes["title"], "first");
  EXPECT_EQ(page.nodes[input].styles["width"], "10px");
  EXPECT_TRUE(page.nodes[input].listeners.empty());

  // A page script takes over a style property the view does not declare.
  const int stage = page.find("div", "stage");
  // Written on the fake page directly, outside any patch, to show that the diff leaves undeclared
  // style properties alone.
  page.nodes[stage].styles["transform"] = "scale(2)";
  page.nodes[input].properties["value"] = "7";  // and the user drags the slider

  form->step.set(1);
  loop.run_pending();
  EXPECT_EQ(page.nodes[input].attributes.count("title"), 0U);
  EXPECT_EQ(page.nodes[input].styles["width"], "20px");
  EXPECT_EQ(page.nodes[input].listeners["input"], "stop,");
  EXPECT_EQ(page.nodes[input].properties["value"], "1");  // put back, though unchanged in the view
  EXPECT_EQ(page.nodes[stage].styles["transform"], "scale(2)");  // left alone
  EXPECT_EQ(page.nodes[stage].styles["--ratio"], "1.6");

  // The event's JSON carries value, which reaches the handler as e.value.
  host.receive(testing::FakePage::event(input, "input", R"({"value":"42"})"));
  EXPECT_EQ(form->typed, "42");

  form->step.set(2);
  loop.run_pending();
  // Step 2 declares neither the width nor the listener, so both are removed.
  EXPECT_EQ(page.nodes[input].styles.count("width"), 0U);
  EXPECT_TRUE(page.nodes[input].listeners.empty());
}

// A child component whose life the test watches.
struct Lifecycle {
  // Counts are kept in the parent so they outlive the Child instances they describe.
  int setups = 0;
  int destroyed = 0;
  std::vector<std::string> destroyed_keys;
};

class Child final : public Component {
 public:
  Lifecycle* record = nullptr;
  std::string name;
  // Writes through record, so record has to be set before the child is destroyed; name tells which
  // instance went.
  ~Child() override {
    ++record->destroyed;
    record->destroyed_keys.push_back(name);
  }
  void setup() override { ++record->setups; }
  Element render() override { return el("p").text(name); }
};

class Parent final : public Component {
 public:
  Lifecycle record;
  State<std::string> key{*this, "one"};
  State<bool> shown{*this, true};
  Element render() override {
    Element root = el("main");
    if (*shown) {
      // The key picks the child instance: the same key keeps it, a new key replaces it; the lambda
      // gives the child its record and name.
      root.child(component<Child>(*key, [this](Child& child) {
        child.record = &record;
        child.name = *key;
      }));
    }
    return root;
  }
};

TEST(Components, LiveWhileTypeAndKeyStayAndAreDestroyedOtherwise) {
  EventLoop loop;
  FakeHost host(loop);
  Parent* parent = testing::mount<Parent>(host);
  // Mounting renders once, so exactly one child has been set up.
  EXPECT_EQ(parent->record.setups, 1);
  parent->shown.set(true);  // a render that changes nothing keeps the child
  loop.run_pending();
  EXPECT_EQ(parent->record.setups, 1);
  EXPECT_EQ(parent->record.destroyed, 0);

  parent->key.set("two");  // a new key: a new child, the old one cleaned up
  loop.run_pending();
  EXPECT_EQ(parent->record.setups, 2);
  EXPECT_THAT(parent->record.destroyed_keys, ElementsAre("one"));
  // The new child's text now fills main.
  EXPECT_EQ(host.page.text_of(host.page.find("main")), "two");

  parent->shown.set(false);  // out of the tree: destroyed
  loop.run_pending();
  EXPECT_THAT(parent->record.destroyed_keys, ElementsAre("one", "two"));
}

class Worker final : public Component {
 public:
  // setup reads both pointers, so the parent's lambda has to set them before setup runs.
  std::mutex* gate = nullptr;
  int* delivered = nullptr;
  void setup() override {
    // The work runs on another thread, since it blocks on a mutex the test thread holds; its
    // result reaches the second lambda through run_pending. Both lambdas capture the pointers by
    // value, not this.
    spawn<int>([gate = gate] {
      std::lock_guard lock(*gate);  // waits until the test opens the gate
      return 7;
    }, [delivered = delivered](std::expected<int, WorkerFailure> value) { *delivered = value.value(); });
  }
  Element render() override { return el("span"); }
};

class WorkerParent final : public Component {
 public:
  State<bool> shown{*this, true};
  std::mutex gate;
  // Lets a test supply a mutex that outlives this component.
  std::mutex* gate_override = nullptr;
  int delivered = 0;
  Element render() override {
    Element root = el("div");
    if (*shown) root.child(component<Worker>("w", [this](Worker& w) {
      w.gate = gate_override ? gate_override : &gate;
      w.delivered = &delivered;
    }));
    return root;
  }
};

TEST(Components, AWorkersResultIsDroppedOnceItsComponentIsGone) {
  EventLoop loop;
  FakeHost host(loop);
  WorkerParent* parent = nullptr;
  // Allocated with new so the lock can be released at a chosen point, after the component is gone.
  std::unique_lock<std::mutex>* held = nullptr;
  host.mount([&] {
    auto made = std::make_unique<WorkerParent>();
    parent = made.get();
    // Locked inside the factory, before setup spawns the work, so the work cannot finish early.
    held = new std::unique_lock<std::mutex>(parent->gate);  // closed before the worker starts
    return made;
  });
  parent->shown.set(false);
  loop.run_pending();  // the worker's component is gone
  delete held;         // now the work finishes
  // 100 turns of 2 ms give the finished work every chance to deliver; delivered must stay 0.
  for (int i = 0; i < 100; ++i) {
    loop.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(parent->delivered, 0);
}

TEST(Components, AWorkersResultArrivesWhileItsComponentLives) {
  EventLoop loop;
  FakeHost host(loop);
  WorkerParent* parent = testing::mount<WorkerParent>(host);
  // Polls up to 500 turns of 2 ms, about a second, stopping as soon as 7 arrives.
  for (int i = 0; i < 500 && parent->delivered == 0; ++i) {
    loop.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(parent->delivered, 7);
}

class ThrowingWorker final : public Component {
 public:
  std::optional<WorkerFailure> failure;
  void setup() override {
    // The explicit -> int is needed because a lambda that only throws would deduce void.
    spawn<int>([]() -> int { throw std::runtime_error("out of luck"); },
               [this](std::expected<int, WorkerFailure> outcome) { failure = outcome.error(); });
  }
  Element render() override { return el("span"); }
};

TEST(Components, AWorkerThatThrowsReportsWhyInsteadOfAResult) {
  EventLoop loop;
  FakeHost host(loop);
  ThrowingWorker* worker = testing::mount<ThrowingWorker>(host);
  for (int i = 0; i < 500 && !worker->failure; ++i) {
    loop.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(worker->failure.has_value());
  // started is true here because the work ran and then threw; reason carries the exception's
  // message.
  EXPECT_TRUE(worker->failure->started);
  EXPECT_EQ(worker->failure->reason, "out of luck");
}

TEST(Components, AWorkerThatOutlivesItsPageReachesNoLoop) {
  // The page (host and loop) goes first; the worker's late result must go nowhere.
  std::mutex* gate = nullptr;
  // Declared outside the block so the lock outlives the loop and host.
  std::unique_ptr<std::unique_lock<std::mutex>> held;
  {
    EventLoop loop;
    FakeHost host(loop);
    host.mount([&] {
      auto made = std::make_unique<WorkerParent>();
      // Allocated with new so it stays valid after the component that holds the pointer is gone.
      gate = new std::mutex;  // outlives the page, as the worker waits on it
      made->gate_override = gate;
      held = std::make_unique<std::unique_lock<std::mutex>>(*gate);
      return made;
    });
  }
  held.reset();  // the work finishes now and hands its result to a host that is gone
  // Gives the released work time to finish and try to deliver.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Nothing to look at: AddressSanitizer reports a use of the gone loop.
  delete gate;
}

TEST(Evaluations, ArriveInOrderWithThePatches) {
  Fixture f;
  // evaluate queues its message with the render patches, so the page sees first(), then the batch
  // of patches, then after().
  f.host.evaluate("first()");
  f.list->items.set({"z"});
  f.loop.run_pending();
  f.host.evaluate("after()");
  const auto& messages = f.host.page.messages;
  ASSERT_GE(messages.size(), 3U);
  EXPECT_THAT(messages[messages.size() - 3], HasSubstr("first()"));
  EXPECT_THAT(messages[messages.size() - 2], HasSubstr("\"batch\""));
  EXPECT_THAT(messages[messages.size() - 1], HasSubstr("after()"));
}

class Focused final : public Component {
 public:
  // on_mounted code is sent when the element first appears on the page.
  Element render() override { return el("div").attr("tabindex", "0").on_mounted("el.focus()"); }
};

TEST(Replay, MountedCodeRunsOnceOnThePageAndAgainOnAFreshOne) {
  EventLoop loop;
  FakeHost host(loop);
  host.mount([] { return std::make_unique<Focused>(); });
  // An explicit render after mount must not send the mounted code a second time.
  host.render();
  EXPECT_EQ(host.page.mounted_code, std::vector<std::string>{"el.focus()"});
  testing::FakePage fresh;
  // replay yields the messages that rebuild the current state on a page that has seen nothing.
  for (const auto& message : host.replay()) fresh.apply(message);
  EXPECT_EQ(fresh.mounted_code, std::vector<std::string>{"el.focus()"});
}

TEST(Replay, AFreshPageGetsTheWholeTreeAndTheInstalledScripts) {
  Fixture f;
  // An installed script is kept for replay, while the evaluated once() is not.
  f.host.install_script("window.preview = 1");
  f.host.evaluate("once()");
  testing::FakePage fresh;
  for (const auto& message : f.host.replay()) fresh.apply(message);
  EXPECT_EQ(fresh.html(fresh.find("ul")), f.markup());
  EXPECT_THAT(fresh.evaluated, ElementsAre("window.preview = 1"));
  // Events from the fresh page reach the same handlers.
  f.host.receive(testing::FakePage::event(f.id_of("c"), "click"));
  EXPECT_THAT(f.list->clicked, ElementsAre("c"));
}

TEST(Replay, AScriptInstalledUnderAKeyReplacesItsPredecessorInPlace) {
  Fixture f;
  f.host.install_script("script", "window.script = 1");
  // A keyed install returns a handle; a second install under the same key takes the earlier one's
  // place, after the unkeyed script.
  const auto first = f.host.install_script("track", "setTrack(1)");
  const auto second = f.host.install_script("track", "setTrack(2)");
  f.host.uninstall_script(first);  // an owner that was replaced withdraws nothing
  testing::FakePage fresh;
  for (const auto& message : f.host.replay()) fresh.apply(message);
  EXPECT_THAT(fresh.evaluated, ElementsAre("window.script = 1", "setTrack(2)"));
  // The current handle does withdraw its script, leaving only the unkeyed one.
  f.host.uninstall_script(second);
  testing::FakePage later;
  for (const auto& message : f.host.replay()) later.apply(message);
  EXPECT_THAT(later.evaluated, ElementsAre("window.script = 1"));
}

TEST(Channels, AReplacedHandlerCanNotRemoveItsSuccessor) {
  Fixture f;
  std::vector<std::string> got;
  // Registering again under tw replaces the old handler; the handle says which registration to
  // remove.
  const auto old_handler = f.host.on_channel("tw", [&](std::string_view) { got.emplace_back("old"); });
  const auto new_handler = f.host.on_channel("tw", [&](std::string_view) { got.emplace_back("new"); });
  f.host.off_channel(old_handler);
  f.host.receive(R"({"type":"channel","name":"tw","data":"1"})");
  f.host.off_channel(new_handler);
  f.host.receive(R"({"type":"channel","name":"tw","data":"2"})");
  EXPECT_THAT(got, ElementsAre("new"));
}

TEST(Channels, MessagesReachTheirHandlerInOrder) {
  Fixture f;
  std::vector<std::string> got;
  f.host.on_channel("preview", [&](std::string_view data) { got.emplace_back(data); });
  f.host.receive(R"({"type":"channel","name":"preview","data":"{\"tick\":1}"})");
  f.host.receive(R"({"type":"channel","name":"preview","data":"{\"tick\":2}"})");
  // A message for a name with no handler is dropped.
  f.host.receive(R"({"type":"channel","name":"other","data":"1"})");
  EXPECT_THAT(got, ElementsAre(R"({"tick":1})", R"({"tick":2})"));
}

TEST(Routes, AnswerOnTheCallingThread) {
  Fixture f;
  f.host.register_route("media", [](const RouteRequest& request) {
    return RouteResponse{206, {{"Content-Range", "bytes 0-1/2"}}, request.path};
  });
  RouteResponse answered;
  // answer_route is called from another thread; join completes before answered is read.
  std::thread([&] { answered = f.host.answer_route({"/media/abc.mov", "bytes=0-"}); }).join();
  EXPECT_EQ(answered.status, 206);
  EXPECT_EQ(answered.body, "/media/abc.mov");
  // A path whose first segment has no route gets 404.
  EXPECT_EQ(f.host.answer_route({"/other/x", {}}).status, 404);
}

}  // namespace
}  // namespace tarnwick::ui

namespace tarnwick::ui {
namespace {

class Row final : public Component {
 public:
  std::string label;
  // Points at the parent's counter, so renders of every row add up in one place.
  int* renders = nullptr;
  Element render() override {
    ++*renders;
    return el("li").text(label);
  }
};

class Rows final : public Component {
 public:
  State<std::vector<std::string>> labels{*this, {"a", "b", "c"}};
  int renders = 0;
  Element render() override {
    Element list = el("ul");
    for (std::size_t i = 0; i < labels->size(); ++i) {
      const std::string label = (*labels)[i];
      // Keyed by position, with the label as the summary: a row renders again only when its label
      // differs from the last render.
      list.child(memo_component<Row>(std::to_string(i), label, [this, label](Row& row) {
        row.label = label;
        row.renders = &renders;
      }));
    }
    return list;
  }
};

// A component whose render is another component, as a loader shows what it loaded.
class Inner final : public Component {
 public:
  State<int> count{*this, 0};
  Element render() override { return el("p").text(std::to_string(*count)); }
};
class Outer final : public Component {
 public:
  Inner* inner = nullptr;
  Element render() override {
    // The render is Inner's element itself, so Outer adds no element of its own.
    return component<Inner>("inner", [this](Inner& made) { inner = &made; });
  }
};
class Holder final : public Component {
 public:
  Outer* outer = nullptr;
  Element render() override {
    return el("main").child(component<Outer>("outer", [this](Outer& made) { outer = &made; }));
  }
};

TEST(Components, AComponentThatRendersAnotherKeepsItsElementAcrossRenders) {
  EventLoop loop;
  testing::FakeHost host(loop);
  Holder* holder = testing::mount<Holder>(host);
  // The p element's id before the count changes.
  const int before = host.page.find("p");
  holder->outer->inner->count.set(1);
  loop.run_pending();
  // Recreating the element would restart whatever it holds, such as a playing video.
  EXPECT_EQ(host.page.find("p"), before);
  EXPECT_EQ(host.page.text_of(before), "1");
}

TEST(Memo, AnItemWhoseSummaryStaysIsNeitherRenderedNorPatched) {
  EventLoop loop;
  testing::FakeHost host(loop);
  Rows* rows = testing::mount<Rows>(host);
  EXPECT_EQ(rows->renders, 3);
  const auto messages = host.page.messages.size();
  rows->labels.set({"a", "B", "c"});
  loop.run_pending();
  EXPECT_EQ(rows->renders, 4);  // only the changed row
  // One message only, the patch for the changed row.
  ASSERT_EQ(host.page.messages.size(), messages + 1);
  EXPECT_THAT(host.page.messages.back(), ::testing::HasSubstr("\"B\""));
  EXPECT_EQ(host.page.html(host.page.find("ul")), "<ul><li>a</li><li>B</li><li>c</li></ul>");

  rows->labels.set({"a", "B"});  // a row leaves: its component goes, the others stay untouched
  loop.run_pending();
  // Removing the last row renders none of the others.
  EXPECT_EQ(rows->renders, 4);
  EXPECT_EQ(host.page.html(host.page.find("ul")), "<ul><li>a</li><li>B</li></ul>");
}

}  // namespace
}  // namespace tarnwick::ui

namespace tarnwick::ui {
namespace {

// A costly value that depends on one input, and a component that polls while it lives.
class Derived final : public Component {
 public:
  State<int> input{*this, 1};
  State<int> unrelated{*this, 0};
  // Caches the result of get for its input; changed() tells whether the last get computed afresh.
  Memo<std::string, int> costly{*this};
  int computed = 0;
  std::vector<bool> changed_after_render;
  Element render() override {
    // Input 1 computes x; setting unrelated to 5 reuses it (changed false); input 3 computes xxx,
    // giving two computations and the text xxx5.
    const std::string& value = costly.get(*input, [this](int n) {
      ++computed;
      return std::string(static_cast<std::size_t>(n), 'x');
    });
    return el("p").text(value + std::to_string(*unrelated));
  }
  // Runs after each render, recording one flag per render: mount, the unrelated change and the
  // input change.
  void after_render() override { changed_after_render.push_back(costly.changed()); }
};

TEST(Memo, ADerivedValueIsComputedAgainOnlyWhenItsInputChanges) {
  EventLoop loop;
  testing::FakeHost host(loop);
  Derived* derived = testing::mount<Derived>(host);
  derived->unrelated.set(5);
  loop.run_pending();
  derived->input.set(3);
  loop.run_pending();
  EXPECT_EQ(derived->computed, 2);
  EXPECT_EQ(derived->changed_after_render, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(host.page.text_of(host.page.find("p")), "xxx5");
}

class Poller final : public Component {
 public:
  int* ticks = nullptr;
  int* once = nullptr;
  std::chrono::milliseconds once_after{1};
  void setup() override {
    // Both tasks are tied to this component, so destroying it stops the repeat and cancels the
    // delayed one.
    every(std::chrono::milliseconds(1), [this] { ++*ticks; });
    after(once_after, [this] { ++*once; });
  }
  Element render() override { return el("span"); }
};

class PollerParent final : public Component {
 public:
  State<bool> shown{*this, true};
  int ticks = 0;
  int once = 0;
  std::chrono::milliseconds once_after{1};
  Element render() override {
    Element root = el("div");
    if (*shown) root.child(component<Poller>("p", [this](Poller& p) {
      p.ticks = &ticks;
      p.once = &once;
      p.once_after = once_after;
    }));
    return root;
  }
};

TEST(Components, APeriodicTaskRunsOnlyWhileItsComponentLives) {
  EventLoop loop;
  testing::FakeHost host(loop);
  PollerParent* parent = testing::mount<PollerParent>(host);
  // Up to 50 turns of 2 ms, stopping once three ticks have run.
  for (int i = 0; i < 50 && parent->ticks < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loop.run_pending();
  }
  EXPECT_GE(parent->ticks, 3);
  parent->shown.set(false);
  loop.run_pending();
  // Taken after the component is destroyed; later turns must not add ticks.
  const int stopped_at = parent->ticks;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loop.run_pending();
  }
  EXPECT_EQ(parent->ticks, stopped_at);
  EXPECT_EQ(parent->once, 1) << "a delayed task runs once";
}

TEST(Components, ADelayedTaskOfAComponentThatIsGoneNeverRuns) {
  EventLoop loop;
  testing::FakeHost host(loop);
  PollerParent* parent = nullptr;
  host.mount([&] {
    auto made = std::make_unique<PollerParent>();
    // 20 ms, long enough that the component is destroyed before the task is due.
    made->once_after = std::chrono::milliseconds(20);
    parent = made.get();
    return made;
  });
  parent->shown.set(false);
  loop.run_pending();
  // 20 turns of 2 ms run past the 20 ms delay, so a task still pending would have run.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loop.run_pending();
  }
  EXPECT_EQ(parent->once, 0);
}

}  // namespace
}  // namespace tarnwick::ui
