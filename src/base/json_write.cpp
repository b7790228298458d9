/*
 * Turns values into JSON text. append_shortest lays out the shortest round-trip digits of a float
 * or double, append_string quotes and escapes text, and Writer appends tokens to one string as its
 * methods are called. Writer keeps, per open container, how many items it has written, which
 * decides the commas and, in pretty layout, the line breaks and indent. A key sets a flag so that
 * its value follows without either. Begin and end calls must pair up, since close pops the
 * innermost count unconditionally.
 */
#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace tarnwick::json {

namespace {

// Lays out the shortest round-trip digits of `value` as a JSON number: plain decimal notation for
// moderate magnitudes, exponent notation beyond `max_point` digits before the point or more than
// four zeros after it.
template <class Float>
void append_shortest(std::string& out, Float value, int max_point) {
  // Infinities and NaN become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Whole numbers, common in geometry (0.0, 1.0, 225.0), take the short way; the text is the same.
  if (value == std::trunc(value) && std::abs(value) < Float(1e7) && !(value == 0 && std::signbit(value))) {
    char whole[16];
    auto [whole_end, whole_ec] = std::to_chars(whole, whole + sizeof whole, static_cast<long>(value));
    out.append(whole, whole_end);
    out += ".0";
    return;
  }
  char buffer[64];
  // Scientific format without a precision gives the shortest digits that read back to the same
  // value, with a signed exponent of at least two digits, such as "1.25e-07".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);

  // Split "-1.25e-07" into its sign, its digits "125" and its exponent -7, in one pass.
  const char* at = buffer;
  if (*at == '-') {
    out += '-';
    ++at;
  }
  char digit_buffer[32];
  std::size_t digit_count = 0;
  for (; *at != 'e'; ++at)
    if (*at != '.') digit_buffer[digit_count++] = *at;
  ++at;  // 'e'
  const bool negative_exponent = *at == '-';
  ++at;  // the exponent's sign, always written
  int exponent = 0;
  for (; at != end; ++at) exponent = exponent * 10 + (*at - '0');
  if (negative_exponent) exponent = -exponent;
  std::string_view digits(digit_buffer, digit_count);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // where the decimal point falls, counted from the first digit
  // Zeros needed after the digits to reach the point; negative when the digits run past it.
  const int trailing = point - length;
  // For 1.5e10, the digits are "15", point is 11 and trailing is 9, giving "15000000000.0".
  if (trailing >= 0 && point <= max_point) {
    out += digits;
    out.append(static_cast<std::size_t>(trailing), '0');
    out += ".0";
  } else if (point > 0 && point <= max_point) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    char exponent_buffer[8];
    auto [exponent_end, exponent_ec] =
        std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer, point - 1);
    out.append(exponent_buffer, exponent_end);
  }
}

}  // namespace

// 16 and 13 are the most digits before the point still written plainly, so 1e16 as a double is
// "1e16".
void append_f64(std::string& out, double value) { append_shortest(out, value, 16); }

void append_f32(std::string& out, float value) { append_shortest(out, value, 13); }

void append_string(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

void Writer::before_value() {
  // A key has already placed the comma and line break, so its value goes right after the colon.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside any container gets no separator.
  if (counts_.empty()) return;
  // The count rises for every member or element, so a comma goes before every item but the first.
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::Pretty) {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }
}

void Writer::open(char bracket) {
  before_value();
  out_ += bracket;
  counts_.push_back(0);
}

void Writer::close(char bracket) {
  bool had_items = counts_.back() > 0;
  counts_.pop_back();
  // Only containers with items get a line break before the closing bracket, indented at the
  // parent's depth, so empty ones come out as "[]" and "{}".
  if (layout_ == Layout::Pretty && had_items) {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }
  out_ += bracket;
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  open('[');
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  // The key counts as the member, and after_key_ makes its value skip before_value's work.
  before_value();
  append_string(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::f64(double value) {
  before_value();
  append_f64(out_, value);
  return *this;
}

Writer& Writer::f32(float value) {
  before_value();
  append_f32(out_, value);
  return *this;
}

// Written as its 64-bit value.
Writer& Writer::u32(std::uint32_t value) { return u64(value); }

Writer& Writer::u64(std::uint64_t value) {
  before_value();
  // 24 characters hold the 20 digits of the largest 64-bit value.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

}  // namespace tarnwick::json
