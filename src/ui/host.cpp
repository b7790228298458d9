/*
 * Keeps a tree of what was last rendered and turns each render into patch operations for the
 * page's runtime.js. render expands the root component slot through expand, diffs it against the
 * previous tree in reconcile and reconcile_children, collects compact JSON ops in a Pass and sends
 * them as one "batch" message through deliver. Component instances live in instances_ keyed by a
 * path of slot types and child keys; those not visited in a pass are destroyed. receive takes page
 * messages: events, dispatched by node id through by_id_, and channel messages. replay rebuilds a
 * fresh page and reinstalls scripts, and routes sit behind a mutex because answer_route runs on
 * worker threads.
 */
#include "ui/host.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "ui/component.h"

namespace tarnwick::ui {

// One node as the page holds it: id is the page-side id, children keep their page order, and the
// fields are what the last render sent.
struct Host::RenderedNode {
  int id = 0;
  Element::Kind kind = Element::Kind::Element;
  std::string tag;
  bool svg = false;
  std::string key;
  std::string text;
  Fields<std::string> attributes;
  Fields<PropValue> properties;
  Fields<std::string> styles;
  Fields<Listener> listeners;
  std::optional<std::string> mounted;  // run again when a fresh page is given this node
  std::vector<RenderedNode> children;
};

namespace {

// Patch operations, each a compact JSON array; runtime.js applies them.
class Op {
 public:
  // Each op is a JSON array whose first item is its name, so
  // Op("a").id(7).text("href").text("/x").done() gives ["a",7,"href","/x"].
  explicit Op(const char* name) { out_.begin_array().string(name); }
  Op& id(int value) {
    out_.u64(static_cast<std::uint64_t>(value));
    return *this;
  }
  Op& text(std::string_view value) {
    out_.string(value);
    return *this;
  }
  // Null stands for removal, used for attributes and styles that are gone.
  Op& optional_text(const std::string* value) {
    if (value) out_.string(*value); else out_.null();
    return *this;
  }
  Op& flag(bool value) {
    out_.boolean(value);
    return *this;
  }
  // A PropValue is written as a JSON boolean, number or string, in that order of checks.
  Op& value(const PropValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) out_.boolean(*b);
    else if (const auto* d = std::get_if<double>(&value)) out_.f64(*d);
    else out_.string(std::get<std::string>(value));
    return *this;
  }
  std::string done() {
    out_.end_array();
    return out_.take();
  }

 private:
  json::Writer out_;
};

// The ops are already JSON, so they are joined raw: two ops A and B give
// {"type":"batch","ops":[A,B]}.
std::string batch_message(const std::vector<std::string>& ops) {
  std::string message = R"({"type":"batch","ops":[)";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) message += ',';
    message += ops[i];
  }
  return message + "]}";
}

// The code goes through the JSON writer, so it arrives as one escaped string.
std::string eval_message(std::string_view code) {
  json::Writer out;
  out.begin_object().key("type").string("eval").key("code").string(code).end_object();
  return out.take();
}

// These two are resent every render because the user can change them on the page without a render.
bool always_applied(const std::string& property) { return property == "value" || property == "checked"; }

// Fields missing from data keep the Event defaults. Text fields also take numbers, formatted by
// fmt, so 3.5 becomes "3.5"; a flag that is not a boolean reads as false and a non-number reads as
// 0.
Event read_event(const std::string& type, std::optional<json::Value> data) {
  Event event;
  event.type = type;
  if (!data) return event;
  auto text = [&](const char* name, std::string& out) {
    if (auto v = data->member(name)) {
      if (auto s = v->string()) out = *s;
      else if (auto n = v->f64()) out = fmt::format("{}", *n);
    }
  };
  auto flag = [&](const char* name, bool& out) {
    if (auto v = data->member(name)) out = v->boolean().value_or(false);
  };
  auto number = [&](const char* name, double& out) {
    if (auto v = data->member(name)) out = v->f64().value_or(0);
  };
  text("value", event.value);
  flag("checked", event.checked);
  text("key", event.key);
  text("code", event.code);
  flag("shift", event.shift);
  flag("ctrl", event.ctrl);
  flag("alt", event.alt);
  flag("meta", event.meta);
  number("x", event.x);
  number("y", event.y);
  number("width", event.width);
  number("height", event.height);
  return event;
}

}  // namespace

