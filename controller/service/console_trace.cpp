// Console echo with its trace level.
#include "console_trace.h"
#include "service_state.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

const char* Colour(int threshold) {
  if (threshold >= 4) return "\033[0;37m";
  if (threshold == 3) return "\033[1;37m";
  if (threshold == 2) return "\033[1;33m";
  return "\033[0;32;31m";
}
}  // namespace

int dbg_lvl_get() { return svc().traceLevel; }
void dbg_lvl_set(int level) { svc().traceLevel = level; }

void ConsoleTrace(int threshold, const char* func, int line, const char* format, ...) {
  if (svc().traceLevel < threshold) return;
  va_list ap;
  va_start(ap, format);
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  printf("%s[%02ld/%u] %s:%d - %s\033[0m\n", Colour(threshold), static_cast<long>(getpid()),
         static_cast<unsigned>(gettid()), func, line, text);
  fflush(stdout);
}
