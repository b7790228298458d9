#pragma once

// Small text helpers shared by the protocol code (HTTP headers and the like) and the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::text {

// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view trim(std::string_view text);

// Printable ASCII or tab only, as an HTTP header value must be to be read as text.
bool visible_ascii(std::string_view text);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// An unsigned 64-bit decimal, one leading "+" allowed, nothing else around it.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// A length as m:ss of its whole seconds, the fraction dropped ("1:05"; a negative length or one
// that is no number is "0:00").
std::string minutes_seconds(double seconds);

}  // namespace tarnwick::text
