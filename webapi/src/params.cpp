// Percent-decoding and query splitting for the web module's parameters.
#include "params.h"

#include <unordered_map>

namespace dravon::webapi {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape at text[i] ('%'), or -1 when it is not "%XX".
int escape_at(std::string_view text, size_t i) {
  if (i + 2 >= text.size()) return -1;
  int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::string folded(const std::string& key) {
  std::string out = key;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes `text`; a malformed escape stays as it is (lenient) or fails (strict); an escaped NUL
// ends the text (lenient) or fails (strict).
std::optional<std::string> decode(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int c = escape_at(text, i);
    if (strict && c <= 0) return std::nullopt;
    if (c < 0) {
      out += '%';
      continue;
    }
    if (c == 0) break;
    out += static_cast<char>(c);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> url_decode_strict(std::string_view text) { return decode(text, true); }

std::string url_decode_lenient(std::string_view text) { return *decode(text, false); }

std::vector<Param> split_args(std::string_view query) {
  std::vector<Param> params;
  std::unordered_map<std::string, size_t> place;  // folded key -> index in params
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = url_decode_lenient(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "1" : url_decode_lenient(pair.substr(eq + 1));
    auto [it, added] = place.emplace(folded(key), params.size());
    if (added)
      params.emplace_back(std::move(key), std::move(value));
    else
      params[it->second].second = std::move(value);
  }
  return params;
}

}  // namespace dravon::webapi
