// Every absolute path of the gateway resolves under one root prefix, so that tests and the demo run
// in a folder of their own and never touch the machine's real /mnt, /tmp, /dev or /proc.
#pragma once

#include <string>
#include <string_view>

namespace dravon {

// The root prefix: the environment variable DRAVON_ROOT without a trailing slash; "" when unset or
// empty (the real root). Read on every call, so a test may change it between runs.
std::string root_prefix();

// An absolute path of the board ("/mnt/DravonData/appSetup.json") under the root prefix.
// A relative path is returned unchanged.
std::string root_path(std::string_view board_path);

}  // namespace dravon