// After close, tasks are dropped without running; the mutex orders close against posts from other
// threads.
void Inbox::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (loop_ != nullptr) loop_->post(std::move(task));
}

void Inbox::close() {
  std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

Host::Host(Loop& loop) : loop_(loop) {}

// With no close handler set, closing goes straight to quit.
void Host::request_close() {
  if (close_handler_)
    close_handler_();
  else
    quit();
}

// The base quit only calls the quit handler, if one is set.
void Host::quit() {
  if (quit_handler_) quit_handler_();
}

Host::~Host() {
  // Closing the inbox first drops anything other threads post from here on.
  inbox_->close();
  // Components go first, deepest first, while the host they may call on still exists.
  for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) it->second.component.reset();
  instances_.clear();
}

// Stores the root factory and renders at once, before returning.
void Host::mount(std::function<std::unique_ptr<Component>()> make_root) {
  make_root_ = std::move(make_root);
  render();
}

// Requests made before the loop runs the render collapse into one render.
void Host::schedule_render() {
  if (render_pending_) return;
  render_pending_ = true;
  loop_.post([this] { render(); });
}

// A render asked for while one is running is dropped by the rendering_ guard; render_pending_ is
// cleared first so a later schedule_render can post again.
void Host::render() {
  render_pending_ = false;
  if (!make_root_ || rendering_) return;
  rendering_ = true;
  ++renders_;
  visited_.clear();

  // The root is wrapped in a slot of type Component keyed "root", so its instance path is "@"
  // followed by that type's name.
  Pass pass;
  ComponentSlot slot;
  slot.type = typeid(Component);
  slot.key = "root";
  slot.make = make_root_;
  Element root = Element::component(std::move(slot));
  std::string path;
  auto next = std::make_unique<RenderedNode>(reconcile(tree_.get(), root, path, pass));
  // On the first render, or when the root node was replaced, the old root is removed and the new
  // one inserted into container 0 with follower 0.
  if (!tree_ || tree_->id != next->id) {
    if (tree_) pass.ops.push_back(Op("r").id(tree_->id).done());
    pass.ops.push_back(Op("i").id(0).id(next->id).id(0).done());
  }
  tree_ = std::move(next);
  // by_id_ points into tree_ and is only valid until the next render replaces it.
  by_id_.clear();
  index(*tree_);

  // Components that left the tree are destroyed, the deepest first.
  for (auto it = instances_.begin(); it != instances_.end();) {
    // Only instances whose path this pass visited, directly or through keep_instances_under, are
    // kept.
    if (visited_.count(it->first) == 0) {
      it = instances_.erase(it);
    } else {
      ++it;
    }
  }
  // Mount ops go last so each mounted script runs once every node is already in place.
  pass.ops.insert(pass.ops.end(), pass.mounted.begin(), pass.mounted.end());
  if (!pass.ops.empty()) deliver(batch_message(pass.ops));
  // Cleared before after_render so a render asked for there is not refused.
  rendering_ = false;
  // Every component here was visited this pass, so none of them was erased above.
  for (Component* component : pass.rendered) component->after_render();
}

// Appends "@" and the slot's type name to path and leaves it so; reconcile cuts path back to its
// base length afterwards.
Element Host::expand(Element& slot_element, std::string& path, Pass& pass) {
  ComponentSlot& slot = slot_element.slot();
  path += "@";
  path += slot.type.name();
  auto& instance = instances_[path];
  // A different type at the same path replaces the instance: the old one is destroyed before the
  // new one is made, then host_ is set, configure runs and setup runs once. Existing instances
  // only get configure again.
  if (!instance.component || instance.type != slot.type) {
    instance.component.reset();
    instance.type = slot.type;
    instance.component = slot.make();
    instance.component->host_ = this;
    if (slot.configure) slot.configure(*instance.component);
    instance.component->setup();
  } else if (slot.configure) {
    slot.configure(*instance.component);
  }
  visited_.insert(path);
  instance.memo = slot.memo;
  pass.rendered.push_back(instance.component.get());
  Element rendered = instance.component->render();
  // The rendered element takes the slot's key when it has none, so the parent still finds it by
  // key.
  if (rendered.key().empty()) rendered.key(slot.key);
  return rendered;
}

