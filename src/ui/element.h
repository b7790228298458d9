#pragma once

// Element trees: what a component's render returns. Built with a small fluent builder:
//
//   el("li").key(entry.name).cls(on ? "on" : "").on("click", [&] { select(entry); })
//       .child(el("span").cls("name").text(entry.name))
//
// A tree node is an element (HTML, or SVG in the SVG namespace), a text, or a child component.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::ui {

class Component;

// What the page reports of a DOM event, as much as the handlers need.
struct Event {
  std::string type;
  std::string value;    // the target's value (inputs)
  bool checked = false; // the target's checked state (checkboxes)
  std::string key;      // keyboard events
  std::string code;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  double x = 0;  // pointer position relative to the target's box, in CSS pixels
  double y = 0;
  double width = 0;  // the target's box
  double height = 0;
};

struct ListenerFlags {
  bool stop_propagation = false;
  bool prevent_default = false;
};

struct Listener {
  std::function<void(const Event&)> handler;
  ListenerFlags flags;
};

// A DOM property, set on the element object rather than as an attribute.
using PropValue = std::variant<bool, double, std::string>;

// Named fields of an element, in the order they were first set; a handful each, so a vector.
template <class T>
class Fields {
 public:
  using Entry = std::pair<std::string, T>;
  void set(std::string name, T value) {
    for (auto& [existing, held] : entries_)
      if (existing == name) {
        held = std::move(value);
        return;
      }
    entries_.emplace_back(std::move(name), std::move(value));
  }
  const T* find(std::string_view name) const {
    for (const auto& [existing, held] : entries_)
      if (existing == name) return &held;
    return nullptr;
  }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

class Element;

// A child component: its type, its key, how to make it, and how to hand it this render's inputs.
struct ComponentSlot {
  std::type_index type = typeid(void);
  std::string key;
  std::function<std::unique_ptr<Component>()> make;
  std::function<void(Component&)> configure;
  // When set, a summary of everything the component shows: while it stays the same, the
  // component is neither configured nor rendered again, and its part of the page is kept as is.
  std::optional<std::string> memo;
};

class Element {
 public:
  enum class Kind { Element, Text, Component };

  explicit Element(std::string tag) : tag_(std::move(tag)) {}

  static Element text_node(std::string text);
  static Element svg(std::string tag);
  static Element component(ComponentSlot slot);

  Element& key(std::string key);
  Element& cls(std::string classes);  // the "class" attribute; empty removes it
  Element& id(std::string id);
  Element& attr(std::string name, std::string value);
  Element& prop(std::string name, PropValue value);
  Element& style(std::string property, std::string value);
  Element& on(std::string event, std::function<void(const Event&)> handler, ListenerFlags flags = {});
  Element& on(std::string event, std::function<void()> handler, ListenerFlags flags = {});
  // Code run in the page with `el` bound to this element, once, when it first appears.
  Element& on_mounted(std::string code);
  Element& text(std::string text);  // appends a text child
  Element& child(Element child);
  Element& child(std::optional<Element> child);  // nothing when empty
  Element& children(std::vector<Element> children);
  Element& reserve(std::size_t children);  // room for that many children, for long lists

  Kind kind() const { return kind_; }
  const std::string& tag() const { return tag_; }
  const std::string& key() const { return key_; }
  bool in_svg() const { return svg_; }
  const std::string& text_value() const { return text_; }
  Fields<std::string>& attributes() { return attributes_; }
  Fields<PropValue>& properties() { return properties_; }
  Fields<std::string>& styles() { return styles_; }
  Fields<Listener>& listeners() { return listeners_; }
  const std::optional<std::string>& mounted() const { return mounted_; }
  std::vector<Element>& children() { return children_; }
  const std::vector<Element>& children() const { return children_; }
  ComponentSlot& slot() { return *slot_; }

 private:
  Kind kind_ = Kind::Element;
  std::string tag_;
  std::string key_;
  bool svg_ = false;
  std::string text_;
  Fields<std::string> attributes_;
  Fields<PropValue> properties_;
  Fields<std::string> styles_;
  Fields<Listener> listeners_;
  std::optional<std::string> mounted_;
  std::vector<Element> children_;
  std::shared_ptr<ComponentSlot> slot_;
};

inline Element el(std::string tag) { return Element(std::move(tag)); }
inline Element text(std::string text) { return Element::text_node(std::move(text)); }

}  // namespace tarnwick::ui
