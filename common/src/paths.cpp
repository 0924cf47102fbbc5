// Root prefix for every absolute path the gateway uses.
#include "dravon/paths.h"

#include <cstdlib>

namespace dravon {

std::string root_prefix() {
  const char* env = std::getenv("DRAVON_ROOT");
  std::string root = env ? env : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string root_path(std::string_view board_path) {
  if (board_path.empty() || board_path.front() != '/') return std::string(board_path);
  return root_prefix() + std::string(board_path);
}

}  // namespace dravon