// A subtree is skipped only for a component slot with a memo whose instance exists with the same
// type and an equal memo, and whose old node had the same key.
bool Host::unchanged(Element& element, const std::string& path, const RenderedNode* old) {
  if (!old || element.kind() != Element::Kind::Component) return false;
  const ComponentSlot& slot = element.slot();
  if (!slot.memo) return false;
  auto found = instances_.find(path + "@" + slot.type.name());
  return found != instances_.end() && found->second.type == slot.type && found->second.memo == slot.memo &&
         old->key == slot.key;
}

void Host::keep_instances_under(const std::string& path) {
  // instances_ is ordered, so every path starting with the prefix follows lower_bound without a
  // gap; all of them are marked visited so the prune keeps them.
  for (auto it = instances_.lower_bound(path); it != instances_.end() && it->first.starts_with(path); ++it)
    visited_.insert(it->first);
}

// Returns the node for this place in the tree, appending ops to pass; path is back at its starting
// length on return.
Host::RenderedNode Host::reconcile(RenderedNode* old, Element& next, std::string& path, Pass& pass) {
  const std::size_t base = path.size();
  if (unchanged(next, path, old)) {
    // Nothing it shows has changed: its part of the page stays exactly as it is.
    keep_instances_under(path + "@");
    // The old node moves out whole with its ids, and no ops are sent for it.
    return std::move(*old);
  }
  // A placeholder; the loop expands a component that renders another component, each level adding
  // its own "@type" to path.
  Element expanded("#none");
  Element* element = &next;
  while (element->kind() == Element::Kind::Component) {
    expanded = expand(*element, path, pass);
    element = &expanded;
  }

  RenderedNode node;
  node.kind = element->kind();
  node.tag = element->tag();
  node.svg = element->in_svg();
  // The parent finds this node again by the key it gave, also when a component renders another.
  node.key = next.key();
  node.text = element->text_value();
  // The element is not used again after this render, so its fields move into the node.
  node.attributes = std::move(element->attributes());
  node.properties = std::move(element->properties());
  node.styles = std::move(element->styles());
  node.listeners = std::move(element->listeners());
  node.mounted = element->mounted();

  // A node is reused only with the same kind, tag and svg flag; otherwise it gets a new id and
  // full creation ops, and the parent removes the old one.
  const bool same = old && old->kind == node.kind && old->tag == node.tag && old->svg == node.svg;
  if (!same) {
    // Ids come from a counter and are never reused.
    node.id = next_id_++;
    if (node.kind == Element::Kind::Text) {
      pass.ops.push_back(Op("t").id(node.id).text(node.text).done());
    } else {
      pass.ops.push_back(Op("c").id(node.id).text(node.tag).flag(node.svg).done());
      for (const auto& [name, value] : node.attributes) pass.ops.push_back(Op("a").id(node.id).text(name).text(value).done());
      for (const auto& [name, value] : node.properties) pass.ops.push_back(Op("p").id(node.id).text(name).value(value).done());
      for (const auto& [name, value] : node.styles) pass.ops.push_back(Op("s").id(node.id).text(name).text(value).done());
      for (const auto& [event, listener] : node.listeners)
        pass.ops.push_back(Op("l").id(node.id).text(event).flag(listener.flags.stop_propagation)
                               .flag(listener.flags.prevent_default).done());
    }
    // Only newly created nodes get a mount op; a kept node does not rerun its mounted script.
    if (element->mounted()) pass.mounted.push_back(Op("m").id(node.id).text(*element->mounted()).done());
  } else {
    node.id = old->id;
    if (node.kind == Element::Kind::Text) {
      if (old->text != node.text) pass.ops.push_back(Op("x").id(node.id).text(node.text).done());
    } else {
      for (const auto& [name, value] : node.attributes) {
        const auto* before = old->attributes.find(name);
        if (!before || *before != value) pass.ops.push_back(Op("a").id(node.id).text(name).text(value).done());
      }
      for (const auto& [name, value] : old->attributes)
        if (!node.attributes.find(name)) pass.ops.push_back(Op("a").id(node.id).text(name).optional_text(nullptr).done());
      for (const auto& [name, value] : node.properties) {
        const auto* before = old->properties.find(name);
        // The user's hand may have moved a value or a check box since the last render.
        if (always_applied(name) || !before || *before != value)
          pass.ops.push_back(Op("p").id(node.id).text(name).value(value).done());
      }
      // Only the style properties this view declares are touched; others belong to page scripts.
      for (const auto& [name, value] : node.styles) {
        const auto* before = old->styles.find(name);
        if (!before || *before != value) pass.ops.push_back(Op("s").id(node.id).text(name).text(value).done());
      }
      for (const auto& [name, value] : old->styles)
        if (!node.styles.find(name)) pass.ops.push_back(Op("s").id(node.id).text(name).optional_text(nullptr).done());
      for (const auto& [event, listener] : node.listeners) {
        const auto* before = old->listeners.find(event);
        const ListenerFlags& flags = listener.flags;
        if (!before || before->flags.stop_propagation != flags.stop_propagation ||
            before->flags.prevent_default != flags.prevent_default)
          pass.ops.push_back(Op("l").id(node.id).text(event).flag(flags.stop_propagation).flag(flags.prevent_default).done());
      }
      for (const auto& [event, listener] : old->listeners)
        if (!node.listeners.find(event)) pass.ops.push_back(Op("u").id(node.id).text(event).done());
    }
  }
  // Children are diffed against the old ones only when the node was reused; otherwise every child
  // is created fresh.
  if (node.kind == Element::Kind::Element) reconcile_children(node, same ? old : nullptr, element->children(), path, pass);
  path.resize(base);
  return node;
}

