// mtdtool: service tool run by hand on the board. Dumps flash partition N into mtdN.bin in the
// current directory, or (-w) erases it whole and writes a file into it. Exits non-zero on any failure.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "partition.h"

namespace {

void usage(const char* program) {
  std::fprintf(stderr,
               "Usage: %s [-p partition] [-w file update to partition]\n\n"
               "    -p partition to be dumped, default: 0\n"
               "    -w write file to partition\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  int partition = 0;
  std::string file;
  opterr = 0;
  for (int c; (c = ::getopt(argc, argv, "hp:w:")) != -1;) {
    switch (c) {
      case 'p': partition = std::atoi(optarg); break;
      case 'w': file = optarg; break;
      case 'h': usage(argv[0]); return 0;
      default: usage(argv[0]); return -1;
    }
  }
  std::string cwd(1024, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) {
    std::perror("getcwd");
    return 1;
  }
  cwd.resize(cwd.find('\0'));
  bool ok = file.empty() ? mtdtool::dumpPartition(partition, cwd) : mtdtool::writePartition(file, partition);
  return ok ? 0 : 1;
}
