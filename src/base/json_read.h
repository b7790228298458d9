#pragma once

// JSON reading: nlohmann/json parses, and every value keeps the line and column where it was
// written, so that a document's reader can name the place of any problem it finds, not only the
// syntax errors.
//
// A document reader states its rules with `ObjectReader`:
//
//   json::ObjectReader object(value);           // not an object: an error
//   object.required("start", zoom.start);       // missing or not a number: an error
//   object.optional("keep", cut.keep);          // absent: left as it is
//   if (auto failed = object.finish(); !failed) return fail(failed.error());
//
// The first problem is kept and the rest skipped. Unknown keys are ignored; a key that occurs
// twice in one object is rejected by `parse` itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::json {

enum class Type { Null, Boolean, Number, String, Array, Object };

namespace detail {

enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

struct Node {
  Type type = Type::Null;
  NumberKind number_kind = NumberKind::Float;
  bool boolean = false;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t first_child = 0;  // 0: none (the root is never a child)
  std::uint32_t next_sibling = 0;
  std::uint32_t child_count = 0;
  std::uint32_t key_offset = 0;  // into Document::chars, for object members
  std::uint32_t key_length = 0;
  std::uint32_t text_offset = 0;  // into Document::chars, for strings
  std::uint32_t text_length = 0;
  union {
    double f;
    std::int64_t i;
    std::uint64_t u;
  } number{};
};

}  // namespace detail

class Document;

// A value inside a document; valid while the document lives.
class Value {
 public:
  Type type() const { return node().type; }
  std::uint32_t line() const { return node().line; }
  std::uint32_t column() const { return node().column; }

  // Typed reading; the error names the expected type and the value's place.
  Result<double> f64() const;
  Result<float> f32() const;  // read as 64-bit, then narrowed
  Result<std::uint32_t> u32() const;
  Result<bool> boolean() const;
  Result<std::string> string() const;

  // Members and elements in document order. The child list of anything else is empty.
  std::vector<Value> children() const;
  std::size_t size() const { return node().child_count; }
  std::string_view key() const;  // the member name, for a member of an object
  std::optional<Value> member(std::string_view key) const;

  // "{problem} at line L, column C"
  Error error(std::string_view problem) const;
  std::string describe() const;  // "a string", "an object", ... for messages

 private:
  friend class Document;
  Value(const Document* document, std::uint32_t index) : document_(document), index_(index) {}
  const detail::Node& node() const;

  const Document* document_;
  std::uint32_t index_;
};

class Document {
 public:
  Value root() const { return Value(this, 0); }

 private:
  friend class Value;
  friend class Builder;
  std::vector<detail::Node> nodes_;
  std::string chars_;  // member names and string values, end to end
};

// Parses one JSON value with nothing but white space after it. The error is the parser's text,
// which names the problem, its line and its column.
Result<Document> parse(std::string_view text);

// Reads a value into a field. The overloads are the field types that documents hold.
Result<void> read(Value value, double& out);
Result<void> read(Value value, float& out);
Result<void> read(Value value, std::uint32_t& out);
Result<void> read(Value value, bool& out);
Result<void> read(Value value, std::string& out);

// Reads an array whose elements `read_element` turns into T.
template <class T, class ReadElement>
Result<std::vector<T>> read_array(Value value, ReadElement&& read_element) {
  if (value.type() != Type::Array) return fail(value.error("expected an array, found " + value.describe()));
  std::vector<T> items;
  items.reserve(value.size());
  for (Value element : value.children()) {
    Result<T> item = read_element(element);
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Reads the members of one object, keeping the first problem (see the top of this header).
class ObjectReader {
 public:
  explicit ObjectReader(Value value);

  // A member that must be present, read with `read` or with `read_value` (Value -> Result<T>).
  template <class T>
  void required(std::string_view key, T& out) {
    required(key, out, [](Value v) -> Result<T> {
      T item{};
      if (auto done = read(v, item); !done) return fail(std::move(done.error()));
      return item;
    });
  }
  template <class T, class ReadValue>
  void required(std::string_view key, T& out, ReadValue&& read_value) {
    auto member = find(key);
    if (!member) {
      if (!error_) error_ = object_.error(std::string("missing key \"") + std::string(key) + "\"");
      return;
    }
    take(key, *member, out, read_value);
  }

  // A member that may be absent; `out` keeps its value then. Returns whether it was present.
  template <class T>
  bool optional(std::string_view key, T& out) {
    return optional(key, out, [](Value v) -> Result<T> {
      T item{};
      if (auto done = read(v, item); !done) return fail(std::move(done.error()));
      return item;
    });
  }
  template <class T, class ReadValue>
  bool optional(std::string_view key, T& out, ReadValue&& read_value) {
    auto member = find(key);
    if (!member) return false;
    take(key, *member, out, read_value);
    return true;
  }

  Result<void> finish() const;

 private:
  std::optional<Value> find(std::string_view key) const;

  template <class T, class ReadValue>
  void take(std::string_view key, Value member, T& out, ReadValue& read_value) {
    if (error_) return;
    Result<T> item = read_value(member);
    if (!item) {
      error_ = std::move(item.error());
      error_->context(std::string("\"") + std::string(key) + "\"");
      return;
    }
    out = std::move(*item);
  }

  Value object_;
  std::optional<Error> error_;
};

}  // namespace tarnwick::json
