// dravon-mtdlayout NAME:SIZE[:locked] ...: lays out an erased stand-in flash under DRAVON_ROOT,
// partition N being the Nth argument (sizes in bytes, 0x for hex), and prints its table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/mtd.h"

namespace {

bool parse(const std::string& arg, dravon::mtd::Partition& p) {
  auto colon = arg.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  p.name = arg.substr(0, colon);
  std::string rest = arg.substr(colon + 1);
  auto flag = rest.find(':');
  if (flag != std::string::npos) {
    if (rest.substr(flag + 1) != "locked") return false;
    p.locked = true;
    rest.resize(flag);
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long size = std::strtoull(rest.c_str(), &end, 0);
  if (errno || end == rest.c_str() || *end || size == 0 || size > 0xffffffffULL) return false;
  p.size = static_cast<uint32_t>(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<dravon::mtd::Partition> partitions;
  for (int i = 1; i < argc; ++i) {
    dravon::mtd::Partition p;
    if (!parse(argv[i], p)) {
      std::fprintf(stderr, "usage: %s NAME:SIZE[:locked] ...\n", argv[0]);
      return 2;
    }
    partitions.push_back(p);
  }
  if (partitions.empty() || !dravon::mtd::create_flash(partitions)) {
    std::fprintf(stderr, "%s: cannot lay out the flash: %s\n", argv[0],
                 partitions.empty() ? "no partitions" : std::strerror(errno));
    return 1;
  }
  std::fputs(dravon::read_file(dravon::mtd::table_path()).value_or("").c_str(), stdout);
  return 0;
}
