/*
 * Parses JSON text into a Document that stores every value as a node in one flat vector, with
 * member names and string texts packed end to end in one character buffer, and reads typed values
 * back out of it. nlohmann's SAX parser drives Builder through a TrackingIterator, which records
 * the line and line start as it advances, so each node gets the place the parser had read to when
 * the value was reported. Value is a document pointer plus a node index, and its typed getters
 * turn a wrong type or range into an error naming that place. The read overloads and ObjectReader
 * build on those getters and keep the first failure.
 */
#include "base/json_read.h"

#include <cmath>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace tarnwick::json {

namespace {

// Where the parser has read up to. The parser reports positions only with syntax errors, so the
// input iterator keeps this up to date for the values as they are built.
struct ReadPosition {
  // Start of the line being read; a column is measured from here.
  const char* line_start = nullptr;
  std::uint32_t line = 1;
  // One past the last character the iterator has handed to the parser.
  const char* current = nullptr;
};

// Input iterator over the text that updates the shared ReadPosition on each step. Copies point at
// the same position, so the copy returned by post-increment also updates it.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, ReadPosition* position) : at_(at), position_(position) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    // The line count rises when stepping past a newline, and the next line starts at the character
    // after it.
    if (*at_ == '\n') {
      ++position_->line;
      position_->line_start = at_ + 1;
    }
    ++at_;
    position_->current = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  // Equality looks only at the pointer, which is how the parser detects the end of input against
  // `last`.
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  ReadPosition* position_;
};

// Wraps the text in double quotes without escaping anything inside it.
std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

}  // namespace

// Turns the parser's events into a Document's flat node list.
class Builder {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // Holds a reference, so the position must outlive the builder, as it does in parse.
  explicit Builder(const ReadPosition& position) : position_(position) {}

