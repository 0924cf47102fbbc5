// A benchmark's temporary gateway root: a fresh folder under /tmp with an empty log device,
// exported as DRAVON_ROOT.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string MakeBenchRoot() {
  char tmpl[] = "/tmp/dravon-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    exit(1);
  }
  const std::string root = tmpl;
  mkdir((root + "/dev").c_str(), 0755);
  if (FILE* f = fopen((root + "/dev/logmsg").c_str(), "w")) fclose(f);
  setenv("DRAVON_ROOT", root.c_str(), 1);
  return root;
}
