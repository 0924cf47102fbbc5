// Secret masking for log lines and UTF-8 repair for texts that came from devices.
#include "safe_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("password") != std::string::npos) return true;
  return lower.size() == 5 && lower.compare(0, 4, "code") == 0 && lower[4] >= '1' && lower[4] <= '6';
}

// Index of the quote that closes the string opened at `open`; npos when it does not end.
size_t StringEnd(std::string_view t, size_t open) {
  for (size_t i = open + 1; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

// Index just past the JSON value starting at `v` (a string, a bracketed value or a bare token).
size_t ValueEnd(std::string_view t, size_t v) {
  if (t[v] == '"') {
    const size_t e = StringEnd(t, v);
    return e == std::string_view::npos ? t.size() : e + 1;
  }
  if (t[v] == '{' || t[v] == '[') {
    int depth = 0;
    for (size_t i = v; i < t.size(); ++i) {
      if (t[i] == '"') {
        i = StringEnd(t, i);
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

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes available), 0 when invalid.
size_t SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string MaskSecrets(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    const size_t open = t.find('"', i);
    if (open == std::string_view::npos) break;
    const size_t close = StringEnd(t, open);
    if (close == std::string_view::npos) break;
    out.append(t.substr(i, close + 1 - i));
    i = close + 1;
    const size_t colon = t.find_first_not_of(" \t\r\n", i);
    if (colon == std::string_view::npos || t[colon] != ':') continue;
    if (!IsSecretKey(t.substr(open + 1, close - open - 1))) continue;
    const size_t v = t.find_first_not_of(" \t\r\n", colon + 1);
    if (v == std::string_view::npos) continue;
    out.append(t.substr(i, v - i));
    out += "\"***\"";
    i = ValueEnd(t, v);
  }
  if (i < t.size()) out.append(t.substr(i));
  return out;
}

std::string ValidUtf8(const char* data, size_t max) {
  std::string out;
  if (!data) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const size_t n = strnlen(data, max);
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const size_t len = SequenceLength(p + i, n - i);
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      out.append(data + i, len);
      i += len;
    }
  }
  return out;
}