// Matches new children to old ones by key, or by position among the unkeyed, reconciles each,
// removes the old ones not kept, then inserts the new and moved ones.
void Host::reconcile_children(RenderedNode& node, RenderedNode* old, std::vector<Element>& next, std::string& path,
                              Pass& pass) {
  std::vector<RenderedNode> empty;
  auto& before = old ? old->children : empty;
  // Views into the old keys; with duplicate old keys emplace keeps the first.
  std::unordered_map<std::string_view, std::size_t> keyed;
  std::vector<std::size_t> unkeyed;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].key.empty())
      unkeyed.push_back(i);
    else
      keyed.emplace(before[i].key, i);
  }
  // Matches are all found first: reconciling a child may move its old node's fields away.
  std::vector<std::optional<std::size_t>> matches(next.size());
  std::vector<bool> claimed(before.size(), false);
  std::size_t unkeyed_seen = 0;
  for (std::size_t j = 0; j < next.size(); ++j) {
    const std::string& key = next[j].key();
    if (key.empty()) {
      // Unkeyed children pair by their order among the unkeyed: old [a(keyed), x, y] and new [x',
      // b(keyed), y'] give x' to x and y' to y.
      if (unkeyed_seen < unkeyed.size()) matches[j] = unkeyed[unkeyed_seen];
      ++unkeyed_seen;
    } else if (auto found = keyed.find(key); found != keyed.end() && !claimed[found->second]) {
      matches[j] = found->second;
    }
    if (matches[j]) claimed[*matches[j]] = true;
  }

  std::vector<bool> kept(before.size(), false);
  std::vector<bool> fresh(next.size(), false);
  node.children.reserve(next.size());
  unkeyed_seen = 0;
  const std::size_t base = path.size();
  for (std::size_t j = 0; j < next.size(); ++j) {
    const std::string& key = next[j].key();
    if (key.empty()) {
      // Instance paths use "/#n" for the nth unkeyed child and "/k" plus the key for keyed ones,
      // so a component follows its key or its unkeyed position.
      path += "/#";
      path += std::to_string(unkeyed_seen++);
    } else {
      path += "/k";
      path += key;
    }
    const auto match = matches[j];
    RenderedNode* candidate = match ? &before[*match] : nullptr;
    const int candidate_id = candidate ? candidate->id : -1;
    RenderedNode child = reconcile(candidate, next[j], path, pass);
    path.resize(base);
    // An old node counts as kept only if reconcile kept its id; a matched node whose kind or tag
    // changed is fresh, and the old one is removed below.
    if (candidate && candidate_id == child.id)
      kept[*match] = true;
    else
      fresh[j] = true;
    node.children.push_back(std::move(child));
  }
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!kept[i]) pass.ops.push_back(Op("r").id(before[i].id).done());  // ids survive a move

  // Kept children that changed their order are moved; new ones are inserted before their follower.
  bool reordered = false;
  {
    // Walks the kept children in their new order against their old order; for old [A,B,C] and new
    // [B,A,C], B meets A at the first step and every child is reinserted.
    std::size_t cursor = 0;
    for (std::size_t j = 0; j < node.children.size() && !reordered; ++j) {
      if (fresh[j]) continue;
      while (cursor < before.size() && !kept[cursor]) ++cursor;
      reordered = cursor >= before.size() || before[cursor].id != node.children[j].id;
      ++cursor;
    }
  }
  int follower = 0;
  // Backwards, so each insert's follower is already in place; the last child gets follower 0. For
  // new [A,N,C] with only N fresh, one op inserts N before C.
  for (std::size_t j = node.children.size(); j-- > 0;) {
    if (reordered || fresh[j]) pass.ops.push_back(Op("i").id(node.id).id(node.children[j].id).id(follower).done());
    follower = node.children[j].id;
  }
}

