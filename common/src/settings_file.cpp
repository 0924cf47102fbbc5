// key=value settings files.
#include "dravon/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "dravon/fileio.h"
#include "dravon/paths.h"

namespace dravon {

SettingsMap readSettingsFile(const std::string& board_path) {
  SettingsMap out;
  auto text = read_file(root_path(board_path));
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string settingText(const SettingsMap& s, const std::string& key, const std::string& fallback) {
  auto it = s.find(key);
  return it == s.end() ? fallback : it->second;
}

int settingInt(const SettingsMap& s, const std::string& key, int fallback, int min, int max) {
  auto it = s.find(key);
  if (it == s.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(it->second.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return fallback;
  return static_cast<int>(v);
}

}  // namespace dravon
