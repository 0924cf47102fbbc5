// Appends the agent's lines to its log file. The file sits in a world-writable folder, so it is
// opened without following a link that someone else may have planted there.
#include "log2file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "dravon/paths.h"
#include "dravon/unique_fd.h"

namespace velmor {
namespace {
std::mutex log_mutex;
}

void log2file(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = std::strlen(text);

  std::lock_guard<std::mutex> lock(log_mutex);
  dravon::UniqueFd fd(::open(dravon::root_path("/tmp/velmorLog").c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return;
  const char* p = text;
  while (len > 0) {
    ssize_t w = ::write(fd.get(), p, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    len -= static_cast<size_t>(w);
  }
}

}  // namespace velmor
