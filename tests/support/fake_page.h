/*
 * FakePage keeps a map from node id to FakeNode whose id 0 starts as a "body" element, and apply
 * turns each host message into changes to it. An "eval" message only has its code recorded; any
 * other has each entry of its "ops" array run through apply_op. Nodes are linked both ways,
 * through the parent's children vector and the child's parent field, and detach and drop keep the
 * two in step. FakeHost feeds every delivered message to its page, and mount hands the test a raw
 * pointer to the root component it built.
 */
#pragma once

// A stand-in for the page: applies the host's patch batches to a small DOM of its own, so that
// tests can look at what a browser would show without running one.

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "ui/host.h"

namespace tarnwick::testing {

struct FakeNode {
  FakeNode() = default;
  explicit FakeNode(std::string name) : tag(std::move(name)) {}
  std::string tag;
  bool svg = false;
  std::string text;
  std::map<std::string, std::string> attributes;
  std::map<std::string, std::string> properties;  // as JSON text
  std::map<std::string, std::string> styles;
  std::map<std::string, std::string> listeners;  // event → "stop,prevent" flags
  std::vector<int> children;
  // -1 means the node hangs under no parent, as after creation or detach, and as for the root.
  int parent = -1;
};

class FakePage {
 public:
  std::map<int, FakeNode> nodes{{0, FakeNode("body")}};
  std::vector<std::string> evaluated;
  std::vector<std::string> messages;  // everything received, in order
  std::vector<std::string> mounted_code;

  // The message is recorded before parsing, so even one that fails to parse and throws shows up in
  // messages. Operations run in array order, and one that throws leaves the earlier ones applied.
  void apply(const std::string& message) {
    messages.push_back(message);
    auto document = json::parse(message);
    if (!document) throw std::runtime_error("bad message: " + message);
    const auto root = document->root();
    if (root.member("type")->string().value() == "eval") {
      evaluated.push_back(root.member("code")->string().value());
      return;
    }
    for (const auto& op : root.member("ops")->children()) apply_op(op.children());
  }

  // The subtree under `id` as compact markup, for comparisons.
  std::string html(int id = 0) const {
    // Attributes and styles come out in map order, sorted by name, whatever order the operations
    // set them in. Text is not escaped, and properties and listeners are not shown. A div with
    // class a and style color red gives <div class="a" style="color:red;">…</div>.
    const FakeNode& node = nodes.at(id);
    if (node.tag == "#text") return node.text;
    std::string out = "<" + node.tag;
    for (const auto& [name, value] : node.attributes) out += " " + name + "=\"" + value + "\"";
    std::string style;
    for (const auto& [name, value] : node.styles) style += name + ":" + value + ";";
    if (!style.empty()) out += " style=\"" + style + "\"";
    out += ">";
    for (int child : node.children) out += html(child);
    return out + "</" + node.tag + ">";
  }

  // The first element, in document order, with this tag and (when given) this class.
  int find(const std::string& tag, const std::string& cls = "", int from = 0) const {
    // Searches depth first in child order and returns -1 when nothing matches. The class must
    // equal the whole class attribute, so "a" does not match class="a b".
    const FakeNode& node = nodes.at(from);
    if (node.tag == tag && (cls.empty() || (node.attributes.count("class") && node.attributes.at("class") == cls)))
      return from;
    for (int child : node.children)
      if (int found = find(tag, cls, child); found >= 0) return found;
    return -1;
  }

  std::string text_of(int id) const {
    const FakeNode& node = nodes.at(id);
    if (node.tag == "#text") return node.text;
    std::string out;
    for (int child : node.children) out += text_of(child);
    return out;
  }

  // What the page would send for an event on element `id`.
  static std::string event(int id, const std::string& type, const std::string& data = "{}") {
    // type and data go in unescaped, so data must already be JSON text.
    return R"({"type":"event","id":)" + std::to_string(id) + R"(,"event":")" + type + R"(","data":)" + data + "}";
  }

