/*
 * Builds element tree nodes: factories set the node's kind and its special tag ("#text",
 * "#component"), and each chained setter stores into a `Fields` list or the children and returns
 * the node itself for further chaining.
 */
#include "ui/element.h"

namespace tarnwick::ui {

Element Element::text_node(std::string text) {
  Element node("#text");
  node.kind_ = Kind::Text;
  node.text_ = std::move(text);
  return node;
}

Element Element::svg(std::string tag) {
  Element node(std::move(tag));
  node.svg_ = true;
  return node;
}

// The slot's key is copied onto the node, and the slot is held through a shared pointer, so copies
// of this node share one slot.
Element Element::component(ComponentSlot slot) {
  Element node("#component");
  node.kind_ = Kind::Component;
  node.key_ = slot.key;
  node.slot_ = std::make_shared<ComponentSlot>(std::move(slot));
  return node;
}

Element& Element::key(std::string key) {
  key_ = std::move(key);
  return *this;
}

// An empty string leaves the attributes untouched.
Element& Element::cls(std::string classes) {
  if (!classes.empty()) attributes_.set("class", std::move(classes));
  return *this;
}

Element& Element::id(std::string id) { return attr("id", std::move(id)); }

// Setting a name that is already present replaces its value but keeps its first position.
Element& Element::attr(std::string name, std::string value) {
  attributes_.set(std::move(name), std::move(value));
  return *this;
}

Element& Element::prop(std::string name, PropValue value) {
  properties_.set(std::move(name), std::move(value));
  return *this;
}

Element& Element::style(std::string property, std::string value) {
  styles_.set(std::move(property), std::move(value));
  return *this;
}

// A second handler for the same event replaces the first.
Element& Element::on(std::string event, std::function<void(const Event&)> handler, ListenerFlags flags) {
  listeners_.set(std::move(event), Listener{std::move(handler), flags});
  return *this;
}

// Wraps the handler so that it ignores the event's details.
Element& Element::on(std::string event, std::function<void()> handler, ListenerFlags flags) {
  return on(std::move(event), [handler = std::move(handler)](const Event&) { handler(); }, flags);
}

Element& Element::on_mounted(std::string code) {
  mounted_ = std::move(code);
  return *this;
}

Element& Element::text(std::string content) { return child(text_node(std::move(content))); }

Element& Element::child(Element child) {
  children_.push_back(std::move(child));
  return *this;
}

// An empty optional appends nothing.
Element& Element::child(std::optional<Element> child) {
  if (child) children_.push_back(std::move(*child));
  return *this;
}

Element& Element::reserve(std::size_t children) {
  children_.reserve(children);
  return *this;
}

// Appends after any existing children rather than replacing them.
Element& Element::children(std::vector<Element> children) {
  for (auto& child : children) children_.push_back(std::move(child));
  return *this;
}

}  // namespace tarnwick::ui
