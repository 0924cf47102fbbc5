// velmor-peer: the tunnel kit's test peer. One program with one mode per kit exchange it plays the
// far side of; each mode prints what it sees, one line per event, for the tests to read.
#include <cstdio>
#include <cstring>

#include "peer_modes.h"

namespace {

struct Mode {
  const char* name;
  int (*run)(int argc, char** argv);
};

// One row per line, in alphabetical order.
const Mode kModes[] = {
    { "client", run_client },
    { "host", run_host },
    { "kcp", run_kcp },
    { "lwtcp", run_lwtcp },
    { "lwtcp-out", run_lwtcp_out },
    { "tunnel", run_tunnel },
};

int usage() {
  std::fprintf(stderr, "usage: velmor-peer MODE [OPTION]...\nmodes:");
  for (const auto& m : kModes) std::fprintf(stderr, " %s", m.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  for (const auto& m : kModes)
    if (std::strcmp(argv[1], m.name) == 0) return m.run(argc - 1, argv + 1);
  return usage();
}
