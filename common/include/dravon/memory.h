// Returning a daemon's freed memory to the system: outside input (a long setting, a large
// configuration, a bus message) must not leave the process larger once it has been handled.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dravon {

// Blocks of 128 KiB and more get their own mappings and go back to the system when freed, whatever
// sizes came before (glibc would otherwise raise that threshold after the first large free).
inline void map_large_blocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

// Hands the heap's free pages back to the system.
inline void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace dravon
