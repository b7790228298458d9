#pragma once

// JSON writing, compact or pretty, with numbers in their shortest exact form.
//
// A number is written with the fewest digits that read back to the same value of its own width:
// a 32-bit field is written from its `float` (0.06 stays "0.06"), a 64-bit one from its `double`.
// Integral values keep a fraction ("12.0"); magnitudes below 1e-5 or from 1e16 (1e13 for 32-bit
// values) on are written with an exponent that has no "+" and no leading zeros ("1e-7").
// Values that JSON can't hold (infinities, NaN) are written as null.
//
// Pretty layout: each member or element on its own line, two spaces per level, `"key": value`,
// "[]" and "{}" for empty containers, no newline at the end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json {

class Writer {
 public:
  enum class Layout { Compact, Pretty };

  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& f64(double value);
  Writer& f32(float value);
  Writer& u32(std::uint32_t value);
  Writer& u64(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& string(std::string_view value);
  Writer& null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  Layout layout_;
  std::string out_;
  std::vector<std::size_t> counts_;  // members or elements written, per open container
  bool after_key_ = false;
};

// The number texts on their own, as the writer puts them.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
void append_string(std::string& out, std::string_view value);

}  // namespace tarnwick::json
