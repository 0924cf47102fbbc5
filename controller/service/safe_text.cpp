// Secret masking for log lines and UTF-8 repair for texts that came from devices.
#include "safe_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "dravon/secrets.h"

namespace {

bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("password") != std::string::npos) return true;
  return lower.size() == 5 && lower.compare(0, 4, "code") == 0 && lower[4] >= '1' && lower[4] <= '6';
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

// `text` with the user and password part of every "scheme://user:password@host" address removed.
std::string StripUrlCredentials(std::string text) {
  for (size_t pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos + 3)) {
    const size_t start = pos + 3;
    const size_t end = text.find_first_of("/?#\"' \t\r\n<>", start);
    const size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
  }
  return text;
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  return StripUrlCredentials(dravon::mask_secrets(text, IsSecretKey));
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
