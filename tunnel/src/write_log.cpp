// The kit's console log. Each call formats into its own buffer and prints with one call, so lines
// from several loop threads do not mix.
#include "write_log.h"

#include <cstdarg>
#include <cstdio>

namespace velmor {

std::atomic<int> s_nP2PLogLevel{0};

void WriteLog(int level, const char* format, ...) {
  static const char* const kTags[] = {"[error]", "[warn]", "[info]", "[info1]", "[info2]", "[debug1]", "[debug2]"};
  if (level < 0 || level > 6 || level > s_nP2PLogLevel.load(std::memory_order_relaxed)) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::printf("%s%s\n", kTags[level], text);
}

}  // namespace velmor
