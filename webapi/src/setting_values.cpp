// Value checks of the network keywords.
#include "setting_values.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dravon::webapi {

bool is_dotted_address(const char* text) { return text && inet_addr(text) != INADDR_NONE; }

std::vector<std::string> pieces(std::string_view text, char separator, size_t max) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < max && start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<int> scan_integer(const char* text) {
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace dravon::webapi
