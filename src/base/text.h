#pragma once

// Small text helpers shared by the protocol code (HTTP headers and the like).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::text {

// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view trim(std::string_view text);

// Printable ASCII or tab only, as an HTTP header value must be to be read as text.
bool visible_ascii(std::string_view text);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// An unsigned 64-bit decimal, one leading "+" allowed, nothing else around it.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace tarnwick::text
