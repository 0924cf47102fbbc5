// The stand-in's partition table ("/proc/mtd" as the kernel prints it) and the creation of an
// erased flash: one file per partition under the root.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "standin.h"

namespace dravon::mtd {
namespace {

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes `size` bytes of 0xFF at the start of a new file.
bool write_erased(const std::string& path, uint32_t size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  const std::vector<unsigned char> block(0x10000, 0xFF);
  for (uint32_t done = 0; done < size;) {
    size_t n = std::min<size_t>(block.size(), size - done);
    ssize_t w = ::write(fd.get(), block.data(), n);
    if (w <= 0) return false;
    done += static_cast<uint32_t>(w);
  }
  return fd.close();
}

}  // namespace

std::string table_path() { return root_path("/proc/mtd"); }
std::string partition_path(int index) { return root_path("/dev/mtd" + std::to_string(index)); }
std::string faults_path() { return root_path("/dev/mtd.faults"); }
std::string held_path() { return root_path("/dev/mtd.held"); }

bool create_flash(const std::vector<Partition>& partitions) {
  std::string table = "dev:    size   erasesize  name\n";
  for (size_t i = 0; i < partitions.size(); ++i) {
    const Partition& p = partitions[i];
    if (p.erasesize == 0 || p.size % p.erasesize != 0 || p.name.find('"') != std::string::npos) {
      errno = EINVAL;
      return false;
    }
    char line[128];
    std::snprintf(line, sizeof line, "mtd%zu: %08" PRIx32 " %08" PRIx32 " \"", i, p.size, p.erasesize);
    table += line + p.name + "\"\n";
  }
  if (!make_dirs(folder_of(table_path())) || !make_dirs(folder_of(partition_path(0)))) return false;
  for (size_t i = 0; i < partitions.size(); ++i) {
    const Partition& p = partitions[i];
    std::string file = partition_path(static_cast<int>(i));
    ::unlink((file + ".locks").c_str());
    if (!write_erased(file, p.size)) return false;
    if (p.locked && !standin::set_locked(file, p.size, p.erasesize, 0, p.size, true)) return false;
  }
  return write_file_atomic(table_path(), table);
}

std::optional<Partition> find_partition(const std::string& device) {
  auto text = read_file(table_path());
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    char dev[32];
    unsigned int size = 0, erasesize = 0;
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%31[^:]: %x %x %n", dev, &size, &erasesize, &name_at) != 3 || device != dev)
      continue;
    Partition p;
    p.size = size;
    p.erasesize = erasesize;
    std::string name = line.substr(static_cast<size_t>(name_at));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    p.name = name;
    return p;
  }
  return std::nullopt;
}

}  // namespace dravon::mtd