  bool null() {
    add(Type::Null);
    return true;
  }
  bool boolean(bool value) {
    // Each handler returns true to let the parser go on; add gives the index of the new node,
    // which is then filled in.
    document_.nodes_[add(Type::Boolean)].boolean = value;
    return true;
  }
  bool number_integer(number_integer_t value) {
    auto& node = document_.nodes_[add(Type::Number)];
    node.number_kind = detail::NumberKind::Signed;
    node.number.i = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) {
    auto& node = document_.nodes_[add(Type::Number)];
    node.number_kind = detail::NumberKind::Unsigned;
    node.number.u = value;
    return true;
  }
  bool number_float(number_float_t value, const string_t&) {
    auto& node = document_.nodes_[add(Type::Number)];
    node.number_kind = detail::NumberKind::Float;
    node.number.f = value;
    return true;
  }
  // The string is appended to the shared buffer, and the node keeps only its offset and length:
  // "ab" appended to a 5-character buffer gets offset 5, length 2.
  bool string(string_t& value) {
    auto index = add(Type::String);
    auto& node = document_.nodes_[index];
    node.text_offset = static_cast<std::uint32_t>(document_.chars_.size());
    node.text_length = static_cast<std::uint32_t>(value.size());
    document_.chars_ += value;
    return true;
  }
  bool binary(binary_t&) { return true; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(Type::Object); }
  bool start_array(std::size_t) { return open(Type::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Called before the member's value, so the open container is the object the key belongs to, and
  // its child_count counts only the members before this one.
  bool key(string_t& name) {
    auto& open_container = open_.back();
    if (is_duplicate(open_container, name)) {
      // Returning false stops the parser, and finish then reports this error.
      error_ = Error(fmt::format("duplicate key {} at line {}, column {}", in_quotes(name), position_.line,
                                 column()));
      return false;
    }
    // The key is stored now and taken by the next add call, which gives it to the member's value
    // node.
    pending_key_offset_ = static_cast<std::uint32_t>(document_.chars_.size());
    pending_key_length_ = static_cast<std::uint32_t>(name.size());
    document_.chars_ += name;
    return true;
  }

  // Keeps only the parser's message, dropping the bracketed tag, and stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    std::string_view text = exception.what();
    if (auto tag_end = text.find("] "); tag_end != std::string_view::npos) text.remove_prefix(tag_end + 2);
    error_ = Error(std::string(text));
    return false;
  }

  Result<Document> finish(bool parsed) {
    // The fallback message applies when the parser failed without any handler setting an error.
    if (!parsed || error_) return fail(error_.value_or(Error("not a JSON document")));
    return std::move(document_);
  }

 private:
  // One entry per object or array still open; last_child lets add link a new child without walking
  // the list.
  struct OpenContainer {
    std::uint32_t node = 0;
    std::uint32_t last_child = 0;
    // Built only once an object reaches the linear limit, then kept and grown with each later key.
    std::unique_ptr<std::unordered_set<std::string>> many_keys;
  };

  // Member names are compared one by one while an object is small, through a set beyond that.
  bool is_duplicate(OpenContainer& container, const std::string& name) {
    const auto& object = document_.nodes_[container.node];
    constexpr std::uint32_t kLinearLimit = 16;
    // Below 16 members, each new key is compared with every earlier member's name in the character
    // buffer.
    if (object.child_count < kLinearLimit) {
      for (auto child = object.first_child; child != 0; child = document_.nodes_[child].next_sibling) {
        const auto& member = document_.nodes_[child];
        if (std::string_view(document_.chars_).substr(member.key_offset, member.key_length) == name) return true;
      }
      return false;
    }
    // The first time an object has 16 members, the set is filled with all their names; from then
    // on insert both checks the new name and records it.
    if (!container.many_keys) {
      container.many_keys = std::make_unique<std::unordered_set<std::string>>();
      for (auto child = object.first_child; child != 0; child = document_.nodes_[child].next_sibling) {
        const auto& member = document_.nodes_[child];
        container.many_keys->emplace(document_.chars_, member.key_offset, member.key_length);
      }
    }
    return !container.many_keys->insert(name).second;
  }

  // Distance from the start of the current line to how far the parser has read, which can lie past
  // the start of the value being added.
  std::uint32_t column() const {
    return static_cast<std::uint32_t>(position_.current - position_.line_start);
  }

  // Appends a node, links it to its container, and returns its index.
  std::uint32_t add(Type type) {
    // The root is always index 0 and never a child, so a first_child or next_sibling of 0 means
    // none.
    auto index = static_cast<std::uint32_t>(document_.nodes_.size());
    detail::Node node;
    node.type = type;
    node.line = position_.line;
    node.column = column();
    if (!open_.empty()) {
      auto& container = open_.back();
      auto& parent = document_.nodes_[container.node];
      // Only members of an object take the pending key; array elements keep an empty key.
      if (parent.type == Type::Object) {
        node.key_offset = pending_key_offset_;
        node.key_length = pending_key_length_;
      }
      // The first child is linked from the parent and each later one from the previous child, so
      // children stay in document order.
      if (parent.child_count++ == 0)
        parent.first_child = index;
      else
        document_.nodes_[container.last_child].next_sibling = index;
      container.last_child = index;
    }
    document_.nodes_.push_back(node);
    return index;
  }

  bool open(Type type) {
    auto index = add(type);
    // Pushed after add, so the container is linked into its own parent before it becomes the
    // target for its children.
    open_.push_back(OpenContainer{index, 0, nullptr});
    return true;
  }

  bool close() {
    // Relies on the parser pairing every end with a start.
    open_.pop_back();
    return true;
  }

  const ReadPosition& position_;
  Document document_;
  std::vector<OpenContainer> open_;
  std::uint32_t pending_key_offset_ = 0;
  std::uint32_t pending_key_length_ = 0;
  std::optional<Error> error_;
};

Result<Document> parse(std::string_view text) {
  ReadPosition position;
  position.line_start = text.data();
  position.current = text.data();
  TrackingIterator first(text.data(), &position);
  TrackingIterator last(text.data() + text.size(), &position);
  Builder builder(position);
  // The final true asks for strict parsing, so anything but white space after the value is a parse
  // error.
  bool parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  return builder.finish(parsed);
}

const detail::Node& Value::node() const { return document_->nodes_[index_]; }

Error Value::error(std::string_view problem) const {
  return Error(fmt::format("{} at line {}, column {}", problem, line(), column()));
}

std::string Value::describe() const {
  switch (type()) {
    case Type::Null: return "null";
    // Booleans and strings show their value; the other types show only their kind.
    case Type::Boolean: return node().boolean ? "true" : "false";
    case Type::Number: return "a number";
    case Type::String: return fmt::format("the string {}", in_quotes(std::string_view(document_->chars_).substr(node().text_offset, node().text_length)));
    case Type::Array: return "an array";
    case Type::Object: return "an object";
  }
  return "a value";
}

std::string_view Value::key() const {
  // A node that is not an object member has offset and length 0, so this is empty for it.
  return std::string_view(document_->chars_).substr(node().key_offset, node().key_length);
}

std::vector<Value> Value::children() const {
  std::vector<Value> items;
  // Reserving child_count avoids regrowth; the walk ends at a next_sibling of 0.
  items.reserve(node().child_count);
  for (auto child = node().first_child; child != 0; child = document_->nodes_[child].next_sibling)
    items.push_back(Value(document_, child));
  return items;
}

// A linear scan that returns the first member with the name; parse has already rejected repeated
// keys.
std::optional<Value> Value::member(std::string_view name) const {
  if (type() != Type::Object) return std::nullopt;
  for (auto child = node().first_child; child != 0; child = document_->nodes_[child].next_sibling) {
    Value candidate(document_, child);
    if (candidate.key() == name) return candidate;
  }
  return std::nullopt;
}

Result<double> Value::f64() const {
  if (type() != Type::Number) return fail(error("expected a number, found " + describe()));
  switch (node().number_kind) {
    // Integers above 2^53 may lose low digits in the conversion.
    case detail::NumberKind::Unsigned: return static_cast<double>(node().number.u);
    case detail::NumberKind::Signed: return static_cast<double>(node().number.i);
    case detail::NumberKind::Float: return node().number.f;
  }
  return node().number.f;
}

Result<float> Value::f32() const {
  auto wide = f64();
  if (!wide) return fail(std::move(wide.error()));
  // The range is that of the rounded value: the writer's shortest text of the largest float,
  // 3.4028235e38, lies a little above it and must read back as it.
  const double largest = static_cast<double>(std::numeric_limits<float>::max());
  // 2^(128 - 24 - 1) = 2^103 is half the spacing between floats at the top of the range. Anything
  // strictly below max plus this rounds to max, while the midpoint itself would round to infinity,
  // hence the strict comparison, which also rejects NaN.
  const double half_step = std::ldexp(1.0, std::numeric_limits<float>::max_exponent - std::numeric_limits<float>::digits - 1);
  if (!(std::abs(*wide) < largest + half_step)) return fail(error("number out of range for a 32-bit float"));
  return static_cast<float>(*wide);
}

Result<std::uint32_t> Value::u32() const {
  const bool integral = type() == Type::Number && node().number_kind != detail::NumberKind::Float;
  if (!integral) return fail(error("expected an integer, found " + describe()));
  // Unsigned numbers need only the upper bound and signed ones both bounds, so -1 and 4294967296
  // are both out of range.
  const bool in_range = node().number_kind == detail::NumberKind::Unsigned
                            ? node().number.u <= std::numeric_limits<std::uint32_t>::max()
                            : node().number.i >= 0 && node().number.i <= std::numeric_limits<std::uint32_t>::max();
  if (!in_range) return fail(error("integer out of range for an unsigned 32-bit value"));
  return node().number_kind == detail::NumberKind::Unsigned ? static_cast<std::uint32_t>(node().number.u)
                                                             : static_cast<std::uint32_t>(node().number.i);
}

Result<bool> Value::boolean() const {
  if (type() != Type::Boolean) return fail(error("expected true or false, found " + describe()));
  return node().boolean;
}

Result<std::string> Value::string() const {
  if (type() != Type::String) return fail(error("expected a string, found " + describe()));
  // Copies the text out of the shared buffer.
  return std::string(document_->chars_, node().text_offset, node().text_length);
}

namespace {

// Writes into out only on success, so a failed read leaves the field as it was.
template <class T>
Result<void> store(Result<T> value, T& out) {
  if (!value) return fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace

Result<void> read(Value value, double& out) { return store(value.f64(), out); }
Result<void> read(Value value, float& out) { return store(value.f32(), out); }
Result<void> read(Value value, std::uint32_t& out) { return store(value.u32(), out); }
Result<void> read(Value value, bool& out) { return store(value.boolean(), out); }
Result<void> read(Value value, std::string& out) { return store(value.string(), out); }

ObjectReader::ObjectReader(Value value) : object_(value) {
  // Recorded here, so every later required or optional call finds no member and finish reports
  // this error.
  if (value.type() != Type::Object) error_ = value.error("expected an object, found " + value.describe());
}

std::optional<Value> ObjectReader::find(std::string_view key) const {
  // With an error kept, no member is found, and required then leaves the error as it is, so the
  // first one stays.
  if (error_) return std::nullopt;
  return object_.member(key);
}

Result<void> ObjectReader::finish() const {
  if (error_) return fail(*error_);
  return {};
}

}  // namespace tarnwick::json
