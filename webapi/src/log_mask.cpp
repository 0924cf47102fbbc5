// Masking of secret values in texts bound for the log.
#include "log_mask.h"

#include <algorithm>
#include <cctype>

#include "dravon/secrets.h"

namespace dravon::webapi {
namespace {

bool names_secret(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"password", "passwd", "pwd", "secret", "psk"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  return dravon::mask_secrets(text, names_secret, dravon::SecretValues::strings);
}

}  // namespace dravon::webapi
