// velmorm2m: the tunnel agent's program (see agent.h).
#include <cstdio>

#include "agent.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return velmor::sample_MainEntry(argc, argv);
}