void Host::index(RenderedNode& node) {
  // Only nodes with listeners are indexed, since by_id_ serves dispatch alone.
  if (!node.listeners.empty()) by_id_[node.id] = &node;
  for (auto& child : node.children) index(child);
}

// Builds a subtree from scratch: each child is created, then inserted with follower 0 in order;
// mount ops are gathered apart so they can go last.
void Host::create_ops(const RenderedNode& node, std::vector<std::string>& ops, std::vector<std::string>& mounted) const {
  if (node.mounted) mounted.push_back(Op("m").id(node.id).text(*node.mounted).done());
  if (node.kind == Element::Kind::Text) {
    ops.push_back(Op("t").id(node.id).text(node.text).done());
    return;
  }
  ops.push_back(Op("c").id(node.id).text(node.tag).flag(node.svg).done());
  for (const auto& [name, value] : node.attributes) ops.push_back(Op("a").id(node.id).text(name).text(value).done());
  for (const auto& [name, value] : node.properties) ops.push_back(Op("p").id(node.id).text(name).value(value).done());
  for (const auto& [name, value] : node.styles) ops.push_back(Op("s").id(node.id).text(name).text(value).done());
  for (const auto& [event, listener] : node.listeners)
    ops.push_back(Op("l").id(node.id).text(event).flag(listener.flags.stop_propagation)
                      .flag(listener.flags.prevent_default).done());
  for (const auto& child : node.children) {
    create_ops(child, ops, mounted);
    ops.push_back(Op("i").id(node.id).id(child.id).id(0).done());
  }
}

// A reset first, then the whole tree and the root's insert into container 0, mounts after, then
// each installed script as its own eval message in install order.
std::vector<std::string> Host::replay() const {
  std::vector<std::string> messages;
  if (tree_) {
    std::vector<std::string> ops{Op("reset").done()};
    std::vector<std::string> mounted;
    create_ops(*tree_, ops, mounted);
    ops.push_back(Op("i").id(0).id(tree_->id).id(0).done());
    ops.insert(ops.end(), mounted.begin(), mounted.end());
    messages.push_back(batch_message(ops));
  }
  for (const auto& script : installed_scripts_) messages.push_back(eval_message(script.code));
  return messages;
}

