// The memory report of "memusage": the virtual size of each of the gateway's main processes that
// runs, read from /proc (under DRAVON_ROOT), as one JSON object.
#pragma once

#include <optional>
#include <string>

namespace dravon::webapi {

// {"<name>":{"VmSize":<kB>},...} for "app", "platform", "httpd" and "dravon-sdk", each present only
// while a process of that name runs (-1 when its size cannot be read); compact, ASCII-escaped, keys
// sorted. Nothing when the text cannot be built.
std::optional<std::string> memory_report();

}  // namespace dravon::webapi
