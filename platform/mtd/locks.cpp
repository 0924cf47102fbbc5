// Lock state of the stand-in's erase blocks, kept beside each partition file so that it outlives
// the process that set it, as a chip's lock bits do.
#include <string>

#include "dravon/fileio.h"
#include "standin.h"

namespace dravon::mtd::standin {
namespace {

std::string locks_path(const std::string& file) { return file + ".locks"; }

}  // namespace

bool any_locked(const std::string& file, uint32_t erasesize, uint64_t start, uint64_t length) {
  auto map = read_file(locks_path(file));
  if (!map || erasesize == 0 || length == 0) return false;
  for (uint64_t block = start / erasesize; block <= (start + length - 1) / erasesize; ++block)
    if (block < map->size() && (*map)[block] == '1') return true;
  return false;
}

bool set_locked(const std::string& file, uint32_t size, uint32_t erasesize, uint64_t start, uint64_t length,
                bool locked) {
  std::string map = read_file(locks_path(file)).value_or("");
  map.resize(size / erasesize, '0');
  for (uint64_t block = start / erasesize; block < (start + length) / erasesize; ++block)
    map[block] = locked ? '1' : '0';
  return write_file_atomic(locks_path(file), map);
}

}  // namespace dravon::mtd::standin
