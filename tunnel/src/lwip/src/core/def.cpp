// The reduced TCP's heap and its consistency-check failure.
#include "def.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velmor {

namespace {
// Read by every instance's loop thread; set only by tests and benchmarks before they start any.
std::atomic<lwtcp_malloc_fn> g_malloc{nullptr};
}  // namespace

lwtcp_malloc_fn lwtcp_set_malloc(lwtcp_malloc_fn fn) { return g_malloc.exchange(fn); }

void* lwtcp_malloc(size_t size) {
  const lwtcp_malloc_fn fn = g_malloc.load(std::memory_order_relaxed);
  return fn ? fn(size) : std::malloc(size);
}

void lwtcp_free(void* block) { std::free(block); }

void lwtcp_check_failed(const char* text, int line, const char* source) {
  std::printf("Assertion \"%s\" failed at line %d in %s\n", text, line, source);
  std::fflush(nullptr);
  std::abort();
}

}  // namespace velmor
