// log_writer TAG COUNT: writes COUNT records "TAG n" at level 4 from function "writer", line n.
#include <cstdlib>

#include "dravonlog.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i)
    if (dravon_log_write(4, "writer", i, argv[1], "%s %d", argv[1], i) != 1) return 1;
  return 0;
}
