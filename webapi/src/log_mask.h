// Log lines of the web module never carry secrets: texts that may hold passwords or keys (JSON
// requests and replies, settings summaries) go through mask_secrets before they are logged.
#pragma once

#include <string>
#include <string_view>

namespace dravon::webapi {

// `text` with the value of every "key":"value" pair whose key names a secret (it contains
// "password", "passwd", "pwd", "secret" or "psk", in any case) replaced by "***", also when the text
// ends inside that value.
std::string mask_secrets(std::string_view text);

}  // namespace dravon::webapi
