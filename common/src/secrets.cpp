// Masking of secret values in texts bound for the log: a scan of the text for "key": value pairs,
// so that it also works on texts that are cut or not JSON at all.
#include "dravon/secrets.h"

#include <cstring>

namespace dravon {
namespace {

// Index of the quote that closes the string opened at `open`; npos when it does not end.
size_t string_end(std::string_view t, size_t open) {
  for (size_t i = open + 1; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

// Index just past the JSON value starting at `v` (a string, a bracketed value or a bare token).
size_t value_end(std::string_view t, size_t v) {
  if (t[v] == '"') {
    const size_t e = string_end(t, v);
    return e == std::string_view::npos ? t.size() : e + 1;
  }
  if (t[v] == '{' || t[v] == '[') {
    int depth = 0;
    for (size_t i = v; i < t.size(); ++i) {
      if (t[i] == '"') {
        i = string_end(t, i);
        if (i == std::string_view::npos) return t.size();
      } else if (t[i] == '{' || t[i] == '[') {
        ++depth;
      } else if ((t[i] == '}' || t[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return t.size();
  }
  size_t i = v;
  while (i < t.size() && !strchr(",}] \t\r\n", t[i])) ++i;
  return i;
}

}  // namespace

std::string mask_secrets(std::string_view t, bool (*is_secret_key)(std::string_view key), SecretValues which) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    const size_t open = t.find('"', i);
    if (open == std::string_view::npos) break;
    const size_t close = string_end(t, open);
    if (close == std::string_view::npos) break;
    out.append(t.substr(i, close + 1 - i));
    i = close + 1;
    const size_t colon = t.find_first_not_of(" \t\r\n", i);
    if (colon == std::string_view::npos || t[colon] != ':') continue;
    if (!is_secret_key(t.substr(open + 1, close - open - 1))) continue;
    const size_t v = t.find_first_not_of(" \t\r\n", colon + 1);
    if (v == std::string_view::npos) continue;
    if (which == SecretValues::strings && t[v] != '"') continue;
    out.append(t.substr(i, v - i));
    out += "\"***\"";
    i = value_end(t, v);
  }
  if (i < t.size()) out.append(t.substr(i));
  return out;
}

}  // namespace dravon
