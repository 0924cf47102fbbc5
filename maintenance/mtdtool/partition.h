// mtdtool's two operations on flash partition N ("/dev/mtdN"): dump it into "<dir>/mtdN.bin", or
// erase it whole and write a file into it from its start. Each reports its failures with perror
// and returns false on any of them.
#pragma once

#include <string>

namespace mtdtool {

bool dumpPartition(int partition, const std::string& directory);
bool writePartition(const std::string& file, int partition);

}  // namespace mtdtool
