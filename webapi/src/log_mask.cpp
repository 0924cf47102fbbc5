// Masking of secret values in texts bound for the log.
#include "log_mask.h"

#include <algorithm>
#include <cctype>

namespace dravon::webapi {
namespace {

bool names_secret(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"password", "passwd", "pwd", "secret", "psk"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The end of the JSON string that starts after the quote at `open`; npos when it does not end.
size_t string_end(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('"', i);
    if (open == std::string_view::npos) break;
    size_t close = string_end(text, open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, close + 1 - i));
    i = close + 1;
    // A key: the string is followed by ':' and a string value.
    size_t colon = text.find_first_not_of(" \t\r\n", i);
    if (colon == std::string_view::npos || text[colon] != ':') continue;
    size_t vopen = text.find_first_not_of(" \t\r\n", colon + 1);
    if (vopen == std::string_view::npos || text[vopen] != '"') continue;
    size_t vclose = string_end(text, vopen);
    if (vclose == std::string_view::npos || !names_secret(text.substr(open + 1, close - open - 1))) continue;
    out.append(text.substr(i, vopen + 1 - i));
    out += "***\"";
    i = vclose + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace dravon::webapi