// Runs once and is not recorded, so a reloaded page does not get it again.
void Host::evaluate(std::string code) { deliver(eval_message(code)); }

std::uint64_t Host::install_script(std::string code) { return install_script({}, std::move(code)); }

// Runs the code now and records it for replay. A non-empty key that is already present replaces
// that entry in place under the new id; an empty key always appends. Ids share one counter with
// channels.
std::uint64_t Host::install_script(std::string key, std::string code) {
  const std::uint64_t id = next_registration_++;
  evaluate(code);
  auto same = std::find_if(installed_scripts_.begin(), installed_scripts_.end(),
                           [&](const Script& script) { return !key.empty() && script.key == key; });
  if (same != installed_scripts_.end())
    *same = Script{id, std::move(key), std::move(code)};
  else
    installed_scripts_.push_back(Script{id, std::move(key), std::move(code)});
  return id;
}

void Host::uninstall_script(std::uint64_t id) {
  // Only stops the replay; code that already ran on the page stays in effect.
  std::erase_if(installed_scripts_, [id](const Script& script) { return script.id == id; });
}

std::uint64_t Host::on_channel(std::string name, std::function<void(std::string_view)> handler) {
  const std::uint64_t id = next_registration_++;
  // One handler per name: a new registration replaces the old one, whose id then matches nothing
  // in off_channel.
  channels_[std::move(name)] = ChannelHandler{id, std::move(handler)};
  return id;
}

void Host::off_channel(std::uint64_t id) {
  std::erase_if(channels_, [id](const auto& entry) { return entry.second.id == id; });
}

void Host::register_route(std::string name, RouteHandler handler) {
  std::lock_guard lock(routes_mutex_);
  // A second route of the same name replaces the first.
  routes_[std::move(name)] = std::move(handler);
}

RouteResponse Host::answer_route(const RouteRequest& request) const {
  // "/media/abc.mov" → the route "media".
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // The name runs up to the first slash, or to the end: "/media" gives "media". An unknown name
  // gets a default RouteResponse.
  const std::string name(path.substr(0, path.find('/')));
  RouteHandler handler;
  {
    std::lock_guard lock(routes_mutex_);
    auto found = routes_.find(name);
    if (found == routes_.end()) return RouteResponse{};
    // The handler is copied so it runs outside the lock, letting several answers run at once and
    // routes change meanwhile.
    handler = found->second;
  }
  return handler(request);
}

void Host::receive(std::string_view message) {
  auto document = json::parse(message);
  // Malformed messages and unknown types are ignored without a reply.
  if (!document) return;
  const json::Value root = document->root();
  auto type = root.member("type");
  if (!type) return;
  const std::string kind = type->string().value_or("");
  if (kind == "event") {
    auto id = root.member("id");
    auto event = root.member("event");
    if (!id || !event) return;
    // A missing or non-numeric id reads as 0 and an unknown event name as empty; dispatch then
    // finds nothing.
    dispatch(static_cast<int>(id->u32().value_or(0)), event->string().value_or(""),
             read_event(event->string().value_or(""), root.member("data")));
  } else if (kind == "channel") {
    auto name = root.member("name");
    auto data = root.member("data");
    if (!name || !data) return;
    auto found = channels_.find(name->string().value_or(""));
    if (found == channels_.end()) return;
    auto handler = found->second.handler;  // the handler may replace or remove itself
    // data is handed over when it is a JSON string; any other value arrives as the text "null".
    handler(data->string().value_or("null"));
  }
}

// Looks the node up in by_id_ and runs the listener for that event name; an unknown id or event
// does nothing.
void Host::dispatch(int id, const std::string& event, const Event& data) {
  auto node = by_id_.find(id);
  if (node == by_id_.end()) return;  // the element went away since the page sent it
  const Listener* listener = node->second->listeners.find(event);
  if (!listener) return;
  auto run = listener->handler;  // a render during the handler replaces the tree
  run(data);
}

}  // namespace tarnwick::ui
