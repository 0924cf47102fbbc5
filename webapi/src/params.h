// Request parameters of the web module: percent-decoding and the splitting of a query string into
// key and value pairs, as the handlers of the local HTTP API read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravon::webapi {

// Decodes every %XX ('+' stays as it is); nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> url_decode_strict(std::string_view text);

// Decodes as the server decodes parameter keys and values: a malformed escape is kept as it is and
// an escaped NUL ends the text.
std::string url_decode_lenient(std::string_view text);

using Param = std::pair<std::string, std::string>;

// Splits "a=1&b&c=%32": pairs at '&' (empty ones skipped), key and value at the first '=', "1" for a
// pair without '=', both decoded leniently. Keys compare without ASCII case, as the server's
// parameter tables do: a repeated key keeps its last value at the place of its first appearance.
std::vector<Param> split_args(std::string_view query);

}  // namespace dravon::webapi
