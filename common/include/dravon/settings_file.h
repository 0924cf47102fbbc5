// Settings files of the programs and stand-ins: "key=value" lines under the root prefix, '#'
// starting a comment line.
#pragma once

#include <map>
#include <string>

namespace dravon {

using SettingsMap = std::map<std::string, std::string>;

// The settings of the board file `board_path` (resolved under the root prefix); empty when it cannot
// be read, so every setting keeps its default.
SettingsMap readSettingsFile(const std::string& board_path);

// The text of `key`, or `fallback` when it is absent.
std::string settingText(const SettingsMap& s, const std::string& key, const std::string& fallback);
// The decimal integer of `key` when it is one within [min, max]; otherwise `fallback`.
int settingInt(const SettingsMap& s, const std::string& key, int fallback, int min, int max);

}  // namespace dravon