 private:
  void apply_op(const std::vector<json::Value>& op) {
    // op[0] names the operation; the other positions are read through the two helpers below.
    const std::string name = op[0].string().value();
    auto id = [&](std::size_t i) { return static_cast<int>(op[i].u32().value()); };
    auto str = [&](std::size_t i) { return op[i].string().value(); };
    if (name == "reset") {
      nodes = {{0, FakeNode("body")}};
    } else if (name == "c") {
      nodes[id(1)] = FakeNode(str(2));
      nodes[id(1)].svg = op[3].boolean().value();
    } else if (name == "t") {
      FakeNode text("#text");
      text.text = str(2);
      nodes[id(1)] = text;
    } else if (name == "x") {
      nodes.at(id(1)).text = str(2);
    } else if (name == "i") {
      // Detaching first keeps a node that moves, within its parent or to another, from being
      // listed twice. A before of 0 appends, so inserting 5 before 3 in [2,3] gives [2,5,3].
      const int parent = id(1), child = id(2), before = id(3);
      detach(child);
      auto& siblings = nodes.at(parent).children;
      auto at = before == 0 ? siblings.end() : std::find(siblings.begin(), siblings.end(), before);
      if (before != 0 && at == siblings.end()) throw std::runtime_error("insert before a stranger");
      siblings.insert(at, child);
      nodes.at(child).parent = parent;
    } else if (name == "r") {
      drop(id(1));
    } else if (name == "a") {
      if (op[3].type() == json::Type::Null) nodes.at(id(1)).attributes.erase(str(2));
      else nodes.at(id(1)).attributes[str(2)] = str(3);
    } else if (name == "p") {
      // Properties are kept as text: booleans as true or false, strings as they are, and anything
      // else as a double, so 3 becomes 3.000000.
      auto& value = nodes.at(id(1)).properties[str(2)];
      if (op[3].type() == json::Type::Boolean) value = op[3].boolean().value() ? "true" : "false";
      else if (op[3].type() == json::Type::String) value = str(3);
      else value = std::to_string(op[3].f64().value());
    } else if (name == "s") {
      if (op[3].type() == json::Type::Null) nodes.at(id(1)).styles.erase(str(2));
      else nodes.at(id(1)).styles[str(2)] = str(3);
    } else if (name == "l") {
      // Stop true with prevent false, for example, stores "stop,".
      nodes.at(id(1)).listeners[str(2)] =
          std::string(op[3].boolean().value() ? "stop" : "") + "," + (op[4].boolean().value() ? "prevent" : "");
    } else if (name == "u") {
      nodes.at(id(1)).listeners.erase(str(2));
    } else if (name == "m") {
      mounted_code.push_back(str(2));
    } else {
      throw std::runtime_error("unknown operation " + name);
    }
  }

  void detach(int child) {
    auto& node = nodes.at(child);
    // A node without a parent needs no unlinking.
    if (node.parent < 0) return;
    auto& siblings = nodes.at(node.parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    node.parent = -1;
  }

  void drop(int id) {
    detach(id);
    // The children are copied because each recursive drop detaches its child, erasing it from the
    // vector this loop walks.
    std::vector<int> children = nodes.at(id).children;
    for (int child : children) drop(child);
    nodes.erase(id);
  }
};

// A host whose page is a FakePage, on a loop the test turns by hand.
class FakeHost final : public ui::Host {
 public:
  explicit FakeHost(ui::Loop& loop) : ui::Host(loop) {}
  FakePage page;

 protected:
  void deliver(std::string message) override { page.apply(message); }
};

// Mounts a root component of type C and returns it, for the test to drive.
template <class C>
C* mount(FakeHost& host) {
  // The shared cell lets the factory write the pointer it made. The function returns whatever is
  // there when host.mount returns, and nullptr if the factory has not run by then.
  auto root = std::make_shared<C*>(nullptr);
  host.mount([root] {
    auto made = std::make_unique<C>();
    *root = made.get();
    return made;
  });
  return *root;
}

}  // namespace tarnwick::testing
