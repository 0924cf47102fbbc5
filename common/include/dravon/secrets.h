// Secrets kept out of log lines: the values of the JSON members whose key names a secret are
// replaced by "***". Each caller says which keys name a secret.
#pragma once

#include <string>
#include <string_view>

namespace dravon {

enum class SecretValues {
  any,      // every value of a secret key: strings, numbers, objects, arrays
  strings,  // only string values; any other value is scanned on for secret keys inside it
};

// `text` with the value of every member whose key `is_secret_key` names replaced by "***". Works
// on any text: a part that is not JSON is copied unchanged; a string value cut by the end of the
// text is masked to the end.
std::string mask_secrets(std::string_view text, bool (*is_secret_key)(std::string_view key),
                         SecretValues which = SecretValues::any);

}  // namespace dravon
