// Checks of the values that the network keywords store: dotted addresses, lists cut at a
// separator, an integer read from the start of a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravon::webapi {

// What inet_addr accepts, less the all-ones address (its failure value, so 255.255.255.255 is
// refused): one to four numbers in decimal, octal or hexadecimal, separated by dots.
bool is_dotted_address(const char* text);

// The pieces of `text` between `separator`s, empty ones skipped, at most `max` of them.
std::vector<std::string> pieces(std::string_view text, char separator, size_t max);

// One decimal integer read from the start as "%d" reads it (white space, a sign, digits; what
// follows is ignored); nothing without digits or beyond the int range.
std::optional<int> scan_integer(const char* text);

}  // namespace dravon::webapi
