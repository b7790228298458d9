/*
 * Small string helpers: trimming, byte checks and an unsigned parse over string views, and a
 * minutes:seconds format; none keep state.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <fmt/format.h>

namespace tarnwick::text {

std::string minutes_seconds(double seconds) {
  // Bounded first, so that the conversion to an integer is defined for any length.
  const long long whole = seconds > 0 ? static_cast<long long>(std::min(seconds, 1e15)) : 0;
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string_view trim(std::string_view text) {
  // Vertical tab and form feed count as blanks too.
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool visible_ascii(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed or not.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no sign or white space, so "-1", " 1" or "++1" fail, as does any value above
  // 2^64 - 1 through its out-of-range error.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tarnwick::text
